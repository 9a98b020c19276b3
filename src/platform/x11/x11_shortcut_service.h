#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/shortcut_service.h"

namespace vusk::platform::x11 {

// Global shortcuts as passive key grabs on the X root window, through a display connection of its
// own. Presses are read by an event source on the default GLib main context, so they are reported on
// the thread that runs that context's loop (the shell's main thread). Each press then gets a thread
// that polls the key state and reports the release when the chord's key is up.
class X11ShortcutService final : public ShortcutService {
public:
    // Starts a detached thread running the body; may throw when no thread can be started.
    using ThreadStarter = std::function<void(std::function<void()>)>;

    // Main thread, before the main loop runs. `start_thread` starts the release threads (a plain
    // detached std::thread when empty). When a press's release thread cannot be started, that
    // press's release is reported at once, so that no chord stays held for good.
    static std::expected<std::unique_ptr<X11ShortcutService>, std::string> create(ThreadStarter start_thread = {});
    // Main thread. Waits for the release threads of chords still held; their releases are not reported.
    ~X11ShortcutService() override;

    std::expected<void, std::string> unregister_all() override;
    std::expected<void, std::string> register_chord(std::string_view chord, ShortcutHandler handler) override;
    std::expected<void, std::string> unregister(const ParsedChord& chord) override;

    struct Impl;

private:
    explicit X11ShortcutService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vusk::platform::x11
