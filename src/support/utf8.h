#pragma once

// UTF-8 and Unicode helpers. Pure; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vusk::support {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The code point that starts at `at`, moving `at` past it. A byte that does not start a
// well-formed sequence reads as U+FFFD and moves `at` by one.
char32_t next_code_point(std::string_view text, std::size_t& at);

// The code points of well-formed UTF-8, or nothing when any part of `text` is ill-formed.
std::optional<std::u32string> code_points(std::string_view text);

// Appends the UTF-8 form of a code point (U+10FFFF at most).
void append_utf8(std::string& out, char32_t cp);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// `text` without Unicode white space at either end. Malformed bytes count as not white.
std::string_view trim_unicode_white_space(std::string_view text);

// Empty after trimming Unicode white space.
inline bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// The first `max_code_points` code points of `bytes` read as UTF-8, each ill-formed sequence
// replaced by one U+FFFD. The result is always valid UTF-8, so outside text can go into JSON and
// onto the page as it is.
std::string lossy_utf8_prefix(std::string_view bytes, std::size_t max_code_points);

}  // namespace vusk::support
