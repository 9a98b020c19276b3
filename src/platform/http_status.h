#pragma once

#include <optional>
#include <string_view>

namespace vusk::platform {

// The standard reason phrase of an HTTP status code as registered with IANA ("Unauthorized" for
// 401), or none for a code without one. Servers may send any reason line, so texts shown to the
// user take the phrase from here rather than from the answer.
std::optional<std::string_view> reason_phrase(long status);

}  // namespace vusk::platform
