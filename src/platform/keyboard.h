#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vusk::platform {

// Types text into whichever application has the keyboard focus.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Types the whole UTF-8 text, in order. Any thread; one call at a time per instance.
    virtual std::expected<void, std::string> type_text(std::string_view text) = 0;
};

// Creates a keyboard simulator with default settings; each typing job creates its own.
class KeyboardFactory {
public:
    virtual ~KeyboardFactory() = default;
    virtual std::expected<std::unique_ptr<Keyboard>, std::string> create() = 0;
};

}  // namespace vusk::platform
