#pragma once

#include <cstdint>
#include <string>

namespace vusk::voice {

// One transcript of the local history. Field order is the order of the stored entry and of the
// JSON keys.
struct HistoryEntry {
    std::string id;         // decimal milliseconds since the Unix epoch; not unique
    std::string text;       // the transcript as the backend returned it
    std::string createdAt;  // RFC 3339, UTC, offset +00:00
    double durationSecs = 0.0;
    uint64_t wordCount = 0;

    bool operator==(const HistoryEntry&) const = default;
};

}  // namespace vusk::voice
