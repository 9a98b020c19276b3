/*
 * Formats system_clock moments as Unix milliseconds or as an RFC 3339 UTC timestamp. The timestamp
 * splits the time since the epoch into a civil date plus hours, minutes, seconds and leftover
 * nanoseconds.
 */
#include "support/time_text.h"

#include <cstdio>

namespace vusk::support {

std::string unix_millis_text(std::chrono::system_clock::time_point moment) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    // Negative counts are clamped, so any moment before the epoch reads "0".
    return millis < 0 ? "0" : std::to_string(millis);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(moment.time_since_epoch());
    // floor rather than truncation puts a moment before 1970 on the previous day and keeps the
    // rest non-negative, so the clock fields stay in range.
    const auto day = floor<days>(since);
    const year_month_day date{sys_days{day}};
    auto rest = since - day;
    const auto h = duration_cast<hours>(rest);
    rest -= h;
    const auto m = duration_cast<minutes>(rest);
    rest -= m;
    const auto s = duration_cast<seconds>(rest);
    const long long nanos = (rest - s).count();

    char text[64];
    int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", int(date.year()), unsigned(date.month()),
                          unsigned(date.day()), int(h.count()), int(m.count()), static_cast<long long>(s.count()));
    std::string out(text, size_t(n));
    if (nanos != 0) {
        // 500000000 ns gives ".500"; 1500000 ns is not whole milliseconds but is whole
        // microseconds, giving ".001500"; 1500 ns gives ".000001500".
        if (nanos % 1'000'000 == 0) n = std::snprintf(text, sizeof text, ".%03lld", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) n = std::snprintf(text, sizeof text, ".%06lld", nanos / 1'000);
        else n = std::snprintf(text, sizeof text, ".%09lld", nanos);
        out.append(text, size_t(n));
    }
    return out + "+00:00";
}

}  // namespace vusk::support
