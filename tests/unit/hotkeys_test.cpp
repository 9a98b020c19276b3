/*
 * Checks how hotkey text goes from what a user types to the form handed to the platform parser.
 * normalize_hotkey trims Unicode blanks and skips empty parts. It merges modifier aliases into
 * lowercase ctrl, alt, shift and super, always in that order, and spells the single key in its
 * registration form; key names it does not know pass through unchanged. validate_hotkey normalizes
 * first and then asks the parser it is given, so its errors quote the normalized form. parse_chord
 * is also tested directly for the modifier words, key spellings and messages it accepts or
 * refuses.
 */
#include "core/hotkeys.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/chord_parser.h"

using vusk::core::normalize_hotkey;
using vusk::core::validate_hotkey;
using vusk::platform::parse_chord;

namespace {

// These are the exact error texts from normalize_hotkey; validate_hotkey returns the first one
// without its own prefix, as its test below shows.
constexpr const char* only_modifiers = "hotkey must include one non-modifier key (not only modifiers)";
constexpr const char* two_keys = "only one non-modifier key is allowed in a global shortcut";

struct NormalizeCase {
    std::string chord;
    std::string expected;  // the registration form, or the error text
    // When false, expected holds the error text instead of a registration form.
    bool ok = true;
};

TEST(NormalizeHotkey, TurnsDisplayFormIntoRegistrationForm) {
    // "." and "," get key names while "/" and "é" pass through unchanged. "CmdOrCtrl" is kept as a
    // key here even though parse_chord reads it as a modifier. "Ctrl++A" shows that empty parts
    // are dropped rather than taken as the key, and "Ctrl+A+A" shows that a repeated key still
    // counts as two keys.
    const NormalizeCase cases[] = {
        {"Ctrl+Shift+Period", "ctrl+shift+Period"},
        {"ctrl + shift + .", "ctrl+shift+Period"},
        {"Shift+Control+period", "ctrl+shift+Period"},
        {"shift + Control + .", "ctrl+shift+Period"},
        {"Ctrl+Alt+F", "ctrl+alt+KeyF"},
        {"Alt+Option+Control+x", "ctrl+alt+KeyX"},
        {"Win+Space", "super+Space"},
        {"META+cmd+Command+windows+SUPER+,", "super+Comma"},
        {"Windows+Shift+Alt+Ctrl+7", "ctrl+alt+shift+super+Digit7"},
        {"F5", "F5"},
        {"f5", "F5"},
        {"a", "KeyA"},
        {"Ctrl+enter", "ctrl+Enter"},
        {"Ctrl+arrowUp", "ctrl+ArrowUp"},
        {"Ctrl+/", "ctrl+/"},
        {"Ctrl+é", "ctrl+é"},
        {"Ctrl+CmdOrCtrl", "ctrl+CmdOrCtrl"},
        {"Ctrl++A", "ctrl+KeyA"},
        // Blanks in the Unicode sense, here a no-break space and an ideographic space.
        {"\u00a0Ctrl\u3000+ B\u00a0", "ctrl+KeyB"},
        {"Ctrl+Shift", only_modifiers, false},
        {"Ctrl+", only_modifiers, false},
        {"+", only_modifiers, false},
        {" + + ", only_modifiers, false},
        {"", only_modifiers, false},
        {"Ctrl+A+B", two_keys, false},
        {"Ctrl+A+A", two_keys, false},
    };
    for (const auto& c : cases) {
        auto result = normalize_hotkey(c.chord);
        if (c.ok) {
            // Streamed operands are evaluated only when the assertion fails, so result.error() is
            // read only when result really holds an error.
            ASSERT_TRUE(result) << c.chord << ": " << result.error();
            EXPECT_EQ(*result, c.expected) << c.chord;
        } else {
            // Likewise, *result is read only when an error was expected but a value came back.
            ASSERT_FALSE(result) << c.chord << " gave " << *result;
            EXPECT_EQ(result.error(), c.expected) << c.chord;
        }
    }
}

// Each chord is normalized before parse_chord sees it, so forms like KeyA and Period must be
// spellings the parser knows. Alt+F24 checks the highest function key.
TEST(ValidateHotkey, AcceptsWhatTheParserKnows) {
    for (const char* chord : {"Ctrl+Esc", "Ctrl+ArrowUp", "F5", "a", "Ctrl+Shift+Period", "Super+Space", "Alt+F24"})
        EXPECT_TRUE(validate_hotkey(chord, parse_chord)) << chord;
}

// A parser error is prefixed with "invalid hotkey" and the normalized form, so "Ctrl+Return" is
// quoted as ctrl+Return. "Ctrl+CmdOrCtrl" fails as a format error, the same message parse_chord
// gives for ctrl+shift. A normalization error, as for "Ctrl+Shift", comes back bare.
TEST(ValidateHotkey, ReportsTheRegistrationFormAndTheParserMessage) {
    const std::pair<std::string, std::string> cases[] = {
        {"Ctrl+Return", "invalid hotkey ctrl+Return: Couldn't recognize \"Return\" as a valid key"},
        {"Ctrl+Plus", "invalid hotkey ctrl+Plus: Couldn't recognize \"Plus\" as a valid key"},
        {"Ctrl+é", "invalid hotkey ctrl+é: Couldn't recognize \"é\" as a valid key"},
        {"Ctrl+CmdOrCtrl", "invalid hotkey ctrl+CmdOrCtrl: Invalid hotkey format: \"ctrl+CmdOrCtrl\""},
        {"Ctrl+Shift", only_modifiers},
    };
    for (const auto& [chord, message] : cases) {
        auto result = validate_hotkey(chord, parse_chord);
        ASSERT_FALSE(result) << chord;
        EXPECT_EQ(result.error(), message);
    }
}

TEST(ValidateHotkey, AsksTheGivenParser) {
    // The lambda refuses every chord, so the message can only come from it. This shows that
    // validate_hotkey calls the parser passed in and wraps its text unchanged.
    auto refusing = [](std::string_view) -> std::expected<vusk::platform::ParsedChord, std::string> {
        return std::unexpected("no");
    };
    auto result = validate_hotkey("Ctrl+A", refusing);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid hotkey ctrl+KeyA: no");
}

TEST(ChordParser, ReadsModifiersAndKeyInAnyLetterCase) {
    auto parsed = parse_chord("CmdOrCtrl+option+SHIFT+Command+keyq");
    ASSERT_TRUE(parsed);
    // Four different spellings set all four modifier flags, and "keyq" comes out as KeyQ.
    EXPECT_EQ(parsed->modifiers, (vusk::platform::ChordModifiers{true, true, true, true}));
    EXPECT_EQ(parsed->key, "KeyQ");

    // A repeated modifier is accepted, the blanks around each part are trimmed, and "5" becomes
    // Digit5.
    parsed = parse_chord(" ctrl + ctrl + 5 ");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->modifiers, (vusk::platform::ChordModifiers{.ctrl = true}));
    EXPECT_EQ(parsed->key, "Digit5");

    // A key with no modifiers leaves every flag false.
    parsed = parse_chord("numpad7");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->modifiers, vusk::platform::ChordModifiers{});
    EXPECT_EQ(parsed->key, "Numpad7");
}

TEST(ChordParser, KnowsEveryKeyNameAndItsSpellings) {
    const std::pair<const char*, const char*> keys[] = {
        {"A", "KeyA"},
        {"z", "KeyZ"},
        {"KEYA", "KeyA"},
        {"KeyZ", "KeyZ"},
        {"0", "Digit0"},
        {"DIGIT9", "Digit9"},
        {"F1", "F1"},
        {"F9", "F9"},
        {"F10", "F10"},
        {"F24", "F24"},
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
        {"NUMPAD0", "Numpad0"},
        {"NUM9", "Numpad9"},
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
    };
    // Each name follows "alt+" so it is read in the key position; the uppercase spellings show
    // that the match ignores letter case.
    for (const auto& [name, code] : keys) {
        auto parsed = parse_chord(std::string("alt+") + name);
        ASSERT_TRUE(parsed) << name << ": " << parsed.error();
        EXPECT_EQ(parsed->key, code) << name;
    }
}

TEST(ChordParser, RefusesWhatIsNotAKeyOrNotAModifier) {
    // F0 and F25 fall outside F1 to F24, and "Return", "KeyAB" and "Numpad10" are not spellings
    // the parser knows. Parts before the key must be modifiers, so "KeyA+KeyB" and "meta+KeyA"
    // fail on their first part. "meta" is refused here even though normalize_hotkey accepts META
    // as super.
    const std::pair<const char*, const char*> cases[] = {
        {"ctrl+F0", "Couldn't recognize \"F0\" as a valid key"},
        {"ctrl+F25", "Couldn't recognize \"F25\" as a valid key"},
        {"ctrl+Return", "Couldn't recognize \"Return\" as a valid key"},
        {"ctrl+KeyAB", "Couldn't recognize \"KeyAB\" as a valid key"},
        {"ctrl+Numpad10", "Couldn't recognize \"Numpad10\" as a valid key"},
        {"ctrl+", "Couldn't recognize \"\" as a valid key"},
        {"", "Couldn't recognize \"\" as a valid key"},
        // One part is a key alone, so a lone modifier word is an unknown key.
        {"ctrl", "Couldn't recognize \"ctrl\" as a valid key"},
        {"ctrl+shift", "Invalid hotkey format: \"ctrl+shift\""},
        {"KeyA+KeyB", "Couldn't recognize \"KeyA\" as a modifier in hotkey \"KeyA+KeyB\""},
        {"meta+KeyA", "Couldn't recognize \"meta\" as a modifier in hotkey \"meta+KeyA\""},
    };
    for (const auto& [chord, message] : cases) {
        auto parsed = parse_chord(chord);
        ASSERT_FALSE(parsed) << chord;
        EXPECT_EQ(parsed.error(), message);
    }
}

}  // namespace
