/*
 * Lays out the shortest round-trip digits of a double, taken from to_chars' scientific form, as
 * plain or exponent notation, depending on where the decimal point falls under a FloatLayout.
 */
#include "support/number_text.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vusk::support {

std::string shortest_float_text(double value, const FloatLayout& layout) {
    char buffer[40];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<size_t>(end - buffer));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    // Skips the exponent's '+' sign, which from_chars would not accept.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // the decimal point sits after n digits
    // 100.0 is "1e+02": digits "1", k 1, n 3, giving "100" and ".0".
    if (k <= n && n <= layout.max_point) {
        out.append(digits).append(static_cast<size_t>(n - k), '0').append(".0");
    } else if (0 < n && n <= layout.max_point) {
        // 1.5 is "1.5e+00": digits "15", n 1, giving "1.5".
        out.append(digits, 0, static_cast<size_t>(n)).append(".").append(digits, static_cast<size_t>(n));
    } else if (layout.min_point < n && n <= 0) {
        // 0.001 is "1e-03": n -2, giving "0.", two zeros, "1".
        out.append("0.").append(static_cast<size_t>(-n), '0').append(digits);
    } else {
        // 1.5e-7 has n -6, below -5 for messages, so it becomes "1.5e-7".
        out.append(digits, 0, 1);
        if (k > 1) out.append(".").append(digits, 1);
        out.append(n - 1 < 0 ? "e-" : (layout.plus_in_exponent ? "e+" : "e")).append(std::to_string(std::abs(n - 1)));
    }
    return out;
}

}  // namespace vusk::support
