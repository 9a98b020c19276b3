#pragma once

// Deep links: which arguments of a launch are links of the program's schemes, and the payload of
// the app event that hands them to the pages. Pure; safe from any thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vusk::shell {

// The arguments that are links of one of `schemes` ("zorvane:..."), in their order. `arguments`
// holds the launch's arguments without the program's own name.
std::vector<std::string> deep_link_arguments(std::span<const std::string_view> arguments,
                                             std::span<const std::string> schemes);

// The event's payload: a JSON array of the link texts, ill-formed UTF-8 replaced by U+FFFD.
std::string deep_link_payload(std::span<const std::string> links);

}  // namespace vusk::shell
