#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/app_context.h"

namespace vusk::shell {

// Who is calling a shell command.
struct Caller {
    std::string window_label;
    bool own_origin = false;  // the page was served from the program's own origin
};

// Checks a page's call of a shell command ("plugin:module|command") against the capability.
// `provided` says whether this shell implements the command. Errors are the rejection texts:
// "Command {command} not allowed by ACL" and "Command {command} not found".
std::expected<void, std::string> check_shell_command(const Capability& capability, std::string_view command,
                                                     const Caller& caller, bool provided);

// Checks a URL against the link opener's scope; a URL with a blank or a control character is out of
// it. Error "Not allowed to open url {url}".
std::expected<void, std::string> check_opener_scope(const Capability& capability, std::string_view url);

}  // namespace vusk::shell
