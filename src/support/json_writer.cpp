/*
 * Builds one flat JSON object as text. Every add call goes through begin_member, which writes the
 * separating comma, the Pretty indent and the escaped key, and then appends the value. The buffer
 * starts as "{" with m_empty true. finish closes the brace and, being callable only on an rvalue,
 * moves the text out. append_string does the escaping for keys, string values and quote alike.
 */
#include "support/json_writer.h"

#include <charconv>
#include <cmath>

namespace vusk::support::json {

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    // Bytes from 0x7F up are copied unchanged, so UTF-8 passes through byte for
                    // byte.
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string quote(std::string_view text) {
    std::string out;
    // Two extra bytes for the quotes; escapes may still grow the string past this.
    out.reserve(text.size() + 2);
    append_string(out, text);
    return out;
}

void ObjectWriter::begin_member(std::string_view key) {
    // The comma goes before each member except the first, so no trailing comma is written; m_empty
    // also tells finish whether a newline precedes the closing brace.
    if (!m_empty) m_out += ',';
    m_empty = false;
    if (m_layout == Layout::Pretty) m_out += "\n  ";
    append_string(m_out, key);
    m_out += m_layout == Layout::Pretty ? ": " : ":";
}

void ObjectWriter::add(std::string_view key, std::string_view value) {
    begin_member(key);
    append_string(m_out, value);
}

void ObjectWriter::add(std::string_view key, bool value) {
    begin_member(key);
    m_out += value ? "true" : "false";
}

void ObjectWriter::add(std::string_view key, double value) {
    begin_member(key);
    if (!std::isfinite(value)) {
        // JSON has no spelling for these; null is what the pages' own JSON.stringify would send.
        m_out += "null";
        return;
    }
    char buf[64];
    // Without a format, to_chars gives the shortest round-trip text, in fixed or scientific form,
    // whichever is shorter: 1e21 comes out as "1e+21", whose 'e' keeps the ".0" off.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view digits(buf, static_cast<size_t>(end - buf));
    m_out += digits;
    // Keep floats recognisable as floats: 3 is written 3.0.
    if (digits.find_first_of(".e") == std::string_view::npos) m_out += ".0";
}

void ObjectWriter::add(std::string_view key, uint64_t value) {
    begin_member(key);
    m_out += std::to_string(value);
}

void ObjectWriter::add_raw(std::string_view key, std::string_view json) {
    begin_member(key);
    // The text goes in unchecked, so the caller must pass one complete JSON value.
    m_out += json;
}

std::string ObjectWriter::finish() && {
    // An empty Pretty object stays "{}"; {"a":true} in Pretty becomes "{", "\n  \"a\": true",
    // "\n}".
    if (m_layout == Layout::Pretty && !m_empty) m_out += '\n';
    m_out += '}';
    return std::move(m_out);
}

}  // namespace vusk::support::json
