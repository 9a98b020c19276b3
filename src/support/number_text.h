#pragma once

#include <string>

namespace vusk::support {

// Where the shortest round-trip digits of a double are laid out plainly rather than with an
// exponent: with the decimal point after n digits, plain for `min_point` < n <= `max_point`.
struct FloatLayout {
    int max_point;
    int min_point;
    bool plus_in_exponent;  // "1e+21" rather than "1e21"
};

// How the JSON reader's messages show a float ("1.5", "100.0", "0.001", "1e300", "1.5e-7").
inline constexpr FloatLayout MESSAGE_FLOAT_LAYOUT{16, -5, false};
// How the web platform prints a number, plain from 1e-6 up to below 1e21.
inline constexpr FloatLayout WEB_FLOAT_LAYOUT{21, -6, true};

// The shortest text that reads back as the same finite double. Integral values keep ".0", so
// every reader takes them for floats, and -0.0 keeps its sign.
std::string shortest_float_text(double value, const FloatLayout& layout);

}  // namespace vusk::support
