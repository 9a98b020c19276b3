#include "platform/x11/xtest_keyboard.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/x11/xtest_keyboard_client.h"

#include "backend/xtest_typing.h"
// After gtest: Xlib's macros clash with its names.
#include "backend/keyboard_state.h"
#include "backend/x_text_window.h"

using vusk::testing::many_distinct_characters;
using vusk::testing::type;
using vusk::testing::XTextWindow;

namespace {

const std::string mixed_script =
    "Grüße, déjà vu — naïve café ½ € ß Ø\tЁжик в тумане, Ελληνικά\n日本語のテキスト、中文字符 한국어 "
    "😀👍🏽 "
    "✓ "
    "@{[\\|]}~ end";

class XTestTyping : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(window.error(), ""); }
    void TearDown() override { ASSERT_EQ(std::system("setxkbmap us"), 0); }

    XTextWindow window;
};

TEST_F(XTestTyping, TypesMixedScriptExactlyAndInOrder) {
    ASSERT_EQ(type(mixed_script), "");
    EXPECT_EQ(window.wait_for(mixed_script.size()), mixed_script);
}

TEST_F(XTestTyping, TypesTheSameUnderAGermanLayoutAndWithCapsLockOn) {
    ASSERT_EQ(std::system("setxkbmap de"), 0);
    window.refocus();
    ASSERT_EQ(type(mixed_script), "");
    EXPECT_EQ(window.wait_for(mixed_script.size()), mixed_script);

    window.clear();
    ASSERT_EQ(std::system("xdotool key Caps_Lock"), 0);
    const std::string text = "zYaB Ää 1!";
    ASSERT_EQ(type(text), "");
    EXPECT_EQ(window.wait_for(text.size()), text);
    ASSERT_EQ(std::system("xdotool key Caps_Lock"), 0);
}

TEST_F(XTestTyping, ReusesSpareKeyCodesWithoutLosingCharacters) {
    const std::string text = many_distinct_characters(600) + "ok";
    ASSERT_EQ(type(text), "");
    EXPECT_EQ(window.wait_for(text.size()), text);

    // The spare codes are cleared again: a Latin text afterwards goes through the layout only.
    window.clear();
    ASSERT_EQ(type("plain"), "");
    EXPECT_EQ(window.wait_for(5), "plain");
}

TEST_F(XTestTyping, ControlCharactersBecomeKeysOrAreSkipped) {
    ASSERT_EQ(type(std::string("a\tb\r\nc\rd\ne\x01\x1b\x7f") + "\u0085f"), "");
    EXPECT_EQ(window.wait_for(10), "a\tb\nc\nd\nef");
}

TEST_F(XTestTyping, RefusesNulAndBrokenUtf8BeforeTypingAnything) {
    EXPECT_EQ(type(std::string("ab\0cd", 5)), "type: the text contains a NUL character");
    EXPECT_EQ(type("ab\xC3"), "type: the text is not valid UTF-8");
    EXPECT_EQ(type("\xED\xA0\x80"), "type: the text is not valid UTF-8");
    EXPECT_EQ(type(""), "");
    EXPECT_EQ(window.wait_for(1, std::chrono::milliseconds(300)), "");
}

// A client that offers no sign of having read its keys (no ping, and a window of the typer's own
// process, which never comes to rest while it types) gets every character it can be sent without
// giving a spare code another character; the typing stops where that would be needed, and says so.
TEST(XTestTypingSlowTarget, AClientThatGivesNoSignGetsNoReusedKeyCodeAndTheTypingSaysSo) {
    XTextWindow silent(std::chrono::microseconds(100), vusk::testing::PingAnswer::Never);
    ASSERT_EQ(silent.error(), "");
    const std::string text = "Ωμέγα " + many_distinct_characters(300) + " ёлка 🎉";
    const std::string result = type(text);
    EXPECT_TRUE(result.starts_with("type: the focused window gave no sign of reading its keys: ")) << result;
    const std::string received = silent.wait_for(text.size(), std::chrono::seconds(1));
    EXPECT_GE(received.size(), 60u) << "the keys that need no reuse are typed";
    EXPECT_LT(received.size(), text.size());
    EXPECT_TRUE(text.starts_with(received)) << "no character of an earlier mapping: " << received;

    // A text that needs no reuse arrives, but the typer cannot say that it was read.
    silent.clear();
    EXPECT_EQ(type("plain ёлка"), "type: the focused window did not confirm that it read the text");
    EXPECT_EQ(silent.wait_for(std::string("plain ёлка").size()), "plain ёлка");
}

// Qt answers a ping to the root window itself rather than to the clients watching its children;
// the typer hears both.
TEST(XTestTypingSlowTarget, AClientAnsweringPingsTheWayQtDoesIsWaitedForByItsAnswer) {
    XTextWindow qt_like({}, vusk::testing::PingAnswer::LikeQt);
    ASSERT_EQ(qt_like.error(), "");
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display);
    vusk::platform::x11::FocusedClient client(display.get());
    EXPECT_EQ(client.catch_up(), vusk::platform::x11::ReadSign::Ping);

    const std::string text = many_distinct_characters(400) + " ok";
    ASSERT_EQ(type(text), "");
    EXPECT_EQ(qt_like.wait_for(text.size()), text);
}

// Quitting while a long text is typed: the typing stops at its next key, and the keyboard is as
// before (no spare code left mapped, no key left down, Num Lock and Caps Lock as the user had
// them); nothing is typed after that.
TEST(XTestTypingEnd, EndingStopsATypingAndPutsTheKeyboardBack) {
    XTextWindow window;
    ASSERT_EQ(window.error(), "");
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display);
    ASSERT_EQ(std::system("xdotool key Caps_Lock"), 0);
    const std::string key_map = vusk::testing::key_map_dump();

    vusk::platform::x11::XTestKeyboardFactory factory;
    const std::string text = "Ab " + many_distinct_characters(4000);
    std::string result = "not done";
    std::thread typing([&] {
        auto keyboard = factory.create();
        ASSERT_TRUE(keyboard);
        auto typed = (*keyboard)->type_text(text);
        result = typed ? "" : typed.error();
    });
    // Some way into the text, past a few remaps.
    window.wait_for(600, std::chrono::seconds(10));
    EXPECT_TRUE(factory.end_for_exit(std::chrono::seconds(10)));
    typing.join();
    EXPECT_EQ(result, "the program is ending");

    const std::string received = window.wait_for(text.size(), std::chrono::milliseconds(500));
    EXPECT_GE(received.size(), 600u);
    EXPECT_LT(received.size(), text.size());
    EXPECT_TRUE(text.starts_with(received)) << "what was typed before the end is exact";
    EXPECT_EQ(vusk::testing::key_map_dump(), key_map);
    EXPECT_FALSE(vusk::testing::any_key_down(display.get()));
    EXPECT_FALSE(vusk::testing::num_lock_on(display.get()));
    XkbStateRec state{};
    XkbGetState(display.get(), XkbUseCoreKbd, &state);
    EXPECT_TRUE(state.locked_mods & LockMask) << "Caps Lock is on again";
    ASSERT_EQ(std::system("xdotool key Caps_Lock"), 0);

    auto later = factory.create();
    ASSERT_TRUE(later);
    EXPECT_EQ((*later)->type_text("late").error(), "the program is ending");
    EXPECT_EQ(window.wait_for(received.size() + 1, std::chrono::milliseconds(300)), received);
}

// What tells that a client on this machine has read its events: none of its threads can run and
// it uses no processor time.
TEST(ProcessActivity, TellsARunningProcessFromASleepingOneAndAnEndedOne) {
    using vusk::platform::x11::read_process_activity;
    const auto self = read_process_activity(getpid());
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->runnable) << "this thread is running";
    EXPECT_GT(self->cpu_ns, 0u);

    pid_t sleeper = -1;
    char sleep_name[] = "sleep", seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);
    std::optional<vusk::platform::x11::ProcessActivity> first, second;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        first = read_process_activity(sleeper);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        second = read_process_activity(sleeper);
        if (first && second && !first->runnable && !second->runnable && first->cpu_ns == second->cpu_ns) break;
    }
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(second->runnable);
    EXPECT_EQ(first->cpu_ns, second->cpu_ns);

    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    EXPECT_FALSE(read_process_activity(sleeper)) << "an ended process has nothing left to read";
}

}  // namespace
