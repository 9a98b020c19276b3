/*
 * Reads JSON text with a cursor (m_index) into m_text and builds errors whose wording and line and
 * column positions follow serde-style readers. Scalars come through the read overloads, and
 * records through read_record_impl, which hands arrays to read_seq and objects to read_map,
 * calling a FieldReader for each field the Shape names. Values nobody asked for are walked by
 * skip_value. The reader's Source sets the rules: a Document rejects repeated fields and decodes
 * in text order, while a Value keeps only each key's last occurrence, rejects surplus array
 * elements and gets no position added by fix. find_member uses a Value reader to return one
 * member's raw text.
 */
#include "support/json_reader.h"

#include "support/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "support/utf8.h"

namespace vusk::support::json {

namespace {

// Message texts for the errors below; error_here and error_peek attach a position, while errors
// built by custom get one only through fix.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The value of one hex digit in either case, or -1 for any other byte, which hex_escape turns into
// an invalid escape error.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A string as the messages quote it: in double quotes, with quote, backslash and the control
// characters escaped so that the message stays on one line.
std::string debug_quote(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string ReadError::text() const {
    // Line zero marks an error without a position (from custom, not passed through fix), so only
    // the message is shown.
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

ReadError Reader::error_here(std::string message) const {
    size_t i = std::min(m_index, m_text.size());
    auto head = m_text.substr(0, i);
    auto nl = head.rfind('\n');
    size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    size_t line = 1 + static_cast<size_t>(std::count(head.begin(), head.begin() + line_start, '\n'));
    return {std::move(message), line, i - line_start};
}

// Reports the position one byte further, past the byte being looked at, clamped to the end of the
// text; only the copy moves, so this reader's index stays where it was.
ReadError Reader::error_peek(std::string message) const {
    Reader ahead = *this;
    ahead.m_index = std::min(m_text.size(), m_index + 1);
    return ahead.error_here(std::move(message));
}

ReadError Reader::custom(std::string message) const { return {std::move(message), 0, 0}; }

// Gives a position-less error the position reached so far, except in a reader of an already parsed
// Value, whose custom errors stay without position.
ReadError Reader::fix(ReadError error) const {
    if (error.line != 0 || m_source == Source::Value) return error;
    auto positioned = error_here("");
    error.line = positioned.line;
    error.column = positioned.column;
    return error;
}

// Returns whether a non-whitespace byte remains, leaving the index on it; false means the text
// ended.
bool Reader::skip_white() {
    while (!at_end()) {
        auto c = peek();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
        ++m_index;
    }
    return false;
}

// Matches the rest of a literal after its first letter; the index passes the byte that differs, so
// the error points just after it.
Result<void> Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (at_end()) return std::unexpected(error_here(std::string(kEofValue)));
        if (m_text[m_index++] != expected) return std::unexpected(error_here(std::string(kExpectedIdent)));
    }
    return {};
}

// Checks JSON number syntax: an optional minus, no leading zero before further digits, and at
// least one digit after a '.' and after an exponent. With convert false only the syntax is checked
// and a default Number is returned.
Result<Reader::Number> Reader::parse_number(bool convert) {
    const size_t start = m_index;
    bool negative = false;
    if (!at_end() && peek() == '-') {
        negative = true;
        ++m_index;
    }
    if (at_end()) return std::unexpected(error_here(std::string(kEofValue)));
    const size_t digits_start = m_index;
    auto first = static_cast<unsigned char>(m_text[m_index++]);
    // A zero may not be followed by more digits: "01" is an invalid number, reported just past the
    // 1.
    if (first == '0') {
        if (!at_end() && is_digit(peek())) return std::unexpected(error_peek(std::string(kInvalidNumber)));
    } else if (first >= '1' && first <= '9') {
        while (!at_end() && is_digit(peek())) ++m_index;
    } else {
        return std::unexpected(error_here(std::string(kInvalidNumber)));
    }
    const size_t int_end = m_index;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
        ++m_index;
        is_float = true;
        // A '.' at the very end of the text reports EOF; error_peek clamps the position to the
        // end.
        if (at_end()) return std::unexpected(error_peek(std::string(kEofValue)));
        if (!is_digit(peek())) return std::unexpected(error_peek(std::string(kInvalidNumber)));
        while (!at_end() && is_digit(peek())) ++m_index;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        ++m_index;
        is_float = true;
        if (!at_end() && (peek() == '+' || peek() == '-')) ++m_index;
        if (at_end()) return std::unexpected(error_here(std::string(kEofValue)));
        // The byte after the 'e' and its sign is consumed before the check, so "1e+x" reports
        // invalid number just after the x.
        if (!is_digit(static_cast<unsigned char>(m_text[m_index++])))
            return std::unexpected(error_here(std::string(kInvalidNumber)));
        while (!at_end() && is_digit(peek())) ++m_index;
    }

    Number n;
    if (!convert) return n;
    // An integer is tried as uint64 first; on overflow from_chars fails and the whole token is
    // read as a float below.
    if (!is_float) {
        uint64_t u = 0;
        auto [p, ec] = std::from_chars(m_text.data() + digits_start, m_text.data() + int_end, u);
        if (ec == std::errc{}) {
            if (!negative) {
                n.kind = Number::Kind::Unsigned;
                n.u = u;
                return n;
            }
            // "-0" becomes the float -0.0, so its sign survives where an integer would lose it.
            if (u == 0) {
                n.kind = Number::Kind::Float;
                n.f = -0.0;
                return n;
            }
            // A negative integer fits when its magnitude is at most 2^63: "-9223372036854775808"
            // is exactly that, and 0 - u wraps to INT64_MIN.
            if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
                n.kind = Number::Kind::Signed;
                n.i = static_cast<int64_t>(0 - u);
                return n;
            }
        }
        // Integers beyond 64 bits are read as floats.
    }
    n.kind = Number::Kind::Float;
    auto token = m_text.substr(start, m_index - start);
    auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), n.f);
    if (ec == std::errc::result_out_of_range) {
        // Tell overflow from underflow by the magnitude: where the first significant digit sits,
        // plus the exponent. Underflow reads as zero; overflow is an error.
        auto mantissa_end = token.find_first_of("eE");
        auto mantissa = token.substr(0, mantissa_end);
        long exponent = 0;
        if (mantissa_end != std::string_view::npos) {
            auto e = token.substr(mantissa_end + 1);
            bool neg_e = !e.empty() && e[0] == '-';
            if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
            // Saturate absurd exponents; only the sign of the magnitude matters here.
            long v = 0;
            for (char c : e) v = std::min(v * 10 + (c - '0'), 1'000'000'000L);
            exponent = neg_e ? -v : v;
        }
        auto dot = mantissa.find('.');
        auto int_part =
            mantissa.substr(negative ? 1 : 0, dot == std::string_view::npos ? dot : dot - (negative ? 1 : 0));
        auto nz = int_part.find_first_not_of('0');
        long magnitude;
        if (nz != std::string_view::npos) {
            magnitude = static_cast<long>(int_part.size() - nz) - 1 + exponent;
        } else {
            auto frac = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
            auto fnz = frac.find_first_not_of('0');
            magnitude = -static_cast<long>(fnz == std::string_view::npos ? 0 : fnz) - 1 + exponent;
        }
        // Magnitude is the decimal exponent of the first significant digit: "1e400" gives 1 - 0 -
        // 1 + 400 = 400 and fails, while "0.001e-400" gives -2 - 1 - 400 = -403 and reads as zero
        // with the token's sign.
        if (magnitude >= 0) return std::unexpected(error_here(std::string(kOutOfRange)));
        n.f = negative ? -0.0 : 0.0;
    }
    return n;
}

// Names a number as messages show it, e.g. integer `-5`; floats are written with
// shortest_float_text and MESSAGE_FLOAT_LAYOUT.
std::string Reader::describe_number(const Number& n) const {
    switch (n.kind) {
        case Number::Kind::Unsigned:
            return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::Signed:
            return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::Float:
            return "floating point `" + shortest_float_text(n.f, MESSAGE_FLOAT_LAYOUT) + "`";
    }
    return {};
}

// Reads exactly four hex digits as one UTF-16 unit; with fewer than four bytes left it moves to
// the end and reports an unterminated string.
Result<uint16_t> Reader::hex_escape() {
    if (m_text.size() - m_index < 4) {
        m_index = m_text.size();
        return std::unexpected(error_here(std::string(kEofString)));
    }
    uint16_t n = 0;
    for (int i = 0; i < 4; ++i) {
        int v = hex_value(static_cast<unsigned char>(m_text[m_index++]));
        if (v < 0) return std::unexpected(error_here(std::string(kInvalidEscape)));
        n = static_cast<uint16_t>((n << 4) | v);
    }
    return n;
}

Result<void> Reader::scan_escape(std::string* out) {
    if (at_end()) return std::unexpected(error_here(std::string(kEofString)));
    char c = m_text[m_index++];
    char decoded;
    switch (c) {
        case '"':
            decoded = '"';
            break;
        case '\\':
            decoded = '\\';
            break;
        case '/':
            decoded = '/';
            break;
        case 'b':
            decoded = '\b';
            break;
        case 'f':
            decoded = '\f';
            break;
        case 'n':
            decoded = '\n';
            break;
        case 'r':
            decoded = '\r';
            break;
        case 't':
            decoded = '\t';
            break;
        case 'u': {
            auto n = hex_escape();
            if (!n) return std::unexpected(n.error());
            // A skipped string may hold any escape; only a decoded one must be well-formed text.
            if (!out) return {};
            if (*n >= 0xDC00 && *n <= 0xDFFF) return std::unexpected(error_here(std::string(kLoneSurrogate)));
            if (*n < 0xD800 || *n > 0xDBFF) {
                append_utf8(*out, *n);
                return {};
            }
            for (char expected : {'\\', 'u'}) {
                if (at_end()) return std::unexpected(error_here(std::string(kEofString)));
                if (m_text[m_index++] != expected) return std::unexpected(error_here(std::string(kEndOfHexEscape)));
            }
            auto n2 = hex_escape();
            if (!n2) return std::unexpected(n2.error());
            if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error_here(std::string(kLoneSurrogate)));
            append_utf8(*out, ((static_cast<uint32_t>(*n - 0xD800) << 10) | (*n2 - 0xDC00u)) + 0x10000u);
            return {};
        }
        default:
            return std::unexpected(error_here(std::string(kInvalidEscape)));
    }
    // When skipping (out null) the escape is still checked, but nothing is stored.
    if (out) *out += decoded;
    return {};
}

Result<void> Reader::scan_string(std::string* out) {
    // The bytes of a skipped string are checked as those of a decoded one: its text may be handed
    // on as it is (an event's payload), and what reaches a page must be UTF-8. A run ends only at
    // an ASCII byte, so no character spans two runs and checking each run checks the whole string.
    bool valid = true;
    for (;;) {
        size_t run = m_index;
        while (run < m_text.size()) {
            auto c = static_cast<unsigned char>(m_text[run]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++run;
        }
        const auto text = m_text.substr(m_index, run - m_index);
        // Validity is collected across runs and reported only at the closing quote, so the
        // position of an invalid UTF-8 error is just past that quote.
        valid = valid && is_valid_utf8(text);
        if (out) out->append(text);
        m_index = run;
        // Running out before the closing quote reports the end of the text as the position.
        if (at_end()) return std::unexpected(error_here(std::string(kEofString)));
        auto c = peek();
        if (c == '"') {
            ++m_index;
            if (!valid) return std::unexpected(error_here(std::string(kInvalidCodePoint)));
            return {};
        }
        if (c == '\\') {
            ++m_index;
            if (auto r = scan_escape(out); !r) return r;
            continue;
        }
        // A raw control character: a decoded string points past it, a skipped one at it.
        if (out) ++m_index;
        return std::unexpected(error_here(std::string(kControlChar)));
    }
}

// Builds an "invalid type" error by parsing the offending value to name it: reading 42 where a
// string is wanted gives "invalid type: integer `42`, expected a string". Scalars are consumed
// first, so a position added by fix lies after them; a '[' or '{' is not, so the position lies at
// it. A malformed value returns its own syntax error instead.
ReadError Reader::invalid_type(std::string_view expected) {
    std::string found;
    unsigned char c = at_end() ? 0 : peek();
    switch (c) {
        case 'n':
        case 't':
        case 'f': {
            ++m_index;
            std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
            if (auto r = parse_ident(rest); !r) return r.error();
            found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
            break;
        }
        case '"': {
            ++m_index;
            std::string s;
            if (auto r = scan_string(&s); !r) return r.error();
            found = "string " + debug_quote(s);
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (c == '-' || is_digit(c)) {
                auto n = parse_number();
                if (!n) return n.error();
                found = describe_number(*n);
                break;
            }
            return error_peek(std::string(kExpectedValue));
    }
    return fix(custom("invalid type: " + found + ", expected " + std::string(expected)));
}

// Each read skips whitespace and checks the first byte for the wanted type; a wrong byte goes
// through invalid_type, and no byte at all reports EOF.
Result<void> Reader::read(std::string& out) {
    if (!skip_white()) return std::unexpected(error_peek(std::string(kEofValue)));
    if (peek() != '"') return std::unexpected(invalid_type("a string"));
    ++m_index;
    out.clear();
    return scan_string(&out);
}

Result<void> Reader::read(bool& out) {
    if (!skip_white()) return std::unexpected(error_peek(std::string(kEofValue)));
    auto c = peek();
    if (c != 't' && c != 'f') return std::unexpected(invalid_type("a boolean"));
    ++m_index;
    if (auto r = parse_ident(c == 't' ? "rue" : "alse"); !r) return r;
    out = c == 't';
    return {};
}

// Any JSON number is accepted here; integers are converted to double, which can round those above
// 2^53.
Result<void> Reader::read(double& out) {
    if (!skip_white()) return std::unexpected(error_peek(std::string(kEofValue)));
    auto c = peek();
    if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type("f64"));
    auto n = parse_number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::Kind::Unsigned:
            out = static_cast<double>(n->u);
            break;
        case Number::Kind::Signed:
            out = static_cast<double>(n->i);
            break;
        case Number::Kind::Float:
            out = n->f;
            break;
    }
    return {};
}

// A negative integer is an invalid value and anything with a fraction or exponent is an invalid
// type, so "1.0" fails although it is whole.
Result<void> Reader::read(uint64_t& out) {
    if (!skip_white()) return std::unexpected(error_peek(std::string(kEofValue)));
    auto c = peek();
    if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type("u64"));
    auto n = parse_number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::Kind::Unsigned:
            out = n->u;
            return {};
        case Number::Kind::Signed:
            return std::unexpected(fix(custom("invalid value: " + describe_number(*n) + ", expected u64")));
        case Number::Kind::Float:
            return std::unexpected(fix(custom("invalid type: " + describe_number(*n) + ", expected u64")));
    }
    return {};
}

// Walks one value of any shape with an explicit stack of open brackets; next says whether a value,
// an object key, or a comma or closer comes next. An empty [] or {} closes at once and never goes
// on the stack.
Result<void> Reader::skip_value() {
    // Iterative, so that deeply nested values of unknown keys cannot exhaust the stack.
    std::vector<char> open;
    enum class Next { Value, Key, AfterValue } next = Next::Value;
    for (;;) {
        if (next == Next::Key) {
            if (!skip_white()) return std::unexpected(error_peek(std::string(kEofObject)));
            if (peek() != '"') return std::unexpected(error_peek(std::string(kKeyMustBeString)));
            ++m_index;
            if (auto r = scan_string(nullptr); !r) return r;
            if (auto r = object_colon(); !r) return r;
            next = Next::Value;
            continue;
        }
        if (next == Next::AfterValue) {
            // With no bracket left open, the single top-level value is complete and the index sits
            // just after it.
            if (open.empty()) return {};
            const bool list = open.back() == '[';
            if (!skip_white()) return std::unexpected(error_peek(std::string(list ? kEofList : kEofObject)));
            auto c = peek();
            if (c == ',') {
                ++m_index;
                next = list ? Next::Value : Next::Key;
            } else if (c == (list ? ']' : '}')) {
                ++m_index;
                open.pop_back();
            } else {
                return std::unexpected(error_peek(std::string(list ? kListCommaOrEnd : kObjectCommaOrEnd)));
            }
            continue;
        }
        if (!skip_white()) return std::unexpected(error_peek(std::string(kEofValue)));
        auto c = peek();
        next = Next::AfterValue;
        if (c == 'n' || c == 't' || c == 'f') {
            ++m_index;
            if (auto r = parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !r) return r;
        } else if (c == '-' || is_digit(c)) {
            // Only the syntax counts here: a skipped number may be of any size.
            if (auto r = parse_number(false); !r) return std::unexpected(r.error());
        } else if (c == '"') {
            ++m_index;
            if (auto r = scan_string(nullptr); !r) return r;
        } else if (c == '[' || c == '{') {
            ++m_index;
            const bool list = c == '[';
            if (!skip_white()) return std::unexpected(error_peek(std::string(list ? kEofList : kEofObject)));
            if (peek() == (list ? ']' : '}')) {
                ++m_index;
            } else {
                open.push_back(static_cast<char>(c));
                next = list ? Next::Value : Next::Key;
            }
        } else {
            return std::unexpected(error_peek(std::string(kExpectedValue)));
        }
    }
}

// Returns the exact text of the next value after leading whitespace, e.g. "[1, 2]" from "  [1, 2]
// ,"; whitespace after the value is not included.
Result<std::string_view> Reader::raw_value() {
    skip_white();
    const size_t start = m_index;
    if (auto r = skip_value(); !r) return std::unexpected(r.error());
    return m_text.substr(start, m_index - start);
}

// Only whitespace may follow the value; any other byte is reported as trailing characters.
Result<void> Reader::finish() {
    if (skip_white()) return std::unexpected(error_peek(std::string(kTrailingCharacters)));
    return {};
}

Result<void> Reader::object_colon() {
    if (!skip_white()) return std::unexpected(error_peek(std::string(kEofObject)));
    if (peek() != ':') return std::unexpected(error_peek(std::string(kExpectedColon)));
    ++m_index;
    return {};
}

// Returns the next key, or nothing at '}', which it leaves for end_map to consume; the caller
// reads the colon. first says whether a comma must come before the key: "{,}" fails as a key that
// is no string, and {"a":1,} as a trailing comma.
Result<std::optional<std::string>> Reader::next_key(bool& first) {
    if (!skip_white()) return std::unexpected(error_peek(std::string(kEofObject)));
    auto c = peek();
    if (c == '}') return std::optional<std::string>{};
    if (c == ',' && !first) {
        ++m_index;
        if (!skip_white()) return std::unexpected(error_peek(std::string(kEofValue)));
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(error_peek(std::string(kObjectCommaOrEnd)));
    }
    c = peek();
    if (c == '}') return std::unexpected(error_peek(std::string(kTrailingComma)));
    if (c != '"') return std::unexpected(error_peek(std::string(kKeyMustBeString)));
    ++m_index;
    std::string key;
    if (auto r = scan_string(&key); !r) return std::unexpected(r.error());
    return std::optional<std::string>(std::move(key));
}

// The array counterpart of next_key: true means a value starts at the index, false means ']' is
// next and left for end_seq; a comma directly before ']' is a trailing comma.
Result<bool> Reader::has_next_element(bool& first) {
    if (!skip_white()) return std::unexpected(error_peek(std::string(kEofList)));
    auto c = peek();
    if (c == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (c != ',') return std::unexpected(error_peek(std::string(kListCommaOrEnd)));
    ++m_index;
    if (!skip_white()) return std::unexpected(error_peek(std::string(kEofValue)));
    if (peek() == ']') return std::unexpected(error_peek(std::string(kTrailingComma)));
    return true;
}

Result<void> Reader::end_map() {
    if (!skip_white()) return std::unexpected(error_peek(std::string(kEofObject)));
    auto c = peek();
    if (c == '}') {
        ++m_index;
        return {};
    }
    return std::unexpected(error_peek(std::string(c == ',' ? kTrailingComma : kTrailingCharacters)));
}

Result<void> Reader::end_seq() {
    if (!skip_white()) return std::unexpected(error_peek(std::string(kEofList)));
    auto c = peek();
    if (c == ']') {
        ++m_index;
        return {};
    }
    // read_seq stops after the shape's count of fields, so in a Document a surplus element leaves
    // a ',' here: "[1,2,3]" for two fields reports trailing characters at the 3, "[1,2,]" a
    // trailing comma.
    if (c == ',') {
        ++m_index;
        if (skip_white() && peek() == ']') return std::unexpected(error_peek(std::string(kTrailingComma)));
    }
    return std::unexpected(error_peek(std::string(kTrailingCharacters)));
}

// Keys the shape does not name are skipped whatever they hold. A Document decodes each field where
// it stands and rejects a repeat. A Value first records where each field's last occurrence starts,
// then decodes those in text order and returns the index to the end of the object.
Result<void> Reader::read_map(const Shape& shape, FieldReader& read_field) {
    const size_t n = shape.keys.size();
    std::vector<bool> seen(n, false);
    // For an already parsed value a repeated key simply replaces the earlier one, so only the
    // last occurrence of each field is decoded.
    std::vector<std::pair<size_t, size_t>> last_offset;  // (offset, field)
    bool first = true;
    for (;;) {
        auto key = next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        auto it = std::find(shape.keys.begin(), shape.keys.end(), **key);
        if (it == shape.keys.end()) {
            if (auto r = object_colon(); !r) return r;
            if (auto r = skip_value(); !r) return r;
            continue;
        }
        const auto index = static_cast<size_t>(it - shape.keys.begin());
        if (m_source == Source::Document && seen[index]) {
            return std::unexpected(custom("duplicate field `" + std::string(shape.keys[index]) + "`"));
        }
        seen[index] = true;
        if (auto r = object_colon(); !r) return r;
        if (m_source == Source::Value) {
            // For {"a":1,"a":2} only the offset of the 2 remains for field a.
            std::erase_if(last_offset, [&](const auto& p) { return p.second == index; });
            last_offset.emplace_back(m_index, index);
            if (auto r = skip_value(); !r) return r;
        } else if (auto r = read_field(index, *this); !r) {
            return r;
        }
    }
    if (m_source == Source::Value) {
        std::ranges::sort(last_offset);
        const size_t resume = m_index;
        for (auto [offset, index] : last_offset) {
            m_index = offset;
            if (auto r = read_field(index, *this); !r) return r;
        }
        m_index = resume;
    }
    // Required fields are checked only after every key was read, so a field's own error is
    // reported before a missing one.
    for (size_t i = 0; i < n; ++i) {
        if (!seen[i] && shape.presence[i] == Presence::Required)
            return std::unexpected(custom("missing field `" + std::string(shape.keys[i]) + "`"));
    }
    return {};
}

// Fields are matched by position. Running out of elements is fine only for optional fields: two
// required fields and "[5]" give "invalid length 1, expected struct X with 2 elements", X being
// the shape's name.
Result<void> Reader::read_seq(const Shape& shape, FieldReader& read_field) {
    const size_t n = shape.keys.size();
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
        auto has = has_next_element(first);
        if (!has) return std::unexpected(has.error());
        if (!*has) {
            if (shape.presence[i] == Presence::Required) {
                return std::unexpected(custom("invalid length " + std::to_string(i) + ", expected struct " +
                                              std::string(shape.name) + " with " + std::to_string(n) +
                                              (n == 1 ? " element" : " elements")));
            }
            continue;
        }
        if (auto r = read_field(i, *this); !r) return r;
    }
    // In a Value, surplus elements are skipped and counted: "[1,2,3,4]" for two fields gives
    // "invalid length 4, expected fewer elements in array". A Document leaves them for end_seq to
    // report.
    if (m_source == Source::Value) {
        size_t extra = 0;
        for (;;) {
            auto has = has_next_element(first);
            if (!has) return std::unexpected(has.error());
            if (!*has) break;
            if (auto r = skip_value(); !r) return r;
            ++extra;
        }
        if (extra > 0) {
            return std::unexpected(
                custom("invalid length " + std::to_string(n + extra) + ", expected fewer elements in array"));
        }
    }
    return {};
}

Result<void> Reader::read_record_impl(const Shape& shape, FieldReader read_field) {
    if (!skip_white()) return std::unexpected(error_peek(std::string(kEofValue)));
    auto c = peek();
    if (c != '[' && c != '{') return std::unexpected(invalid_type("struct " + std::string(shape.name)));
    ++m_index;
    // As in the reference behaviour of serde-style readers, the closing bracket is looked for
    // even after the fields failed, and a message without a position gets the position reached.
    auto fields = c == '[' ? read_seq(shape, read_field) : read_map(shape, read_field);
    auto end = c == '[' ? end_seq() : end_map();
    // An error from the fields wins over one from the closing bracket, even when both failed.
    if (!fields) return std::unexpected(fix(fields.error()));
    if (!end) return std::unexpected(fix(end.error()));
    return {};
}

// Returns the raw JSON text of key's value, nothing when the key is absent or the text is valid
// JSON but no object, or the error text when the text is malformed. A repeated key yields its last
// value, because the Value reader decodes only last occurrences. The whole text must be one value
// followed only by whitespace.
std::expected<std::optional<std::string_view>, std::string> find_member(std::string_view object_text,
                                                                        std::string_view key) {
    Reader reader(object_text, Source::Value);
    std::optional<std::string_view> found;
    std::string_view found_text;
    bool have = false;
    std::array<std::string_view, 1> keys{key};
    std::array<Presence, 1> presence{Presence::Optional};
    Reader probe = reader;
    if (probe.skip_white() && probe.peek() != '{') {
        // Not an object: it has no members, but it must still be JSON.
        if (auto r = reader.skip_value(); !r) return std::unexpected(r.error().text());
        if (auto r = reader.finish(); !r) return std::unexpected(r.error().text());
        return found;
    }
    // The field reader runs at most once, for the key's last occurrence, and keeps the value's raw
    // text rather than decoding it.
    auto result = reader.read_record({"args", keys, presence}, [&](size_t, Reader& r) -> Result<void> {
        auto text = r.raw_value();
        if (!text) return std::unexpected(text.error());
        found_text = *text;
        have = true;
        return {};
    });
    // finish runs only after a successful record, so text after the closing brace is rejected as
    // trailing characters.
    if (result) result = reader.finish();
    if (!result) return std::unexpected(result.error().text());
    if (have) found = found_text;
    return found;
}

}  // namespace vusk::support::json
