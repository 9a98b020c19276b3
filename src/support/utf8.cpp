/*
 * UTF-8 helpers built on one strict decoder, decode_at. It accepts a sequence only when the lead
 * byte, the count of continuation bytes and the length left all fit, and the value is neither
 * overlong nor a surrogate nor above U+10FFFF. The public functions differ only in what a rejected
 * sequence does. next_code_point and lossy_utf8_prefix put U+FFFD in its place, is_valid_utf8 and
 * code_points fail, and trim_unicode_white_space stops trimming there.
 */
#include "support/utf8.h"

#include <cstdint>
#include <optional>

namespace vusk::support {

namespace {

struct Decoded {
    char32_t cp;
    size_t length;
};

// Decodes the well-formed sequence that starts at `i`, or nothing.
std::optional<Decoded> decode_at(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b0 = byte(i);
    // The caller must ensure i < s.size(); the decoder itself never checks this.
    if (b0 < 0x80) return Decoded{b0, 1};
    size_t length;
    char32_t cp;
    char32_t min;
    // A stray continuation byte (0x80–0xBF) or a byte from 0xF8 up matches no lead pattern and is
    // rejected.
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() - i < length) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
        uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, below 0x80, so it is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, length};
}

}  // namespace

char32_t next_code_point(std::string_view text, size_t& at) {
    if (auto d = decode_at(text, at)) {
        at += d->length;
        return d->cp;
    }
    // Only one byte is skipped, so each continuation byte after a bad lead becomes its own U+FFFD
    // on later calls.
    ++at;
    return 0xFFFD;
}

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        // ASCII runs are the common case.
        if (static_cast<uint8_t>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        auto d = decode_at(text, i);
        if (!d) return false;
        i += d->length;
    }
    return true;
}

std::optional<std::u32string> code_points(std::string_view text) {
    std::u32string out;
    // Each code point takes at least one byte, so the text's length is an upper bound.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto d = decode_at(text, i);
        if (!d) return std::nullopt;
        out += d->cp;
        i += d->length;
    }
    return out;
}

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto d = decode_at(text, begin);
        if (!d || !is_unicode_white_space(d->cp)) break;
        begin += d->length;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence (at most four bytes).
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        auto d = decode_at(text, start);
        // A broken tail, or a sequence that does not end exactly at end, stops trimming and is
        // left in place.
        if (!d || start + d->length != end || !is_unicode_white_space(d->cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

void append_utf8(std::string& out, char32_t cp) {
    // The length is chosen by value alone: 0xE9 gives two bytes, C3 A9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string lossy_utf8_prefix(std::string_view bytes, std::size_t max_code_points) {
    std::string out;
    size_t i = 0;
    // taken counts output code points; a replacement counts as one.
    for (size_t taken = 0; taken < max_code_points && i < bytes.size(); ++taken) {
        if (auto d = decode_at(bytes, i)) {
            out.append(bytes.substr(i, d->length));
            i += d->length;
            continue;
        }
        // E2 82 followed by 'A' fails at the third byte, so E2 and 82 give one U+FFFD, and 'A' is
        // then decoded on its own.
        out += "\xEF\xBF\xBD";
        // The continuation bytes of the broken sequence go with its one replacement.
        ++i;
        while (i < bytes.size() && (static_cast<uint8_t>(bytes[i]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

}  // namespace vusk::support
