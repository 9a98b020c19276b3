#pragma once

// Unicode case mapping. Pure; safe from any thread.

#include <string>
#include <string_view>

namespace vusk::support {

// `text` with the full Unicode default lower-casing (the root locale's, whatever the process
// locale is), where one character may become several: "İ" gives "i" and a combining dot above.
// Ill-formed UTF-8 reads as U+FFFD; the result is always valid UTF-8.
std::string lowercase_unicode(std::string_view text);

}  // namespace vusk::support
