/*
 * Serializes history entries to a little-endian binary layout and back, and writes them as JSON.
 * The binary form is a u64 entry count, then for each entry three length-prefixed UTF-8 texts (id,
 * text, createdAt), the bit pattern of durationSecs, and wordCount. Encoding and decoding both
 * reject invalid UTF-8. Decoding reads through a span that each take_ helper advances past what it
 * consumed.
 */
#include "voice/history_format.h"

#include "support/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/utf8.h"

namespace vusk::voice {

namespace {

constexpr std::string_view END_OF_INPUT = "unexpected end of input";
constexpr std::string_view INVALID_UTF8 = "invalid UTF-8 in text";

bool is_valid_utf8(std::span<const uint8_t> bytes) {
    return support::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void put_u64(std::vector<uint8_t>& out, uint64_t value) {
    // The lowest byte is written first. For example, 258 becomes 02 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_text(std::vector<uint8_t>& out, std::string_view text) {
    put_u64(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

std::expected<uint64_t, std::string> take_u64(std::span<const uint8_t>& input) {
    if (input.size() < 8) return std::unexpected(std::string(END_OF_INPUT));
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t{input[i]} << (8 * i);
    input = input.subspan(8);
    return value;
}

std::expected<std::string, std::string> take_text(std::span<const uint8_t>& input) {
    auto length = take_u64(input);
    if (!length) return std::unexpected(length.error());
    // The length is checked against the bytes left before first() is called, so a corrupt length
    // cannot read past the input.
    if (*length > input.size()) return std::unexpected(std::string(END_OF_INPUT));
    auto bytes = input.first(static_cast<size_t>(*length));
    if (!is_valid_utf8(bytes)) return std::unexpected(std::string(INVALID_UTF8));
    // The input is advanced only after the UTF-8 check passes.
    input = input.subspan(bytes.size());
    return std::string(bytes.begin(), bytes.end());
}

std::expected<size_t, std::string> encoded_size(std::span<const HistoryEntry> entries) {
    constexpr size_t max = std::numeric_limits<size_t>::max();
    // The 8 bytes are for the entry count. Each entry adds 40 fixed bytes: three 8-byte length
    // prefixes, the duration and the word count. The two checks keep the sum from overflowing
    // before it is added.
    size_t total = 8;
    for (const auto& e : entries) {
        size_t texts = e.id.size() + e.text.size() + e.createdAt.size();  // each is far below max / 3
        if (texts > max - 40 || total > max - 40 - texts) return std::unexpected(std::string("entry list too large"));
        total += 40 + texts;
    }
    return total;
}

}  // namespace

std::expected<void, std::string> encode_history_entry(const HistoryEntry& entry, std::vector<uint8_t>& out) {
    // All three texts are checked before anything is written, so a rejected entry adds no bytes to
    // `out`.
    if (!support::is_valid_utf8(entry.id) || !support::is_valid_utf8(entry.text) ||
        !support::is_valid_utf8(entry.createdAt))
        return std::unexpected(std::string(INVALID_UTF8));
    put_text(out, entry.id);
    put_text(out, entry.text);
    put_text(out, entry.createdAt);
    // The double's exact bit pattern is stored, so NaN payloads and negative zero survive a round
    // trip.
    put_u64(out, std::bit_cast<uint64_t>(entry.durationSecs));
    put_u64(out, entry.wordCount);
    return {};
}

std::expected<std::vector<uint8_t>, std::string> encode_history(std::span<const HistoryEntry> entries) {
    auto size = encoded_size(entries);
    if (!size) return std::unexpected(size.error());
    std::vector<uint8_t> out;
    try {
        out.reserve(*size);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory"));
    } catch (const std::length_error&) {
        return std::unexpected(std::string("entry list too large"));
    }
    put_u64(out, entries.size());
    for (const auto& entry : entries)
        if (auto encoded = encode_history_entry(entry, out); !encoded) return std::unexpected(encoded.error());
    return out;
}

std::expected<HistoryEntry, std::string> decode_history_entry(std::span<const uint8_t>& input) {
    HistoryEntry entry;
    auto id = take_text(input);
    if (!id) return std::unexpected(id.error());
    auto text = take_text(input);
    if (!text) return std::unexpected(text.error());
    auto created_at = take_text(input);
    if (!created_at) return std::unexpected(created_at.error());
    auto duration = take_u64(input);
    if (!duration) return std::unexpected(duration.error());
    auto words = take_u64(input);
    if (!words) return std::unexpected(words.error());
    // The u64 is turned back into a double with the same bit cast used by the encoder.
    return HistoryEntry{std::move(*id), std::move(*text), std::move(*created_at), std::bit_cast<double>(*duration),
                        *words};
}

std::expected<std::vector<HistoryEntry>, std::string> decode_history(std::span<const uint8_t> bytes) {
    auto count = take_u64(bytes);
    if (!count) return std::unexpected(count.error());
    std::vector<HistoryEntry> entries;
    // The count is outside input: trusting it for the reservation would let a few bytes ask for
    // any amount of memory.
    entries.reserve(static_cast<size_t>(std::min<uint64_t>(*count, HISTORY_DECODE_RESERVE_LIMIT)));
    // The loop stops at the first failing entry, so a count larger than the data ends with
    // "unexpected end of input".
    for (uint64_t i = 0; i < *count; ++i) {
        auto entry = decode_history_entry(bytes);
        if (!entry) return std::unexpected(entry.error());
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::string write_json_double(double value) {
    // JSON has no NaN or infinity, so they are written as null.
    if (!std::isfinite(value)) return "null";
    return support::shortest_float_text(value, support::WEB_FLOAT_LAYOUT);
}

std::string write_history_json(std::span<const HistoryEntry> entries) {
    // Strings pass through the JSON library for their escapes; the entries' texts are valid
    // UTF-8 (the decoder checks), and anything else is replaced rather than thrown.
    auto string_json = [](const std::string& s) {
        return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string out = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (i) out += ',';
        out += "{\"id\":" + string_json(e.id);
        out += ",\"text\":" + string_json(e.text);
        out += ",\"createdAt\":" + string_json(e.createdAt);
        out += ",\"durationSecs\":" + write_json_double(e.durationSecs);
        // The word count is an unsigned integer, so plain decimal text is already valid JSON.
        out += ",\"wordCount\":" + std::to_string(e.wordCount) + "}";
    }
    out += "]";
    return out;
}

}  // namespace vusk::voice
