// Page messages as a page's script could post them, several to one input (cut at NUL bytes, which
// JSON.stringify never writes raw), dispatched the way the shell does: the shell's own commands
// against the real capability, the program's commands through the real command table over fakes
// of the platform. No message crashes or hangs; every call is answered at most once, and every
// answer is JSON the page can parse, with a text as the error of a rejected program command.
// A second program gets the same messages with extra argument keys, which must change no answer,
// and save_settings accepts exactly the records that the settings file reader accepts.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/commands.h"
#include "core/app.h"
#include "core/settings_store.h"
#include "fakes/fake_app.h"
#include "fakes/fake_audio_input.h"
#include "fakes/fake_shell.h"
#include "fuzz_input.h"
#include "shell/page_interface.h"
#include "shell/shell_commands.h"

using namespace vusk;

namespace {

const shell::Capability& capability() {
    static const shell::AppContext context = app::build_app_context({}, std::nullopt);
    return context.capability;
}

// The shell side of the shell's own commands, over fake windows.
class Host final : public shell::ShellCommandHost {
public:
    explicit Host(fakes::FakeShell& shell) : m_shell(shell) {}
    std::vector<std::string> window_labels() override { return {"main", "hud"}; }
    std::shared_ptr<shell::Window> window(std::string_view label) override { return m_shell.window(label); }
    void emit_event(std::string_view, std::string, std::string payload_json) override {
        fuzz::check(fuzz::is_page_json(payload_json), "an emitted payload is not JSON");
    }
    void add_listener(std::string_view, std::string_view, uint64_t) override {}
    void remove_listener(std::string_view, uint64_t) override {}
    std::expected<void, std::string> open_url(const std::string& url) override {
        fuzz::check(shell::check_opener_scope(capability(), url).has_value(), "opened a url outside the scope");
        return {};
    }

private:
    fakes::FakeShell& m_shell;
};

// A program over fakes whose configuration folder cannot be had, so that no call touches the
// disk; session threads are kept, never started.
struct Program {
    fakes::FakeShell shell;
    fakes::FakeCursor cursor;
    fakes::FakeAudioInput audio;
    fakes::NullKeyboardFactory keyboards;
    fakes::NullHttpClient http;
    fakes::NullShortcutService shortcuts;
    core::App app{shell, audio, keyboards, http, shortcuts, cursor};
    std::vector<std::function<void()>> threads;
    Host host{shell};

    Program() {
        shell.set_config_dir(std::unexpected(std::string("no configuration folder in the fuzzer")));
        shell::Monitor monitor;
        monitor.name = "X-1";
        monitor.width = monitor.work_width = 1920;
        monitor.height = 1080;
        monitor.work_height = 1048;
        shell.set_monitors(std::vector{monitor});
        app.start_thread = [this](std::function<void()> body) { threads.push_back(std::move(body)); };
    }
};

void check_reply(const std::string& reply) {
    fuzz::check(fuzz::is_page_json(reply), "a reply is not JSON");
    const auto parsed = nlohmann::json::parse(reply);
    fuzz::check(parsed.is_object() && parsed.contains("ok") && parsed["ok"].is_boolean(), "a reply without ok");
    fuzz::check(parsed.contains(parsed["ok"].get<bool>() ? "value" : "error"), "a reply without its value or error");
}

std::string dispatch(Program& program, const shell::Caller& caller, std::string_view message) {
    auto parsed = shell::parse_page_message(message);
    if (!parsed) return shell::encode_page_reply({false, shell::json_quote(parsed.error())});
    // Whatever bytes the message held, what passes on is JSON that a page can parse.
    fuzz::check(fuzz::is_page_json(parsed->args_json), "the arguments handed on are not JSON");
    if (parsed->command.starts_with("plugin:"))
        return shell::encode_page_reply(
            shell::handle_shell_command(capability(), caller, parsed->command, parsed->args_json, program.host));

    std::string reply;
    int answers = 0;
    shell::CommandCall call;
    call.name = parsed->command;
    call.args_json = parsed->args_json;
    call.window_label = caller.window_label;
    call.resolve = [&](std::string json) {
        ++answers;
        reply = shell::encode_page_reply({true, std::move(json)});
    };
    call.reject = [&](std::string json) {
        ++answers;
        const auto error = nlohmann::json::parse(json, nullptr, false);
        fuzz::check(error.is_string(), "a program command is rejected with something else than a text");
        reply = shell::encode_page_reply({false, std::move(json)});
    };
    const bool handled = app::invoke_handler(program.app, call);
    fuzz::check(answers <= 1, "a call was answered twice");
    if (!handled) {
        fuzz::check(answers == 0, "an unhandled call was answered");
        return shell::encode_page_reply({false, shell::json_quote("Command " + parsed->command + " not found")});
    }
    // A body may answer later from a thread of its own; then there is nothing to check here.
    return answers ? reply : R"({"ok":true,"value":null})";
}

// The message with two more argument keys, sorted before and after every other key, or nothing
// when its arguments are not an object.
std::optional<std::string> with_extra_keys(std::string_view message) {
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("args") || !parsed["args"].is_object())
        return std::nullopt;
    // Only a message already in the writer's own form is compared: rewriting another one could
    // change what it says (a repeated key, the spelling of a number).
    if (parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) != message) return std::nullopt;
    parsed["args"][""] = "extra";
    parsed["args"]["~extra"] = nlohmann::json::array({1, nlohmann::json::object({{"a", nullptr}})});
    return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A settings record is refused as an argument exactly when the file reader refuses it.
void check_settings_argument(std::string_view message, const std::string& reply) {
    // nlohmann takes a NUL for the end of its input; the loop below checks that such a message is
    // refused as a whole, never read as a record.
    if (message.find('\0') != std::string_view::npos) return;
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.value("cmd", nlohmann::json()) != "save_settings" ||
        !parsed.contains("args") || !parsed["args"].is_object() || !parsed["args"].contains("settings"))
        return;
    const std::string record =
        parsed["args"]["settings"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const bool file_reads = core::parse_settings_json(record).has_value();
    const auto answer = nlohmann::json::parse(reply);
    const bool refused = !answer["ok"].get<bool>() && answer["error"].is_string() &&
                         answer["error"].get<std::string>().starts_with("invalid args `settings`");
    fuzz::check(file_reads != refused, "save_settings and the settings file read a record differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the caller: either window, our own page or another origin.
    static const shell::Caller callers[] = {{"main", true}, {"hud", true}, {"main", false}, {"settings", true}};
    const shell::Caller& caller = callers[data[0] % 4];

    Program program, extended;
    for (std::string_view message : fuzz::split(fuzz::as_text(data + 1, size - 1), '\0', 16)) {
        const std::string reply = dispatch(program, caller, message);
        check_reply(reply);
        // JSON never holds a raw NUL (JSON.stringify writes \u0000): a message with one is refused
        // as a whole, however valid the text before or after it.
        if (message.find('\0') != std::string_view::npos)
            fuzz::check(reply == R"({"ok":false,"error":"invalid message: not a JSON object"})",
                        "a message holding a NUL was not refused");
        // The web view hands over messages as UTF-8 text: the comparisons below hold for those.
        if (!support::is_valid_utf8(message)) continue;
        check_settings_argument(message, reply);
        if (auto extra = with_extra_keys(message))
            fuzz::check(dispatch(extended, caller, *extra) == reply, "extra argument keys changed the answer");
        else
            dispatch(extended, caller, message);
    }
    return 0;
}
