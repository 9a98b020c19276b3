#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/chord_parser.h"

namespace vusk::platform {

enum class ShortcutState { Pressed, Released };

// Called for every press and release of the chord it was registered with.
using ShortcutHandler = std::function<void(ShortcutState state)>;

// System-wide keyboard shortcuts.
//
// A press is reported on the main thread (the shell's event loop). Right after the press's handler
// returns, the service starts a thread of its own for that press, which reports the release once the
// chord's key (not its modifiers) is up: one release per press, always after it. Holding a chord
// gives one press. The service calls handlers while it holds its shortcut table's lock, so a handler
// must never register or unregister, and registering waits while a handler runs.
//
// Every operation is safe from any thread.
class ShortcutService {
public:
    virtual ~ShortcutService() = default;

    virtual std::expected<void, std::string> unregister_all() = 0;

    // `chord` is in registration form ("ctrl+shift+Period"); it is parsed first, so a chord that does
    // not parse fails here too. A chord another program holds fails with a text containing
    // "already registered".
    virtual std::expected<void, std::string> register_chord(std::string_view chord, ShortcutHandler handler) = 0;

    virtual std::expected<ParsedChord, std::string> parse(std::string_view chord) const { return parse_chord(chord); }

    virtual std::expected<void, std::string> unregister(const ParsedChord& chord) = 0;
};

}  // namespace vusk::platform
