#pragma once

// Typing through the XTest keyboard in tests.

#include <string>

#include "backend/typing_texts.h"
#include "platform/x11/xtest_keyboard.h"

namespace vusk::testing {

// One factory, as in the program: its keyboards type one at a time.
inline platform::x11::XTestKeyboardFactory& keyboards() {
    static platform::x11::XTestKeyboardFactory factory;
    return factory;
}

inline std::string type(const std::string& text) {
    auto keyboard = keyboards().create();
    if (!keyboard) return "create: " + keyboard.error();
    auto typed = (*keyboard)->type_text(text);
    if (!typed) return "type: " + typed.error();
    return {};
}

// Distinct characters, more than there are spare key codes, so spare codes must be reused.
inline std::string many_distinct_characters(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const char32_t cp = 0x4E00 + static_cast<char32_t>(i);
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return text;
}

}  // namespace vusk::testing
