#pragma once

// A small JSON writer whose bytes are fixed: the settings file is compared byte for byte, and
// the pages receive compact objects with keys in a stated order. Pure; safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace vusk::support::json {

enum class Layout {
    // No white space at all: {"a":1,"b":true}
    Compact,
    // "{", one member a line indented by two blanks, "}" alone on the last line, no final newline.
    Pretty,
};

// Appends `text` as a JSON string: quote and backslash escaped, \b \f \n \r \t, the other
// controls below U+0020 as \u00xx in lower-case hex, everything else (non-ASCII too) as is.
void append_string(std::string& out, std::string_view text);

// `text` as a JSON string literal.
std::string quote(std::string_view text);

// Writes one flat object, members in the order they are added.
class ObjectWriter {
public:
    explicit ObjectWriter(Layout layout) : m_layout(layout) {}

    void add(std::string_view key, std::string_view value);
    void add(std::string_view key, const char* value) { add(key, std::string_view(value)); }
    void add(std::string_view key, const std::string& value) { add(key, std::string_view(value)); }
    void add(std::string_view key, bool value);
    void add(std::string_view key, double value);
    void add(std::string_view key, uint64_t value);
    // A value that is already JSON text.
    void add_raw(std::string_view key, std::string_view json);

    std::string finish() &&;

private:
    void begin_member(std::string_view key);
    Layout m_layout;
    std::string m_out = "{";
    bool m_empty = true;
};

}  // namespace vusk::support::json
