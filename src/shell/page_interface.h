#pragma once

#include <string>
#include <string_view>

namespace vusk::shell {

// The script every page of ours gets at document start, before its own scripts: it defines
// window.__VUSK_SHELL__ (commands, app events, the window API) for a page in the given window and,
// when asked, the link opener's click handling. It talks to the native side through the script
// message handler named `handler_name`.
std::string page_interface_script(std::string_view window_label, std::string_view handler_name, bool open_links);

// The script that delivers one app event to a page's listeners. `payload_json` must be JSON.
std::string deliver_event_script(std::string_view event, std::string_view payload_json);

// Quotes a text as a JSON string.
std::string json_quote(std::string_view text);

}  // namespace vusk::shell
