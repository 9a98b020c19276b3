#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/keyboard.h"

struct _XDisplay;

namespace vusk::platform::x11 {

// Types Unicode text with XTest key events into whichever window has the X input focus, whatever
// the keyboard layout. A character the layout has (with or without Shift, in the active group) is
// typed on its own key; any other is typed on a spare key code (one without symbols) that is
// mapped to the character's keysym for the time of the call. Tab and line feed are typed as the Tab
// and Return keys, a carriage return as Return (a CR LF pair as one Return); other control
// characters are skipped. A text containing NUL is refused before anything is typed.
class XTestKeyboard final : public Keyboard {
public:
    static std::expected<std::unique_ptr<XTestKeyboard>, std::string> create();
    ~XTestKeyboard() override;

    std::expected<void, std::string> type_text(std::string_view text) override;

private:
    explicit XTestKeyboard(_XDisplay* display) : m_display(display) {}
    _XDisplay* m_display;
};

class XTestKeyboardFactory final : public KeyboardFactory {
public:
    std::expected<std::unique_ptr<Keyboard>, std::string> create() override;
};

}  // namespace vusk::platform::x11
