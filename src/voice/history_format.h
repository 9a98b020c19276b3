#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "voice/history_entry.h"

namespace vusk::voice {

// The plaintext entry list inside history.bin, and the JSON that the history command answers.
// Pure functions, safe from any thread.
//
// Layout, all integers little-endian, texts UTF-8 without terminator:
//   u64 count, then count entries of
//   u64 len, id | u64 len, text | u64 len, createdAt | f64 durationSecs | u64 wordCount

// The decoder never reserves room for more entries than this on the word of the count alone
// (about 1 MiB of entries); a longer list grows as it is read.
inline constexpr size_t HISTORY_DECODE_RESERVE_LIMIT = 11'915;

// Appends one entry to `out`. Fails on a text that is not valid UTF-8, which the decoder would
// refuse: storing it would make the whole history unreadable.
std::expected<void, std::string> encode_history_entry(const HistoryEntry& entry, std::vector<uint8_t>& out);
std::expected<std::vector<uint8_t>, std::string> encode_history(std::span<const HistoryEntry> entries);

// Reads one entry from the front of `input` and advances it past the entry.
std::expected<HistoryEntry, std::string> decode_history_entry(std::span<const uint8_t>& input);
// Bytes after the last entry are ignored. On an error no entry is kept.
std::expected<std::vector<HistoryEntry>, std::string> decode_history(std::span<const uint8_t> bytes);

// Compact JSON array of the entries, in their order.
std::string write_history_json(std::span<const HistoryEntry> entries);
// The shortest decimal that reads back as the same double; "null" for a value that is not finite.
std::string write_json_double(double value);

}  // namespace vusk::voice
