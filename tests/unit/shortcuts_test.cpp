/*
 * Tests for global shortcuts. register_shortcuts reads the settings, clears every registration and
 * registers the wake, push-to-talk and hands-free rows in that order. handle_shortcut turns a
 * press or release into recording calls and HUD actions. The settings read and the recording
 * functions are defined in this file: each appends to g_calls and answers from the globals that
 * SetUp resets. FakeShortcutService records registrations and delivers presses and releases to the
 * handler.
 */
#include "app/shortcuts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shortcut_settings.h"
#include "fakes/fake_app.h"
#include "fakes/fake_audio_input.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_shortcut_service.h"
#include "voice/recording_session.h"

using vusk::core::App;
using vusk::core::AppSettings;
using vusk::fakes::FakeShortcutService;
using vusk::platform::ShortcutState;

namespace {

// What the handler under test asked of the recording sessions and the settings, in order.
std::vector<std::string> g_calls;
// The record that shortcut_settings returns; tests change its fields between presses.
AppSettings g_settings;
// What the recording sessions answer: a start's result, and whether a hands-free toggle started one.
std::expected<void, std::string> g_start_result;
// What toggle_hands_free answers; true means the toggle started a session.
bool g_toggle_started = false;

}  // namespace

// Link-time stand-ins for the settings store and the recording sessions.
namespace vusk::app {
core::AppSettings shortcut_settings(core::App&) {
    g_calls.push_back("settings");
    return g_settings;
}
}  // namespace vusk::app

namespace vusk::voice {
// Answers g_start_result, so a test decides whether a start succeeds.
std::expected<void, std::string> start_recording(core::App&, std::string_view mode) {
    g_calls.push_back("start " + std::string(mode));
    return g_start_result;
}
std::expected<void, std::string> stop_recording(core::App&) {
    g_calls.push_back("stop");
    return {};
}
bool toggle_hands_free(core::App&) {
    g_calls.push_back("toggle");
    return g_toggle_started;
}
// Records the source, such as "hotkey" for the wake row.
void emit_wake(core::App&, std::string_view source) { g_calls.push_back("wake " + std::string(source)); }
}  // namespace vusk::voice

namespace {

class Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_settings = AppSettings{};
        // Starts fail by default, so a press does not focus the HUD unless a test allows it.
        g_start_result = std::unexpected("recording is already active");
        g_toggle_started = false;
        // Every press is ignored while signed out, so the fixture signs in first.
        app.state.AUTHENTICATED = true;
    }

    // Registers and answers the error text, or "" on success; the settings read is not kept in g_calls.
    std::string register_all() {
        auto result = vusk::app::register_shortcuts(app);
        // Clears g_calls because registering reads the settings.
        g_calls.clear();
        return result ? "" : result.error();
    }

    vusk::fakes::FakeShell shell;
    vusk::fakes::FakeAudioInput audio;
    vusk::fakes::NullKeyboardFactory keyboards;
    vusk::fakes::NullHttpClient http;
    FakeShortcutService shortcuts;
    vusk::fakes::FakeCursor cursor;
    // App takes the fixture members declared above it, and declaration order guarantees they are
    // built before it.
    App app{shell, audio, keyboards, http, shortcuts, cursor};
};

TEST_F(Shortcuts, RegistersTheThreeRowsInTableOrderAfterRemovingEverything) {
    EXPECT_EQ(register_all(), "");
    // Chords are normalised before registering, for example "Ctrl+Alt+A" becomes "ctrl+alt+KeyA".
    EXPECT_EQ(shortcuts.calls(), (std::vector<std::string>{"unregister_all", "register ctrl+alt+KeyA",
                                                           "register ctrl+shift+Period", "register ctrl+alt+KeyF"}));
}

TEST_F(Shortcuts, AChordEqualToAnEarlierRowActsAsThatRow) {
    g_settings.wakeHotkey = "Ctrl+Shift+Period";
    // Both chords normalise to ctrl+shift+Period despite the spacing, the modifier order and the
    // "." key. The later row is not registered. The press runs the wake row: it emits wake, starts
    // in wake-hotkey mode and stops on release.
    g_settings.pushToTalkHotkey = "shift + Control + .";
    EXPECT_EQ(register_all(), "");
    EXPECT_EQ(shortcuts.registered(), (std::vector<std::string>{"ctrl+shift+Period", "ctrl+alt+KeyF"}));

    ASSERT_TRUE(shortcuts.press("ctrl+shift+Period"));
    ASSERT_TRUE(shortcuts.release("ctrl+shift+Period"));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"wake hotkey", "start wake-hotkey", "stop"}));
}

TEST_F(Shortcuts, RetriesOnceWhenTheChordIsAlreadyRegistered) {
    // The last argument is how many attempts fail. After one "already registered" failure, the
    // chord is unregistered and registered again.
    shortcuts.fail_registration("ctrl+shift+Period", "hotkey ctrl+shift+Period is already registered", 1);
    EXPECT_EQ(register_all(), "");
    EXPECT_EQ(shortcuts.calls(), (std::vector<std::string>{"unregister_all", "register ctrl+alt+KeyA",
                                                           "register ctrl+shift+Period", "unregister ctrl+shift+Period",
                                                           "register ctrl+shift+Period", "register ctrl+alt+KeyF"}));
    EXPECT_EQ(shortcuts.registered().size(), 3u);
}

TEST_F(Shortcuts, AChordStillHeldElsewhereIsAWarningNotAnError) {
    // After two failures the row is skipped: a warning goes to stderr, no error is returned and
    // the other rows still register.
    shortcuts.fail_registration("ctrl+shift+Period", "hotkey ctrl+shift+Period is already registered", 2);
    testing::internal::CaptureStderr();
    const std::string error = register_all();
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "");
    EXPECT_EQ(warning,
              "Warning: Push-to-talk shortcut (ctrl+shift+Period) still already registered after retry. It may be in "
              "use by another application.\n");
    EXPECT_EQ(shortcuts.registered(), (std::vector<std::string>{"ctrl+alt+KeyA", "ctrl+alt+KeyF"}));
}

TEST_F(Shortcuts, FailingRowsAreJoinedAndDoNotStopTheOthers) {
    g_settings.wakeHotkey = " Ctrl+Shift ";
    g_settings.pushToTalkHotkey = "Ctrl+Return";
    shortcuts.fail_registration("ctrl+alt+KeyF", "no key code for KeyF");
    // Errors are joined with "; " in row order. The chord in parentheses shows how far normalising
    // got: trimmed but raw for a modifier-only chord, lower-case modifiers for an unknown key,
    // fully normalised for a registration failure.
    EXPECT_EQ(register_all(),
              "Wake shortcut (Ctrl+Shift): hotkey must include one non-modifier key (not only modifiers); "
              "Push-to-talk shortcut (ctrl+Return): Couldn't recognize \"Return\" as a valid key; "
              "Hands-free shortcut (ctrl+alt+KeyF): no key code for KeyF");

    g_settings = AppSettings{};
    g_settings.handsFreeHotkey = "Ctrl+A+B";
    // Two non-modifier keys are refused before registering, and the other two rows still register.
    EXPECT_EQ(register_all(),
              "Hands-free shortcut (Ctrl+A+B): only one non-modifier key is allowed in a global shortcut");
    EXPECT_EQ(shortcuts.registered(), (std::vector<std::string>{"ctrl+alt+KeyA", "ctrl+shift+Period"}));
}

TEST_F(Shortcuts, PushToTalkRecordsWhileHeldAndShowsTheHud) {
    ASSERT_EQ(register_all(), "");
    g_start_result = {};
    shortcuts.press("ctrl+shift+Period");
    // A started push-to-talk session shows and focuses the HUD on press; the release stops the
    // recording.
    EXPECT_EQ(shell.fake_window("hud")->calls(), (std::vector<std::string>{"show", "focus"}));
    shortcuts.release("ctrl+shift+Period");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"start push-to-talk", "stop"}));
}

TEST_F(Shortcuts, HandsFreeTogglesOnPressOnlyWhileEnabled) {
    ASSERT_EQ(register_all(), "");
    shortcuts.press("ctrl+alt+KeyF");
    shortcuts.release("ctrl+alt+KeyF");
    // Hands-free reads the settings on each press and toggles only when enabled; the release does
    // nothing.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"settings", "toggle"}));

    g_calls.clear();
    g_settings.handsFreeEnabled = false;
    shell.fake_window("hud")->clear_calls();
    shortcuts.press("ctrl+alt+KeyF");
    shortcuts.release("ctrl+alt+KeyF");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"settings"}));
    // While hands-free is disabled, the press still shows the HUD but does not focus it.
    EXPECT_EQ(shell.fake_window("hud")->calls(), (std::vector<std::string>{"show"}));
}

TEST_F(Shortcuts, OnlyAPressThatStartsASessionGivesTheHudTheKeyboard) {
    struct Case {
        const char* what;
        const char* id;
        bool starts;      // start_recording succeeds, or the hands-free toggle starts a session
        bool hands_free;  // handsFreeEnabled
        std::vector<std::string> hud_calls;
    };
    const std::vector<std::string> shown{"show"}, focused{"show", "focus"};
    const Case cases[] = {
        {"push-to-talk started", "push-to-talk", true, true, focused},
        {"push-to-talk refused", "push-to-talk", false, true, shown},
        {"wake started", "wake-hotkey", true, true, focused},
        {"wake refused", "wake-hotkey", false, true, shown},
        {"hands-free started", "hands-free", true, true, focused},
        {"hands-free stopped the running session", "hands-free", false, true, shown},
        {"hands-free off", "hands-free", true, false, shown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_start_result = c.starts ? std::expected<void, std::string>{} : std::unexpected("recording is already active");
        g_toggle_started = c.starts;
        g_settings.handsFreeEnabled = c.hands_free;
        shell.fake_window("hud")->clear_calls();
        // The handler is called directly, with the row ids as shortcut ids.
        vusk::app::handle_shortcut(c.id, app, ShortcutState::Pressed);
        // Every press shows the HUD, and focus follows only a started session. With hands-free
        // disabled, the toggle is not asked at all.
        EXPECT_EQ(shell.fake_window("hud")->calls(), c.hud_calls);
    }
}

TEST_F(Shortcuts, NothingHappensWhileSignedOut) {
    ASSERT_EQ(register_all(), "");
    app.state.AUTHENTICATED = false;
    for (const char* chord : {"ctrl+alt+KeyA", "ctrl+shift+Period", "ctrl+alt+KeyF"}) {
        shortcuts.press(chord);
        shortcuts.release(chord);
    }
    // While signed out, not even the settings are read, and the HUD is untouched.
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(shell.fake_window("hud")->calls().empty());
}

TEST_F(Shortcuts, WindowFailuresAndAMissingHudAreIgnored) {
    ASSERT_EQ(register_all(), "");
    shell.fake_window("hud")->set_failing("window destroyed");
    shortcuts.press("ctrl+alt+KeyA");
    shell.remove_window("hud");
    g_start_result = {};
    shortcuts.press("ctrl+shift+Period");
    // The wake press still starts recording although the HUD fails, and push-to-talk still starts
    // with no HUD. No release is sent, so there is no stop.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"wake hotkey", "start wake-hotkey", "start push-to-talk"}));
}

}  // namespace
