#pragma once

#include <functional>
#include <string>

namespace vusk::shell {

// One call of a program command from a page, as the shell hands it to the command handler.
// Exactly one of resolve and reject is called, once, on the main thread. (Called on another thread,
// the shell's answer functions hand the answer to the main loop, where it goes out.)
struct CommandCall {
    std::string name;
    // The named arguments: the JSON text of the object the page passed ("{}" when none).
    std::string args_json;
    // Label of the calling window.
    std::string window_label;
    // Answer with a JSON value (as JSON text).
    std::function<void(std::string json)> resolve;
    // Reject with an error value (as JSON text); a program error is a JSON string.
    std::function<void(std::string json)> reject;
};

// Returns true when the handler answered the call, false when the name is not one of its commands.
using CommandHandler = std::function<bool(CommandCall&)>;

}  // namespace vusk::shell
