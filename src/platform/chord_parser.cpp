/*
 * Turns hotkey text such as "Ctrl + Shift + ." into a ParsedChord, and writes a ParsedChord back
 * as text. parse_chord splits the text on '+' and trims each part. Every part but the last must be
 * a modifier word, which modifier_of recognises. The last part is the key: parse_chord_key
 * upper-cases it and asks key_code_of for its canonical code. Every word is compared in ASCII
 * upper case, so the case of the input never matters, and registration_form always writes the
 * modifiers in the order ctrl, alt, shift, super.
 */
#include "platform/chord_parser.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace vusk::platform {

namespace {

// Only the bytes a to z change. Any other byte, UTF-8 included, passes through unchanged, so a
// non-ASCII word can never match an entry in the tables.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Empty or all-blank text gives an empty view, which later fails as a key. For example, "  Tab \n"
// gives "Tab".
std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

enum class Modifier { Ctrl, Alt, Shift, Super };

// The error value false carries nothing; callers only test for success. Matching is exact on the
// whole upper-cased word: "CMD" gives Super, while "CMDORCTRL" gives Ctrl.
std::expected<Modifier, bool> modifier_of(std::string_view upper) {
    static constexpr std::array<std::pair<std::string_view, Modifier>, 12> words{{
        {"CTRL", Modifier::Ctrl},
        {"CONTROL", Modifier::Ctrl},
        {"CMDORCTRL", Modifier::Ctrl},
        {"CMDORCONTROL", Modifier::Ctrl},
        {"COMMANDORCTRL", Modifier::Ctrl},
        {"COMMANDORCONTROL", Modifier::Ctrl},
        {"ALT", Modifier::Alt},
        {"OPTION", Modifier::Alt},
        {"SHIFT", Modifier::Shift},
        {"SUPER", Modifier::Super},
        {"CMD", Modifier::Super},
        {"COMMAND", Modifier::Super},
    }};
    for (const auto& [word, modifier] : words)
        if (word == upper) return modifier;
    return std::unexpected(false);
}

// Spelled-out key names and their canonical codes; letters, digits, F keys and the numeric
// keypad digits are ranges handled before this table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 77> named_keys{{
    {"BACKQUOTE", "Backquote"},
    {"`", "Backquote"},
    {"BACKSLASH", "Backslash"},
    {"\\", "Backslash"},
    {"BRACKETLEFT", "BracketLeft"},
    {"[", "BracketLeft"},
    {"BRACKETRIGHT", "BracketRight"},
    {"]", "BracketRight"},
    {"COMMA", "Comma"},
    {",", "Comma"},
    {"EQUAL", "Equal"},
    {"=", "Equal"},
    {"MINUS", "Minus"},
    {"-", "Minus"},
    {"PERIOD", "Period"},
    {".", "Period"},
    {"QUOTE", "Quote"},
    {"'", "Quote"},
    {"SEMICOLON", "Semicolon"},
    {";", "Semicolon"},
    {"SLASH", "Slash"},
    {"/", "Slash"},
    {"BACKSPACE", "Backspace"},
    {"CAPSLOCK", "CapsLock"},
    {"ENTER", "Enter"},
    {"SPACE", "Space"},
    {"TAB", "Tab"},
    {"DELETE", "Delete"},
    {"END", "End"},
    {"HOME", "Home"},
    {"INSERT", "Insert"},
    {"PAGEDOWN", "PageDown"},
    {"PAGEUP", "PageUp"},
    {"PRINTSCREEN", "PrintScreen"},
    {"SCROLLLOCK", "ScrollLock"},
    {"NUMLOCK", "NumLock"},
    {"PAUSE", "Pause"},
    {"PAUSEBREAK", "Pause"},
    {"ESCAPE", "Escape"},
    {"ESC", "Escape"},
    {"ARROWUP", "ArrowUp"},
    {"UP", "ArrowUp"},
    {"ARROWDOWN", "ArrowDown"},
    {"DOWN", "ArrowDown"},
    {"ARROWLEFT", "ArrowLeft"},
    {"LEFT", "ArrowLeft"},
    {"ARROWRIGHT", "ArrowRight"},
    {"RIGHT", "ArrowRight"},
    {"NUMPADADD", "NumpadAdd"},
    {"NUMADD", "NumpadAdd"},
    {"NUMPADPLUS", "NumpadAdd"},
    {"NUMPLUS", "NumpadAdd"},
    {"NUMPADDECIMAL", "NumpadDecimal"},
    {"NUMDECIMAL", "NumpadDecimal"},
    {"NUMPADDIVIDE", "NumpadDivide"},
    {"NUMDIVIDE", "NumpadDivide"},
    {"NUMPADENTER", "NumpadEnter"},
    {"NUMENTER", "NumpadEnter"},
    {"NUMPADEQUAL", "NumpadEqual"},
    {"NUMEQUAL", "NumpadEqual"},
    {"NUMPADMULTIPLY", "NumpadMultiply"},
    {"NUMMULTIPLY", "NumpadMultiply"},
    {"NUMPADSUBTRACT", "NumpadSubtract"},
    {"NUMSUBTRACT", "NumpadSubtract"},
    {"AUDIOVOLUMEDOWN", "AudioVolumeDown"},
    {"VOLUMEDOWN", "AudioVolumeDown"},
    {"AUDIOVOLUMEUP", "AudioVolumeUp"},
    {"VOLUMEUP", "AudioVolumeUp"},
    {"AUDIOVOLUMEMUTE", "AudioVolumeMute"},
    {"VOLUMEMUTE", "AudioVolumeMute"},
    {"MEDIAPLAY", "MediaPlay"},
    {"MEDIAPAUSE", "MediaPause"},
    {"MEDIAPLAYPAUSE", "MediaPlayPause"},
    {"MEDIASTOP", "MediaStop"},
    {"MEDIATRACKNEXT", "MediaTrackNext"},
    {"MEDIATRACKPREV", "MediaTrackPrevious"},
    {"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Expects text that is already upper case. The checks run in order and the first match wins: a
// single letter, "KEY" plus a letter, a single digit, "DIGIT" plus a digit, F1 to F24, a keypad
// digit, and finally the named table.
std::expected<std::string, bool> key_code_of(const std::string& upper) {
    // Gives an empty view unless the text is strictly longer than the prefix. So "F" alone is
    // never read as an F key; the single-letter check has already turned it into "KeyF".
    auto rest_after = [&](std::string_view prefix) -> std::string_view {
        if (upper.size() > prefix.size() && upper.starts_with(prefix))
            return std::string_view(upper).substr(prefix.size());
        return {};
    };
    auto single_letter = [](std::string_view s) { return s.size() == 1 && s[0] >= 'A' && s[0] <= 'Z'; };
    auto single_digit = [](std::string_view s) { return s.size() == 1 && is_digit(s[0]); };

    if (single_letter(upper)) return "Key" + upper;
    if (auto letter = rest_after("KEY"); single_letter(letter)) return "Key" + std::string(letter);
    if (single_digit(upper)) return "Digit" + upper;
    if (auto digit = rest_after("DIGIT"); single_digit(digit)) return "Digit" + std::string(digit);
    // Accepts one or two digits with no leading zero, so "F0" and "F05" are rejected. Since at
    // most two digits reach std::stoi, it cannot overflow. "F12" gives "F12". "F25" parses to 25,
    // fails the range check, and falls through to the named table, where nothing matches.
    if (auto number = rest_after("F"); !number.empty() && number.size() <= 2 && is_digit(number[0]) &&
                                       number[0] != '0' && (number.size() == 1 || is_digit(number[1]))) {
        const int n = std::stoi(std::string(number));
        if (n >= 1 && n <= 24) return "F" + std::string(number);
    }
    // "NUMPAD7" and "NUM7" both give "Numpad7". Keypad operators such as "NUMPADADD" are not
    // handled here but by the named table.
    for (std::string_view prefix : {"NUMPAD", "NUM"})
        if (auto digit = rest_after(prefix); single_digit(digit)) return "Numpad" + std::string(digit);
    // A linear scan over the table. Punctuation stays as typed, so "." matches its own entry and
    // gives "Period".
    for (const auto& [name, code] : named_keys)
        if (name == upper) return std::string(code);
    return std::unexpected(false);
}

}  // namespace

// The error message quotes the trimmed part in its original case.
std::expected<std::string, std::string> parse_chord_key(std::string_view part) {
    const std::string_view key = trim_ascii(part);
    if (auto code = key_code_of(ascii_upper(key))) return *code;
    return std::unexpected("Couldn't recognize \"" + std::string(key) + "\" as a valid key");
}

// Because the order is fixed, the output does not depend on the order of the input. "shift+Ctrl+a"
// parses and comes back as "ctrl+shift+KeyA", and parsing that again reads "KEYA" through the
// "KEY" prefix, giving the same chord.
std::string registration_form(const ParsedChord& chord) {
    std::string form;
    if (chord.modifiers.ctrl) form += "ctrl+";
    if (chord.modifiers.alt) form += "alt+";
    if (chord.modifiers.shift) form += "shift+";
    if (chord.modifiers.super) form += "super+";
    return form + chord.key;
}

std::expected<ParsedChord, std::string> parse_chord(std::string_view chord) {
    std::vector<std::string_view> parts;
    // Yields one more part than there are '+' signs, and empty parts are kept. "ctrl+shift+."
    // gives "ctrl", "shift", ".". "ctrl++" gives "ctrl", "", "", and the empty middle part then
    // fails as a modifier.
    for (size_t start = 0;;) {
        const size_t plus = chord.find('+', start);
        // When no '+' remains, a count of npos makes substr take the rest of the text.
        parts.push_back(trim_ascii(chord.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }

    ParsedChord parsed;
    // A single part skips the modifier checks, so a lone "ctrl" goes to parse_chord_key and fails
    // as a key. A repeated modifier only sets its flag again, so "ctrl+control+a" equals "ctrl+a".
    if (parts.size() > 1) {
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            auto modifier = modifier_of(ascii_upper(parts[i]));
            if (!modifier)
                return std::unexpected("Couldn't recognize \"" + std::string(parts[i]) +
                                       "\" as a modifier in hotkey \"" + std::string(chord) + "\"");
            switch (*modifier) {
                case Modifier::Ctrl:
                    parsed.modifiers.ctrl = true;
                    break;
                case Modifier::Alt:
                    parsed.modifiers.alt = true;
                    break;
                case Modifier::Shift:
                    parsed.modifiers.shift = true;
                    break;
                case Modifier::Super:
                    parsed.modifiers.super = true;
                    break;
            }
        }
        // A modifier word in the key's place leaves the chord without a key.
        if (modifier_of(ascii_upper(parts.back())))
            return std::unexpected("Invalid hotkey format: \"" + std::string(chord) + "\"");
    }
    // An error from the key is passed on unchanged, quoting only that part.
    auto key = parse_chord_key(parts.back());
    if (!key) return std::unexpected(key.error());
    parsed.key = std::move(*key);
    return parsed;
}

}  // namespace vusk::platform
