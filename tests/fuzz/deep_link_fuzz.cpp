// The arguments of a launch, cut at NUL bytes, as a link from a web page could make them: the
// links found are exactly the arguments of the scheme, and the payload and the script that carry
// them to the pages hold each one as one JSON string, whatever bytes it has.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "shell/deep_links.h"
#include "shell/page_interface.h"

using namespace vusk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string_view> arguments = fuzz::split(fuzz::as_text(data, size), '\0', 64);
    const std::vector<std::string> schemes{"zorvane"};
    const std::vector<std::string> links = shell::deep_link_arguments(arguments, schemes);

    size_t next = 0;
    for (std::string_view argument : arguments) {
        if (argument.starts_with("zorvane:")) {
            fuzz::check(next < links.size() && links[next] == argument, "a link argument is missing or out of order");
            ++next;
        }
    }
    fuzz::check(next == links.size(), "an argument that is not a link was taken");

    const std::string payload = shell::deep_link_payload(links);
    fuzz::check(fuzz::is_page_json(payload), "payload is not JSON");
    const auto parsed = nlohmann::json::parse(payload);
    fuzz::check(parsed.is_array() && parsed.size() == links.size(), "payload is not an array of the links");
    for (size_t i = 0; i < links.size(); ++i) {
        fuzz::check(parsed[i].is_string(), "a link is not a JSON string");
        if (support::is_valid_utf8(links[i]))
            fuzz::check(parsed[i].get<std::string>() == links[i], "a well-formed link changed on its way");
    }

    // The script runs in the page; a raw line break or control byte in it would let a link end
    // the statement.
    const std::string script = shell::deliver_event_script("deep-link://new-url", payload);
    for (char c : script) fuzz::check(static_cast<unsigned char>(c) >= 0x20, "raw control byte in the script");
    fuzz::check(script.ends_with(", " + payload + ");"), "the payload is not the script's last argument");
    return 0;
}
