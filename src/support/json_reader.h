#pragma once

// The one strict JSON reader for everything that comes from outside: the settings file, page
// command arguments and backend answers. It decodes typed values and records straight from the
// text, without building a tree, and words its errors the way the rest of the product (and the
// pages) expect: "invalid type: string \"x\", expected a boolean at line 3 column 17".
//
// A record is declared once as a table of fields (see Record and field below) and then decoded
// from an object (known keys in any order, each at most once, other keys skipped with their
// values) or from a positional array. The same table writes the record (json_writer.h).
//
// Everything here is pure and safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/json_writer.h"

namespace vusk::support::json {

// Where the text comes from decides two details of the messages.
enum class Source {
    // A whole document (a file, an HTTP body): every message ends in " at line L column C", and an
    // array element beyond the record's fields is "trailing characters".
    Document,
    // A value the shell has already taken apart (a command argument): type and length messages
    // carry no position, an array with surplus elements is "invalid length N, expected fewer
    // elements in array", and a key given twice keeps its last value.
    Value,
};

struct ReadError {
    std::string message;
    // Line from 1 and column in bytes within the line; line 0 means "no position".
    size_t line = 0;
    size_t column = 0;

    std::string text() const;
};

template <class T>
using Result = std::expected<T, ReadError>;

enum class Presence { Optional, Required };

class Reader;

// One field of a record: its JSON key and how to read and write it.
template <class T>
struct Field {
    std::string_view key;
    Result<void> (*read)(Reader&, T&);
    void (*write)(ObjectWriter&, std::string_view key, const T&);
    Presence presence = Presence::Optional;
};

// A record type: its name for messages ("struct AppSettings") and its fields in order, which is
// both the order of the array form and the order in which the writer emits the keys.
template <class T, size_t N>
struct Record {
    std::string_view name;
    std::array<Field<T>, N> fields;
};

class Reader {
public:
    Reader(std::string_view text, Source source) : m_text(text), m_source(source) {}

    // Typed values. Each skips leading white space and consumes exactly one value.
    Result<void> read(std::string& out);
    Result<void> read(bool& out);
    Result<void> read(double& out);
    Result<void> read(uint64_t& out);

    // A record: an object or an array, fields reported to `read_field` by index into `keys`.
    // Optional fields that are absent keep whatever the caller put there before.
    struct Shape {
        std::string_view name;
        std::span<const std::string_view> keys;
        std::span<const Presence> presence;
    };
    template <class F>
    Result<void> read_record(const Shape& shape, F&& read_field) {
        return read_record_impl(shape, FieldReader{&read_field, [](void* f, size_t i, Reader& r) {
                                                       return (*static_cast<std::remove_reference_t<F>*>(f))(i, r);
                                                   }});
    }

    // Skips any one value, checking its syntax only (a number of any size is fine). Nesting of
    // any depth takes no stack.
    Result<void> skip_value();
    // Skips one value and answers its text, without the white space before it.
    Result<std::string_view> raw_value();
    // Only white space may follow.
    Result<void> finish();

private:
    friend std::expected<std::optional<std::string_view>, std::string> find_member(std::string_view, std::string_view);

    struct FieldReader {
        void* self;
        Result<void> (*call)(void*, size_t, Reader&);
        Result<void> operator()(size_t i, Reader& r) const { return call(self, i, r); }
    };
    Result<void> read_record_impl(const Shape& shape, FieldReader read_field);
    Result<void> read_map(const Shape& shape, FieldReader& read_field);
    Result<void> read_seq(const Shape& shape, FieldReader& read_field);
    Result<void> end_map();
    Result<void> end_seq();
    Result<bool> has_next_element(bool& first);
    Result<std::optional<std::string>> next_key(bool& first);
    Result<void> object_colon();

    struct Number {
        enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
        uint64_t u = 0;
        int64_t i = 0;
        double f = 0;
    };
    // Checks the number's syntax; with `convert` also reads its value, where a float beyond the
    // range of a double is an error.
    Result<Number> parse_number(bool convert = true);
    Result<void> parse_ident(std::string_view rest);
    Result<void> scan_string(std::string* out);
    Result<void> scan_escape(std::string* out);
    Result<uint16_t> hex_escape();
    ReadError invalid_type(std::string_view expected);
    std::string describe_number(const Number& n) const;

    bool skip_white();  // false at the end of the text
    bool at_end() const { return m_index >= m_text.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(m_text[m_index]); }
    ReadError error_here(std::string message) const;  // the position after what was consumed
    ReadError error_peek(std::string message) const;  // the position of the next byte
    ReadError fix(ReadError error) const;             // positions a message that has none yet
    ReadError custom(std::string message) const;      // a type or shape message

    std::string_view m_text;
    Source m_source;
    size_t m_index = 0;
};

// Declares a field from a pointer to a data member.
template <auto Member, class T = void>
struct member_traits;
template <class C, class V, V C::*Member>
struct member_traits<Member> {
    using Class = C;
    using Value = V;
};

template <auto Member>
constexpr auto field(std::string_view key, Presence presence = Presence::Optional) {
    using Traits = member_traits<Member>;
    using C = typename Traits::Class;
    return Field<C>{
        key,
        [](Reader& reader, C& record) { return reader.read(record.*Member); },
        [](ObjectWriter& writer, std::string_view k, const C& record) { writer.add(k, record.*Member); },
        presence,
    };
}

// Decodes a whole text as the record; `initial` supplies the values of absent optional fields.
template <class T, size_t N>
std::expected<T, std::string> decode(std::string_view text, const Record<T, N>& record, Source source,
                                     T initial = T{}) {
    std::array<std::string_view, N> keys;
    std::array<Presence, N> presence;
    for (size_t i = 0; i < N; ++i) {
        keys[i] = record.fields[i].key;
        presence[i] = record.fields[i].presence;
    }
    Reader reader(text, source);
    auto result = reader.read_record({record.name, keys, presence},
                                     [&](size_t i, Reader& r) { return record.fields[i].read(r, initial); });
    if (result) result = reader.finish();
    if (!result) return std::unexpected(result.error().text());
    return initial;
}

// Decodes a whole text as one value of a plain type (string, bool, double, uint64_t).
template <class V>
std::expected<V, std::string> decode_value(std::string_view text, Source source) {
    V value{};
    Reader reader(text, source);
    auto result = reader.read(value);
    if (result) result = reader.finish();
    if (!result) return std::unexpected(result.error().text());
    return value;
}

// The text of the member `key` of a JSON object (the last one when the key is given twice), or
// nullopt when there is no such member or the text is not an object. Errors are syntax errors.
std::expected<std::optional<std::string_view>, std::string> find_member(std::string_view object_text,
                                                                        std::string_view key);

// Writes a record with its field table.
template <class T, size_t N>
std::string encode(const T& value, const Record<T, N>& record, Layout layout) {
    ObjectWriter writer(layout);
    for (const auto& f : record.fields) f.write(writer, f.key, value);
    return std::move(writer).finish();
}

}  // namespace vusk::support::json
