#pragma once

#include <chrono>
#include <string>

namespace vusk::support {

// Whole milliseconds since 1970-01-01T00:00:00Z in decimal; "0" for a moment before 1970.
std::string unix_millis_text(std::chrono::system_clock::time_point moment);

// RFC 3339 in UTC with the offset "+00:00": no fraction for whole seconds, else 3, 6 or 9 digits,
// the fewest that show the nanoseconds exactly.
std::string rfc3339_utc(std::chrono::system_clock::time_point moment);

}  // namespace vusk::support
