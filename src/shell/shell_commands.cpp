/*
 * Serves the commands the shell provides to pages itself. parse_page_message takes a page's
 * message apart into a command name and the raw JSON text of its arguments. handle_shell_command
 * checks the caller's capability, requires the arguments to be an object, then dispatches by
 * prefix to the window, event or opener handling. Each path returns a PageReply holding either a
 * JSON value or a quoted error text, and encode_page_reply wraps it into the {ok, value | error}
 * object that the page's bridge script parses.
 */
#include "shell/shell_commands.h"

#include <array>
#include <optional>

#include "shell/page_interface.h"
#include "support/json_reader.h"

namespace vusk::shell {

namespace {

namespace json = support::json;

// Messages and arguments are never turned into a tree: values are read by key from the text, and
// what is handed on (an event's payload, a command's arguments) is the page's own JSON text. A
// hostile message can therefore be as deep or as odd as it likes in keys nobody reads.

constexpr std::array<std::string_view, 10> provided_commands = {
    "plugin:event|emit",     "plugin:event|emit_to",   "plugin:event|listen",         "plugin:event|unlisten",
    "plugin:window|get_all_windows", "plugin:window|is_visible", "plugin:window|show", "plugin:window|hide",
    "plugin:window|set_focus", "plugin:opener|open_url"};

// The text is passed on as is, so callers must hand in valid JSON such as "null" or "true".
PageReply ok(std::string json_text) { return {true, std::move(json_text)}; }
// The error is quoted, so the error field is always a JSON string.
PageReply fail(std::string_view text) { return {false, json_quote(text)}; }

// A whole JSON text whose value is an object (its syntax checked in full, in one pass).
bool is_json_object(std::string_view text) {
    // Leading whitespace is skipped so only an opening brace counts; "[1]", "42" and an empty or
    // blank text are rejected.
    const auto first = text.find_first_not_of(" \t\n\r");
    return first != text.npos && text[first] == '{' && json::find_member(text, "").has_value();
}

// The text of `key` in an object already known to be valid JSON; nullopt when absent.
std::optional<std::string_view> member(std::string_view args, std::string_view key) {
    auto found = json::find_member(args, key);
    // A failed lookup and an absent key both come out as nullopt.
    return found ? *found : std::nullopt;
}

template <class V>
std::expected<V, std::string> typed_arg(std::string_view args, const char* key, std::string_view command,
                                        std::string_view expected) {
    auto text = member(args, key);
    if (!text) return std::unexpected("command " + std::string(command) + " missing required key " + key);
    auto value = json::decode_value<V>(*text, json::Source::Value);
    if (!value)
        return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                               "`: expected " + std::string(expected));
    return value;
}

std::expected<std::string, std::string> string_arg(std::string_view args, const char* key, std::string_view command) {
    return typed_arg<std::string>(args, key, command, "a string");
}

PageReply window_command(std::string_view command, std::string_view args, ShellCommandHost& host) {
    if (command == "plugin:window|get_all_windows") {
        std::string labels = "[";
        // A comma goes before every label but the first, since the text holds more than "[" only
        // after one is added; labels main and tray give ["main","tray"].
        for (const auto& label : host.window_labels()) labels += (labels.size() > 1 ? "," : "") + json_quote(label);
        return ok(labels + "]");
    }
    // Every window command except get_all_windows names its window by label.
    auto label = string_arg(args, "label", command);
    if (!label) return fail(label.error());
    auto window = host.window(*label);
    if (!window) return fail("window not found");
    if (command == "plugin:window|is_visible") {
        auto visible = window->is_visible();
        return visible ? ok(*visible ? "true" : "false") : fail(visible.error());
    }
    std::expected<void, std::string> done;
    if (command == "plugin:window|show") done = window->show();
    else if (command == "plugin:window|hide") done = window->hide();
    else done = window->set_focus();
    return done ? ok("null") : fail(done.error());
}

PageReply event_command(std::string_view command, std::string_view args, const Caller& caller, ShellCommandHost& host) {
    // Every event command needs an event string, unlisten included.
    auto event = string_arg(args, "event", command);
    if (!event) return fail(event.error());
    if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
        // These keys match the bridge script: listen sends its id as handler, unlisten as eventId.
        const char* key = command == "plugin:event|listen" ? "handler" : "eventId";
        auto id = typed_arg<uint64_t>(args, key, command, "an integer");
        if (!id)
            return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                        "`: expected an integer");
        if (command == "plugin:event|listen") {
            host.add_listener(caller.window_label, *event, *id);
            // The reply echoes the id the page chose.
            return ok(std::to_string(*id));
        }
        host.remove_listener(caller.window_label, *id);
        return ok("null");
    }
    // The payload stays the page's own JSON text, and is "null" when the key is absent.
    std::string payload(member(args, "payload").value_or("null"));
    if (command == "plugin:event|emit_to") {
        auto target = string_arg(args, "target", command);
        if (!target) return fail(target.error());
        host.emit_event(*target, *event, std::move(payload));
    } else {
        host.emit_event("", *event, std::move(payload));
    }
    return ok("null");
}

}  // namespace

bool shell_provides(std::string_view command) {
    for (auto provided : provided_commands)
        if (provided == command) return true;
    return false;
}

PageReply handle_shell_command(const Capability& capability, const Caller& caller, std::string_view command,
                               std::string_view args_json, ShellCommandHost& host) {
    // Permission is checked before the arguments are looked at, so a refused command fails the
    // same way whatever it carries.
    if (auto allowed = check_shell_command(capability, command, caller, shell_provides(command)); !allowed)
        return fail(allowed.error());
    if (!is_json_object(args_json)) return fail("invalid args for command " + std::string(command));

    // A command that passed the check and has neither prefix is handled below as open_url.
    if (command.starts_with("plugin:window|")) return window_command(command, args_json, host);
    if (command.starts_with("plugin:event|")) return event_command(command, args_json, caller, host);
    // plugin:opener|open_url
    auto url = string_arg(args_json, "url", command);
    if (!url) return fail(url.error());
    // The URL must also fall within the opener scope of the capability before the host opens it.
    if (auto in_scope = check_opener_scope(capability, *url); !in_scope) return fail(in_scope.error());
    auto opened = host.open_url(*url);
    return opened ? ok("null") : fail(opened.error());
}

std::expected<PageMessage, std::string> parse_page_message(std::string_view message) {
    if (!is_json_object(message)) return std::unexpected("invalid message: not a JSON object");
    auto cmd_text = member(message, "cmd");
    if (!cmd_text) return std::unexpected("invalid message: no command name");
    auto cmd = json::decode_value<std::string>(*cmd_text, json::Source::Value);
    if (!cmd) return std::unexpected("invalid message: no command name");
    std::string args = "{}";
    // A missing or null args becomes "{}" so the object check in handle_shell_command passes. Any
    // other non-object value is kept and is refused there.
    if (auto text = member(message, "args"); text && *text != "null") args = *text;
    return PageMessage{std::move(*cmd), std::move(args)};
}

std::string encode_page_reply(const PageReply& reply) {
    // fail("window not found") is encoded as {"ok":false,"error":"window not found"}, and
    // ok("null") as {"ok":true,"value":null}.
    return std::string(reply.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + reply.json + "}";
}

}  // namespace vusk::shell
