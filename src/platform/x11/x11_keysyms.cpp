/*
 * Maps a key's code name to its X keysym: letters, digits, keypad digits and F1 to F24 are
 * computed from the first keysym of their run, and every other name is looked up in a fixed table.
 */
#include "platform/x11/x11_keysyms.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <string>
#include <utility>

namespace vusk::platform::x11 {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Names the patterns below do not compute; a name missing here and from those patterns gets no
// keysym.
constexpr std::pair<std::string_view, unsigned long> named[] = {
    {"Backquote", XK_grave},
    {"Backslash", XK_backslash},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Comma", XK_comma},
    {"Equal", XK_equal},
    {"Minus", XK_minus},
    {"Period", XK_period},
    {"Quote", XK_apostrophe},
    {"Semicolon", XK_semicolon},
    {"Slash", XK_slash},
    {"Backspace", XK_BackSpace},
    {"CapsLock", XK_Caps_Lock},
    {"Enter", XK_Return},
    {"Space", XK_space},
    {"Tab", XK_Tab},
    {"Delete", XK_Delete},
    {"End", XK_End},
    {"Home", XK_Home},
    {"Insert", XK_Insert},
    {"PageDown", XK_Page_Down},
    {"PageUp", XK_Page_Up},
    {"PrintScreen", XK_Print},
    {"ScrollLock", XK_Scroll_Lock},
    {"NumLock", XK_Num_Lock},
    {"Pause", XK_Pause},
    {"Escape", XK_Escape},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadSubtract", XK_KP_Subtract},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"AudioVolumeMute", XF86XK_AudioMute},
    {"MediaPlay", XF86XK_AudioPlay},
    {"MediaPause", XF86XK_AudioPause},
    // X has one key for play and pause.
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
};

}  // namespace

std::optional<unsigned long> keysym_for_key(std::string_view code) {
    // Letters give the lowercase keysym: "KeyC" is XK_a + 2, i.e. XK_c.
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return XK_a + static_cast<unsigned long>(code[3] - 'A');
    if (code.size() == 6 && code.starts_with("Digit") && is_digit(code[5]))
        return XK_0 + static_cast<unsigned long>(code[5] - '0');
    if (code.size() == 7 && code.starts_with("Numpad") && is_digit(code[6]))
        return XK_KP_0 + static_cast<unsigned long>(code[6] - '0');
    // Accepts "F" followed by one or two digits; "F12" gives n = 12 and XK_F1 + 11, while "F0" and
    // "F25" fall through to the table and find nothing.
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && is_digit(code[1]) &&
        (code.size() == 2 || is_digit(code[2]))) {
        // Only digits reach stoi here, so it cannot throw.
        const int n = std::stoi(std::string(code.substr(1)));
        if (n >= 1 && n <= 24) return XK_F1 + static_cast<unsigned long>(n - 1);
    }
    // A linear scan; the first entry with the name wins.
    for (const auto& [name, keysym] : named)
        if (name == code) return keysym;
    // Unknown names and wrong-length forms such as "Keya" or "Digit10" end here.
    return std::nullopt;
}

}  // namespace vusk::platform::x11
