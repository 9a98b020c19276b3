/*
 * Serves the pages' commands. A constant table maps each command name to its argument specs and a
 * body; invoke_handler looks up the call's name, reads each argument from the call's JSON by key
 * and runs the body. A body returns JSON text, which resolves the call, or an error text, which is
 * JSON-quoted and rejects it. inject_text_cmd is the only command that answers later: it runs on a
 * thread started through the app, and its answer is posted to the shell so that the main loop
 * delivers it. Most bodies delegate to core or voice functions and answer "null".
 */
#include "app/commands.h"

#include "app/shortcuts.h"

#include <system_error>
#include <utility>

#include "core/hotkeys.h"
#include "core/hud_placement.h"
#include "core/session_state.h"
#include "core/settings_store.h"
#include "support/json_reader.h"
#include "support/json_writer.h"
#include "voice/dictation_pipeline.h"
#include "voice/history_store.h"
#include "voice/realtime_relay.h"
#include "voice/recording_session.h"

namespace vusk::app {

namespace {

namespace json = support::json;

// The JSON text of a null result, the answer of every command that returns nothing.
constexpr std::string_view kNull = "null";

// The chord check that save_settings runs before it writes: the chord rules with the shortcut
// service's own parser.
core::HotkeyValidator chord_validator(core::App& app) {
    // The validator captures app by reference, so it must not outlive app. It gives
    // validate_hotkey the shortcut service's parser as the test for each chord form.
    return [&app](std::string_view chord) {
        return core::validate_hotkey(chord, [&app](std::string_view form) { return app.shortcuts.parse(form); });
    };
}

Answer get_settings(core::App& app, Args&) {
    auto settings = core::get_settings(app);
    if (!settings) return std::unexpected(settings.error());
    return core::settings_json(*settings);
}

Answer save_settings(core::App& app, Args& args) {
    // The table gives slot 0 the type Settings, and read_args decoded it before the body runs, so
    // the slot holds an AppSettings here.
    const auto& settings = std::get<core::AppSettings>(args[0]);
    if (auto saved = core::save_settings(app, settings, chord_validator(app)); !saved)
        return std::unexpected(saved.error());
    // The file stays written and the event sent; the HUD step is skipped on a registration error.
    if (auto registered = register_shortcuts(app); !registered) return std::unexpected(registered.error());
    // Visibility follows the settings passed in; the file is not reread.
    core::update_hud_visibility(app, settings);
    return std::string(kNull);
}

Answer get_hud_hotkey(core::App& app, Args&) { return core::hud_hotkeys_json(core::get_hud_hotkey(app)); }

Answer set_authenticated(core::App& app, Args& args) {
    // The flag is stored first so that the visibility update that follows sees the new value.
    app.state.AUTHENTICATED.exchange(std::get<bool>(args[0]));
    core::update_hud_visibility(app, core::load_settings_or_default(app));
    return std::string(kNull);
}

Answer set_hud_mode(core::App& app, Args& args) {
    // true selects the expanded HUD form, false the compact one.
    auto form = std::get<bool>(args[0]) ? core::HudForm::Expanded : core::HudForm::Compact;
    if (auto placed = core::position_hud(app, form); !placed) return std::unexpected(placed.error());
    return std::string(kNull);
}

Answer set_session_secret(core::App& app, Args& args) {
    // The text is moved out of its argument slot, and args is not read again after this.
    core::set_session_secret(app.state, std::move(std::get<std::string>(args[0])));
    return std::string(kNull);
}

Answer set_access_token(core::App& app, Args& args) {
    core::set_access_token(app.state, std::move(std::get<std::string>(args[0])));
    return std::string(kNull);
}

Answer history_list(core::App& app, Args&) { return voice::history_list(app); }

Answer history_clear(core::App& app, Args&) {
    voice::history_clear(app);
    return std::string(kNull);
}

// Typing takes as long as the text needs, and the program's own windows must keep reading their
// events meanwhile: a page of ours may be the window typed into, and it sees the characters of the
// spare key codes only if it reads each key map change while it holds. So the typing runs on a
// thread of its own and the call is answered when it is over.
void inject_text_cmd(core::App& app, Args& args, Responder respond) {
    // The lambda owns the moved text and a copy of the responder, because args is local to
    // invoke_handler and is gone by the time the thread runs. Only app is captured by reference,
    // so it must outlive the thread.
    auto type = [&app, text = std::move(std::get<std::string>(args[0])), respond] {
        auto typed = voice::inject_text(app, text);
        respond(typed ? Answer(std::string(kNull)) : Answer(std::unexpected(typed.error())));
    };
    try {
        app.start_thread(std::move(type));
    } catch (const std::system_error&) {
        // When no thread can be started, the call is still answered, once, with this error.
        respond(std::unexpected(std::string("keyboard init: cannot start a typing thread")));
    }
}

// The recording commands answer null or the session's error text.
template <std::expected<void, std::string> (*Body)(core::App&)>
Answer session_command(core::App& app, Args&) {
    // Body is a voice session function fixed at compile time for each table row; its error text
    // becomes the rejection.
    if (auto done = Body(app); !done) return std::unexpected(done.error());
    return std::string(kNull);
}

// The HUD page's realtime relay link, held here (voice/realtime_relay.h says why). Its events go
// to the page that opened it.
Answer realtime_open(core::App& app, Args& args) {
    // The slots follow the table's order (url, link, window), so args[1], the link, is passed
    // first and args[0], the url, second. args[2] is the caller's window label that read_args
    // filled.
    auto opened =
        voice::open_relay_link(app, std::move(std::get<std::string>(args[1])),
                               std::move(std::get<std::string>(args[0])), std::move(std::get<std::string>(args[2])));
    if (!opened) return std::unexpected(opened.error());
    return std::string(kNull);
}

Answer realtime_send(core::App& app, Args& args) {
    // The link id is only read, while the text is moved on.
    voice::send_relay_text(app, std::get<std::string>(args[0]), std::move(std::get<std::string>(args[1])));
    return std::string(kNull);
}

Answer realtime_close(core::App& app, Args& args) {
    voice::close_relay_link(app, std::get<std::string>(args[0]));
    return std::string(kNull);
}

// An ArgSpec with an empty key marks an unused slot; read_args skips it, and the slot stays
// std::monostate.
constexpr ArgSpec kNoArg{};

// The page commands. A command whose body is not built yet is simply absent, and the shell
// answers it as not found.
constexpr std::array kCommands{
    Command{"get_settings", {kNoArg, kNoArg}, get_settings},
    Command{"save_settings", {ArgSpec{"settings", ArgType::Settings}, kNoArg}, save_settings},
    Command{"get_hud_hotkey", {kNoArg, kNoArg}, get_hud_hotkey},
    Command{"history_list", {kNoArg, kNoArg}, history_list},
    Command{"history_clear", {kNoArg, kNoArg}, history_clear},
    Command{"inject_text_cmd", {ArgSpec{"text", ArgType::Text}, kNoArg}, nullptr, inject_text_cmd},
    Command{"set_hud_mode", {ArgSpec{"expanded", ArgType::Boolean}, kNoArg}, set_hud_mode},
    Command{"hud_start_recording", {kNoArg, kNoArg}, session_command<voice::hud_start_recording>},
    Command{"hud_stop_recording", {kNoArg, kNoArg}, session_command<voice::stop_recording>},
    Command{"cancel_recording", {kNoArg, kNoArg}, session_command<voice::cancel_recording>},
    Command{"start_conversation_capture", {kNoArg, kNoArg}, session_command<voice::start_conversation_capture>},
    Command{"set_authenticated", {ArgSpec{"authenticated", ArgType::Boolean}, kNoArg}, set_authenticated},
    Command{"set_session_secret", {ArgSpec{"secret", ArgType::Text}, kNoArg}, set_session_secret},
    Command{"set_access_token", {ArgSpec{"token", ArgType::Text}, kNoArg}, set_access_token},
    Command{"realtime_open",
            {ArgSpec{"url", ArgType::Text}, ArgSpec{"link", ArgType::Text}, ArgSpec{"window", ArgType::CallerWindow}},
            realtime_open},
    Command{"realtime_send", {ArgSpec{"link", ArgType::Text}, ArgSpec{"text", ArgType::Text}}, realtime_send},
    Command{"realtime_close", {ArgSpec{"link", ArgType::Text}, kNoArg}, realtime_close},
};

const Command* find_command(std::string_view name) {
    for (const auto& command : kCommands) {
        // Linear search over the small table; an unknown name gives null, which invoke_handler
        // reports as unhandled.
        if (command.name.size() == name.size() && command.name == name) return &command;
    }
    return nullptr;
}

std::expected<ArgValue, std::string> decode_arg(ArgType type, std::string_view text) {
    // wrap turns any decoded expected<T> into an ArgValue, or passes its error text on.
    auto wrap = [](auto decoded) -> std::expected<ArgValue, std::string> {
        if (!decoded) return std::unexpected(decoded.error());
        return ArgValue(std::move(*decoded));
    };
    switch (type) {
        case ArgType::Boolean:
            return wrap(json::decode_value<bool>(text, json::Source::Value));
        case ArgType::Text:
            return wrap(json::decode_value<std::string>(text, json::Source::Value));
        case ArgType::Settings:
            // Settings are decoded against the record description, with default_settings() given
            // as the starting value.
            return wrap(json::decode(text, core::kAppSettingsRecord, json::Source::Value, core::default_settings()));
        case ArgType::CallerWindow:
            // CallerWindow never comes from JSON, because read_args fills it without calling here;
            // reaching this case ends in the error below.
            break;
    }
    return std::unexpected("unknown argument type");
}

// Reads the command's arguments from the call, or the rejection text.
std::expected<Args, std::string> read_args(const Command& command, const shell::CommandCall& call) {
    const std::string& args_json = call.args_json;
    Args args;
    for (size_t i = 0; i < command.args.size(); ++i) {
        const auto& spec = command.args[i];
        if (spec.key.empty()) continue;
        if (spec.type == ArgType::CallerWindow) {
            // Taken from the call itself, whatever args_json holds.
            args[i] = call.window_label;
            continue;
        }
        // Three outcomes: an error rejects the call as invalid with its reason, an empty optional
        // means the key is absent and rejects it as missing, and otherwise the member's raw JSON
        // text is decoded.
        auto member = json::find_member(args_json, spec.key);
        if (!member) return std::unexpected(invalid_arg_text(command.name, spec.key, member.error()));
        if (!*member) return std::unexpected(missing_arg_text(command.name, spec.key));
        auto value = decode_arg(spec.type, **member);
        if (!value) return std::unexpected(invalid_arg_text(command.name, spec.key, value.error()));
        args[i] = std::move(*value);
    }
    return args;
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

std::string missing_arg_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

bool invoke_handler(core::App& app, shell::CommandCall& call) {
    const Command* command = find_command(call.name);
    if (!command) return false;
    auto args = read_args(*command, call);
    if (!args) {
        // An argument error rejects the call with the text quoted as a JSON string, and the body
        // never runs.
        call.reject(json::quote(args.error()));
        return true;
    }
    if (command->answer_later) {
        // resolve and reject are moved out of the call into the responder. The responder posts
        // them to the shell, so they run on the main loop whichever thread answers.
        command->answer_later(
            app, *args,
            [&app, resolve = std::move(call.resolve), reject = std::move(call.reject)](Answer answer) mutable {
                app.shell.post([resolve = std::move(resolve), reject = std::move(reject), answer = std::move(answer)] {
                    if (answer) {
                        resolve(*answer);
                    } else {
                        reject(json::quote(answer.error()));
                    }
                });
            });
        return true;
    }
    // Every other command runs on this thread and is answered before invoke_handler returns.
    auto answer = command->body(app, *args);
    if (answer) {
        call.resolve(std::move(*answer));
    } else {
        call.reject(json::quote(answer.error()));
    }
    // true tells the shell the call was handled, rejections included.
    return true;
}

}  // namespace vusk::app
