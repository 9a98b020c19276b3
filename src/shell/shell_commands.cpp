#include "shell/shell_commands.h"

#include <nlohmann/json.hpp>

#include <array>

#include "shell/page_interface.h"

namespace vusk::shell {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 10> provided_commands = {
    "plugin:event|emit",     "plugin:event|emit_to",   "plugin:event|listen",         "plugin:event|unlisten",
    "plugin:window|get_all_windows", "plugin:window|is_visible", "plugin:window|show", "plugin:window|hide",
    "plugin:window|set_focus", "plugin:opener|open_url"};

PageReply ok(json value) { return {true, value.dump(-1, ' ', false, json::error_handler_t::replace)}; }
PageReply fail(std::string_view text) { return {false, json_quote(text)}; }

std::expected<std::string, std::string> string_arg(const json& args, const char* key, std::string_view command) {
    auto it = args.find(key);
    if (it == args.end()) return std::unexpected("command " + std::string(command) + " missing required key " + key);
    if (!it->is_string()) return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                                                 std::string(command) + "`: expected a string");
    return it->get<std::string>();
}

PageReply window_command(std::string_view command, const json& args, ShellCommandHost& host) {
    if (command == "plugin:window|get_all_windows") return ok(host.window_labels());
    auto label = string_arg(args, "label", command);
    if (!label) return fail(label.error());
    auto window = host.window(*label);
    if (!window) return fail("window not found");
    if (command == "plugin:window|is_visible") {
        auto visible = window->is_visible();
        return visible ? ok(*visible) : fail(visible.error());
    }
    std::expected<void, std::string> done;
    if (command == "plugin:window|show") done = window->show();
    else if (command == "plugin:window|hide") done = window->hide();
    else done = window->set_focus();
    return done ? ok(nullptr) : fail(done.error());
}

PageReply event_command(std::string_view command, const json& args, const Caller& caller, ShellCommandHost& host) {
    auto event = string_arg(args, "event", command);
    if (!event) return fail(event.error());
    if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
        const char* key = command == "plugin:event|listen" ? "handler" : "eventId";
        auto it = args.find(key);
        if (it == args.end() || !it->is_number_unsigned())
            return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                        "`: expected an integer");
        const auto id = it->get<uint64_t>();
        if (command == "plugin:event|listen") {
            host.add_listener(caller.window_label, *event, id);
            return ok(id);
        }
        host.remove_listener(caller.window_label, id);
        return ok(nullptr);
    }
    std::string payload = "null";
    if (auto it = args.find("payload"); it != args.end()) payload = it->dump(-1, ' ', false, json::error_handler_t::replace);
    if (command == "plugin:event|emit_to") {
        auto target = string_arg(args, "target", command);
        if (!target) return fail(target.error());
        host.emit_event(*target, *event, std::move(payload));
    } else {
        host.emit_event("", *event, std::move(payload));
    }
    return ok(nullptr);
}

}  // namespace

bool shell_provides(std::string_view command) {
    for (auto provided : provided_commands)
        if (provided == command) return true;
    return false;
}

PageReply handle_shell_command(const Capability& capability, const Caller& caller, std::string_view command,
                               std::string_view args_json, ShellCommandHost& host) {
    if (auto allowed = check_shell_command(capability, command, caller, shell_provides(command)); !allowed)
        return fail(allowed.error());
    json args = json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) return fail("invalid args for command " + std::string(command));

    if (command.starts_with("plugin:window|")) return window_command(command, args, host);
    if (command.starts_with("plugin:event|")) return event_command(command, args, caller, host);
    // plugin:opener|open_url
    auto url = string_arg(args, "url", command);
    if (!url) return fail(url.error());
    if (auto in_scope = check_opener_scope(capability, *url); !in_scope) return fail(in_scope.error());
    auto opened = host.open_url(*url);
    return opened ? ok(nullptr) : fail(opened.error());
}

std::expected<PageMessage, std::string> parse_page_message(std::string_view message) {
    json parsed = json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected("invalid message: not a JSON object");
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string()) return std::unexpected("invalid message: no command name");
    std::string args = "{}";
    if (auto it = parsed.find("args"); it != parsed.end() && !it->is_null())
        args = it->dump(-1, ' ', false, json::error_handler_t::replace);
    return PageMessage{cmd->get<std::string>(), std::move(args)};
}

std::string encode_page_reply(const PageReply& reply) {
    return std::string(reply.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + reply.json + "}";
}

}  // namespace vusk::shell
