/*
 * Drives app::invoke_handler with hand-built shell::CommandCall values against a fakes::FakeApp,
 * and records which of the resolve or reject callbacks fired and with what JSON text. The tests
 * check the command table and its exact name matching, argument errors, settings, session state,
 * the HUD window and a realtime link. They confirm both that handled calls answered and that
 * rejected ones left no side effects behind. The typing test builds its own core::App so it can
 * swap start_thread for a queue whose bodies it runs by hand, which shows that the answer arrives
 * only once that body has run.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <system_error>

#include "core/session_state.h"
#include "core/settings_store.h"
#include "fakes/fake_app.h"
#include "fakes/fake_keyboard.h"

namespace vusk {
namespace {

// Records how one dispatch ended: handled is what invoke_handler returned, and resolved or
// rejected holds the JSON handed to whichever callback fired; both stay empty when nothing
// answered.
struct Outcome {
    bool handled = false;
    std::optional<std::string> resolved;
    std::optional<std::string> rejected;
};

class Commands : public ::testing::Test {
protected:
    Outcome call(std::string name, std::string args_json = "{}", std::string window = "main") {
        Outcome out;
        shell::CommandCall c;
        c.name = std::move(name);
        c.args_json = std::move(args_json);
        c.window_label = std::move(window);
        c.resolve = [&](std::string json) {
            // Fails the test if a command answers twice, whether with two resolves, two rejects or
            // one of each.
            EXPECT_FALSE(out.resolved || out.rejected);
            out.resolved = std::move(json);
        };
        c.reject = [&](std::string json) {
            EXPECT_FALSE(out.resolved || out.rejected);
            out.rejected = std::move(json);
        };
        out.handled = app::invoke_handler(f.app, c);
        // A known name must have answered by the time invoke_handler returns, and an unknown one
        // must leave both answers empty.
        EXPECT_EQ(out.handled, out.resolved.has_value() || out.rejected.has_value());
        return out;
    }
    // Supplies the app state, config folder, emitted shell events and queued background jobs that
    // the tests inspect.
    fakes::FakeApp f;
};

// Handled only means answered: called with empty-object args, a command may reject and still
// count.
TEST_F(Commands, TableNamesAreUniqueAndMatchedExactly) {
    std::set<std::string_view> names;
    for (const auto& command : app::command_table()) {
        EXPECT_TRUE(names.insert(command.name).second) << command.name;
        EXPECT_GE(command.name.size(), 12u);
        EXPECT_LE(command.name.size(), 26u);
        EXPECT_TRUE(call(std::string(command.name)).handled) << command.name;
    }
    // Matching is exact, so a different case, a trailing space, a shortened prefix, the empty name
    // and a plugin-style name all go unhandled.
    for (const char* name : {"Get_settings", "get_settings ", "GET_SETTINGS", "get_setting", "", "plugin:window|show"})
        EXPECT_FALSE(call(name).handled) << name;
}

TEST_F(Commands, ArgumentErrorsRejectWithoutRunningTheBody) {
    struct Case {
        std::string name, args, rejection;
    };
    // Keys match case-sensitively, an array instead of an object reads as a missing key, and a
    // type error deep inside settings is reported against the top-level `settings` argument.
    const std::vector<Case> cases = {
        {"set_authenticated", R"({"authenticated":"true"})",
         R"("invalid args `authenticated` for command `set_authenticated`: invalid type: string \"true\", expected a boolean")"},
        {"set_authenticated", "{}", R"("command set_authenticated missing required key authenticated")"},
        {"set_authenticated", "[true]", R"("command set_authenticated missing required key authenticated")"},
        {"set_authenticated", R"({"Authenticated":true})",
         R"("command set_authenticated missing required key authenticated")"},
        {"set_access_token", R"({"token":null})",
         R"("invalid args `token` for command `set_access_token`: invalid type: null, expected a string")"},
        {"set_session_secret", R"({"secret":5})",
         R"("invalid args `secret` for command `set_session_secret`: invalid type: integer `5`, expected a string")"},
        {"save_settings", R"({"settings":["a","b","c",true,true,false,true,"w","k","x"]})",
         R"("invalid args `settings` for command `save_settings`: invalid length 10, expected fewer elements in array")"},
        {"save_settings", R"({"settings":"x"})",
         R"("invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected struct AppSettings")"},
        {"save_settings", R"({"settings":{"autoApply":1}})",
         R"("invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a boolean")"},
        {"save_settings", R"({})", R"("command save_settings missing required key settings")"},
    };
    for (const auto& c : cases) {
        auto out = call(c.name, c.args);
        EXPECT_TRUE(out.handled);
        EXPECT_EQ(out.rejected, c.rejection) << c.name << " " << c.args;
    }
    // No body ran: authentication is still false, the token and secret are unset, no settings file
    // exists and no event was emitted.
    EXPECT_FALSE(f.app.state.AUTHENTICATED.load());
    EXPECT_EQ(core::get_access_token(f.app.state), std::nullopt);
    EXPECT_EQ(core::get_session_secret(f.app.state), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(f.config_dir() / "settings.json"));
    EXPECT_TRUE(f.shell.events().empty());
}

TEST_F(Commands, SettingsCommandsAnswerJson) {
    // With no settings file, get_settings answers the defaults exactly as core::settings_json
    // serializes them.
    EXPECT_EQ(call("get_settings").resolved, core::settings_json(core::default_settings()));

    // Unknown keys at both levels ("extra" and "x") are ignored, and a single-space hotkey is
    // accepted as given.
    auto saved = call("save_settings", R"({"extra":[1,{}],"settings":{"pushToTalkHotkey":" ","x":{"y":1},)"
                                       R"("handsFreeEnabled":false}})");
    EXPECT_EQ(saved.resolved, "null");
    ASSERT_EQ(f.shell.events().size(), 1u);
    // The event carries only the three hotkey fields; handsFreeHotkey comes from the defaults
    // because the save did not name it.
    EXPECT_EQ(f.shell.events()[0].payload_json,
              R"({"handsFreeEnabled":false,"handsFreeHotkey":"Ctrl+Alt+F","pushToTalkHotkey":" "})");
    // get_hud_hotkey answers the default push-to-talk hotkey rather than the saved blank one,
    // while handsFreeEnabled follows the save.
    EXPECT_EQ(call("get_hud_hotkey").resolved,
              R"({"pushToTalkHotkey":"Ctrl+Shift+Period","handsFreeHotkey":"Ctrl+Alt+F","handsFreeEnabled":false})");

    // The positional form of the argument works as in the file.
    EXPECT_EQ(call("save_settings", R"({"settings":["http://b"]})").resolved, "null");
    EXPECT_EQ(core::get_settings(f.app)->apiBaseUrl, "http://b");

    // A body error is the rejection, as a JSON string.
    std::ofstream(f.config_dir() / "settings.json") << R"({"autoApply":"a\"b"})";
    // The body's error text is sent as a JSON string, so the quote and backslash already escaped
    // in the file's message get escaped a second time.
    EXPECT_EQ(call("get_settings").rejected,
              R"("parse settings: invalid type: string \"a\\\"b\", expected a boolean at line 1 column 19")");
}

TEST_F(Commands, ARealtimeLinkReportsToTheWindowThatOpenedItAlone) {
    // The caller's window comes from the call; a "window" the page passes changes nothing.
    auto opened = call("realtime_open", R"({"url":"ws://127.0.0.1:1/realtime","link":"7","window":"main"})", "hud");
    EXPECT_EQ(opened.resolved, "null");
    // realtime_open answers at once and queues its work on f.background; the link does nothing
    // until the test runs that job.
    ASSERT_EQ(f.background.size(), 1u);
    f.background[0]();  // no connections in this app: the link fails at once
    std::vector<std::string> link_events;
    for (const auto& event : f.shell.events()) {
        if (event.name != "realtime_link") continue;
        // Each link event must target "hud", the window_label of the call, and not the "main" the
        // page put in its arguments.
        EXPECT_EQ(event.target, "hud") << event.payload_json;
        link_events.push_back(event.payload_json);
    }
    // The failing link sends an error and then a close, both tagged with the page's link id "7".
    EXPECT_EQ(link_events,
              (std::vector<std::string>{R"({"link":"7","type":"error","message":"relay: no connections here"})",
                                        R"({"link":"7","type":"close"})"}));
}

TEST_F(Commands, SessionState) {
    // Extra keys are ignored here as well.
    EXPECT_EQ(call("set_authenticated", R"({"authenticated":true,"ignored":"x"})").resolved, "null");
    EXPECT_TRUE(f.app.state.AUTHENTICATED.load());
    call("set_authenticated", R"({"authenticated":false})");
    EXPECT_FALSE(f.app.state.AUTHENTICATED.load());

    call("set_access_token", R"({"token":"abc"})");
    EXPECT_EQ(core::get_access_token(f.app.state), "abc");
    // A whitespace-only token is stored verbatim; only the empty string clears the token to none.
    call("set_access_token", R"({"token":"  "})");
    EXPECT_EQ(core::get_access_token(f.app.state), "  ");
    call("set_access_token", R"({"token":""})");
    EXPECT_EQ(core::get_access_token(f.app.state), std::nullopt);

    call("set_session_secret", R"({"secret":"user-1"})");
    EXPECT_EQ(core::get_session_secret(f.app.state), "user-1");
    // An empty secret is kept as an empty string, unlike an empty token.
    EXPECT_EQ(call("set_session_secret", R"({"secret":""})").resolved, "null");
    EXPECT_EQ(core::get_session_secret(f.app.state), std::optional<std::string>(""));
}

TEST_F(Commands, HudFollowsSignInOverlayAndMode) {
    auto hud = f.hud();
    // Without any monitor, set_hud_mode rejects with this message.
    EXPECT_EQ(call("set_hud_mode", R"({"expanded":true})").rejected, R"("No monitor found")");

    shell::Monitor monitor;
    monitor.name = "m";
    monitor.width = monitor.work_width = 1000;
    monitor.height = monitor.work_height = 800;
    f.shell.set_monitors(std::vector<shell::Monitor>{monitor});
    EXPECT_EQ(call("set_hud_mode", R"({"expanded":true})").resolved, "null");
    EXPECT_EQ(hud->size(), (std::pair<uint32_t, uint32_t>{450, 450}));

    // Signing in shows the HUD at 80 by 32, replacing the expanded 450 by 450 size.
    call("set_authenticated", R"({"authenticated":true})");
    EXPECT_TRUE(hud->visible());
    EXPECT_EQ(hud->size(), (std::pair<uint32_t, uint32_t>{80, 32}));

    EXPECT_EQ(call("save_settings", R"({"settings":{"overlayEnabled":false}})").resolved, "null");
    EXPECT_FALSE(hud->visible());
    // An empty settings object shows the HUD again, so keys left out of a save take their defaults
    // instead of keeping the earlier values.
    call("save_settings", R"({"settings":{}})");
    EXPECT_TRUE(hud->visible());

    // Signing out hides the HUD whatever the overlay setting says.
    call("set_authenticated", R"({"authenticated":false})");
    EXPECT_FALSE(hud->visible());
}

// Typing goes on after the dispatch has returned, on a thread of its own, and the call is answered
// when it is over, through the main loop.
TEST(TypingCommand, TypesOnAThreadOfItsOwnAndAnswersWhenDone) {
    fakes::FakeApp f;
    fakes::FakeKeyboardFactory keyboards;
    core::App app{f.shell, f.audio, keyboards, f.http, f.shortcuts, f.cursor};
    std::vector<std::function<void()>> threads;
    // Bodies are queued rather than started, so nothing is typed until the test calls them.
    app.start_thread = [&](std::function<void()> body) { threads.push_back(std::move(body)); };

    std::vector<std::string> answers;
    auto call = [&](std::string args) {
        shell::CommandCall c;
        c.name = "inject_text_cmd";
        c.args_json = std::move(args);
        c.resolve = [&](std::string json) { answers.push_back("resolved " + json); };
        c.reject = [&](std::string json) { answers.push_back("rejected " + json); };
        EXPECT_TRUE(app::invoke_handler(app, c));
    };

    call(R"({"text":"hallo wörld"})");
    // The dispatch returned true yet neither answered nor typed anything.
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(keyboards.typed().empty());
    ASSERT_EQ(threads.size(), 1u);
    threads[0]();
    EXPECT_EQ(keyboards.typed(), std::vector<std::string>{"hallo wörld"});
    EXPECT_EQ(answers, std::vector<std::string>{"resolved null"});

    // The fake fails the next typing attempt, and the rejection prefixes its message with
    // "keyboard inject: ".
    keyboards.set_type_error("bad keysym");
    call(R"({"text":"x"})");
    threads[1]();
    EXPECT_EQ(answers.back(), R"(rejected "keyboard inject: bad keysym")");

    // An argument error still rejects at once, with no thread.
    call("{}");
    // The thread count stays at 2, so argument checking happens before any thread is requested.
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_EQ(answers.back(), R"(rejected "command inject_text_cmd missing required key text")");

    // A start_thread that throws std::system_error is turned into a rejection instead of escaping
    // invoke_handler.
    app.start_thread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    call(R"({"text":"x"})");
    EXPECT_EQ(answers.back(), R"(rejected "keyboard init: cannot start a typing thread")");
}

}  // namespace
}  // namespace vusk
