#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vusk::platform {

struct ChordModifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;

    bool operator==(const ChordModifiers&) const = default;
};

// A chord the shortcut service can register: its modifiers and one key, the key given by its
// canonical code name ("KeyA", "Digit5", "F5", "Period", "ArrowUp", "NumpadAdd", "MediaPlay"...).
struct ParsedChord {
    ChordModifiers modifiers;
    std::string key;

    bool operator==(const ParsedChord&) const = default;
};

// Reads a chord in registration form ("ctrl+shift+Period"). Every part is compared in ASCII upper
// case, so any letter case is accepted. A chord of one part is a key alone; otherwise every part
// but the last is a modifier word and the last is the key. Pure; safe from any thread.
std::expected<ParsedChord, std::string> parse_chord(std::string_view chord);

// The chord in registration form again: "ctrl+alt+shift+super+" as present, then the key code.
std::string registration_form(const ParsedChord& chord);

// Something that reads a chord in registration form: parse_chord itself, or a shortcut service's parse.
using ChordParser = std::function<std::expected<ParsedChord, std::string>(std::string_view chord)>;

// The canonical code name of a key part ("esc" gives "Escape"), or nothing when the part is not a
// key the parser knows.
std::expected<std::string, std::string> parse_chord_key(std::string_view part);

}  // namespace vusk::platform
