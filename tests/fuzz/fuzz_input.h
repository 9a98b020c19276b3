#pragma once

// Small helpers shared by the fuzz targets.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "support/json_reader.h"
#include "support/utf8.h"

namespace vusk::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every `separator` byte; at most `limit` pieces, the last taking the rest.
inline std::vector<std::string_view> split(std::string_view text, char separator, size_t limit) {
    std::vector<std::string_view> pieces;
    while (pieces.size() + 1 < limit) {
        const size_t at = text.find(separator);
        if (at == text.npos) break;
        pieces.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    pieces.push_back(text);
    return pieces;
}

// Whatever reaches a page is parsed there as JSON (RFC 8259, UTF-8).
// JSON as a page's JSON.parse takes it: numbers of any size are fine (1e400 reads as Infinity).
inline bool is_page_json(std::string_view text) {
    if (!support::is_valid_utf8(text)) return false;
    support::json::Reader reader(text, support::json::Source::Document);
    return reader.skip_value().has_value() && reader.finish().has_value();
}

// Ends the run with a message libFuzzer keeps beside the reproducer.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

}  // namespace vusk::fuzz
