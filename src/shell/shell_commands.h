#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.h"
#include "shell/capability.h"
#include "shell/shell.h"

namespace vusk::shell {

// What the shell's own page commands act on; the GTK shell implements it, tests use a fake.
class ShellCommandHost {
public:
    virtual ~ShellCommandHost() = default;
    virtual std::vector<std::string> window_labels() = 0;
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    // `target` empty: every window.
    virtual void emit_event(std::string_view target, std::string event, std::string payload_json) = 0;
    // Listener ids are the page's own, unique within its window.
    virtual void add_listener(std::string_view window_label, std::string_view event, uint64_t id) = 0;
    virtual void remove_listener(std::string_view window_label, uint64_t id) = 0;
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

// The answer to a page: a JSON value, or an error value (JSON) for the promise's rejection.
struct PageReply {
    bool ok = false;
    std::string json;
};

// The commands this shell provides itself, by full name ("plugin:module|command").
bool shell_provides(std::string_view command);

// Checks and carries out one shell command. Never throws; malformed arguments are a rejection.
PageReply handle_shell_command(const Capability& capability, const Caller& caller, std::string_view command,
                               std::string_view args_json, ShellCommandHost& host);

// Splits a page's message {"cmd": "...", "args": {...}} into the command name and the JSON text of
// its arguments. The error is the rejection text for a malformed message.
struct PageMessage {
    std::string command;
    std::string args_json;
};
std::expected<PageMessage, std::string> parse_page_message(std::string_view message);

// The reply text the page interface expects: {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string encode_page_reply(const PageReply& reply);

}  // namespace vusk::shell
