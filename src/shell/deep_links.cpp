/*
 * Picks the launch arguments that are links of the program's schemes, and packs the chosen links
 * into one JSON array for the pages.
 */
#include "shell/deep_links.h"

#include "shell/page_interface.h"

namespace vusk::shell {

std::vector<std::string> deep_link_arguments(std::span<const std::string_view> arguments,
                                             std::span<const std::string> schemes) {
    std::vector<std::string> links;
    for (std::string_view argument : arguments) {
        for (const auto& scheme : schemes) {
            // A match needs the scheme followed at once by a colon; it is case-sensitive, so for
            // scheme "zorvane" both "zorvane:x" and "zorvane:" match but "zorvanex:y" does not,
            // and the break keeps an argument from being added once per matching scheme.
            if (argument.size() > scheme.size() && argument.starts_with(scheme) && argument[scheme.size()] == ':') {
                links.emplace_back(argument);
                break;
            }
        }
    }
    return links;
}

std::string deep_link_payload(std::span<const std::string> links) {
    std::string payload = "[";
    for (size_t i = 0; i < links.size(); ++i) payload += (i ? "," : "") + json_quote(links[i]);
    return payload + "]";
}

}  // namespace vusk::shell
