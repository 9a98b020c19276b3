// Typing into real applications under Xvfb: a GTK text view, which answers pings, and xterm,
// which does not; long texts, slow clients, two typings at once, held keys and locks.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "backend/keyboard_state.h"
#include "backend/typing_clients.h"
#include "backend/xtest_typing.h"

using vusk::testing::key_map_dump;
using vusk::testing::many_distinct_characters;
using vusk::testing::num_lock_on;
using vusk::testing::TextClient;
using vusk::testing::type;

namespace {

enum class Target { Gtk, Xterm };

std::unique_ptr<TextClient> open_client(Target target, int key_delay_ms = 0) {
    if (target == Target::Gtk) return std::make_unique<vusk::testing::GtkTextClient>(key_delay_ms);
    return std::make_unique<vusk::testing::XtermClient>();
}

const std::string& long_dictation() {
    static const std::string text = vusk::testing::to_utf8(vusk::testing::mixed_dictation(10'000));
    return text;
}

class XTestTypingInto : public ::testing::TestWithParam<std::tuple<Target, const char*>> {
protected:
    void TearDown() override { ASSERT_EQ(std::system("setxkbmap us"), 0); }
};

TEST_P(XTestTypingInto, ALongDictationWithHundredsOfCharactersOffTheLayoutArrivesExactly) {
    const auto [target, layout] = GetParam();
    ASSERT_EQ(std::system((std::string("setxkbmap ") + layout).c_str()), 0);
    auto client = open_client(target);
    ASSERT_EQ(client->error(), "");
    ASSERT_GE(vusk::testing::distinct_non_ascii(vusk::testing::mixed_dictation(10'000)), 300u);
    ASSERT_EQ(type(long_dictation()), "");
    EXPECT_EQ(client->wait_for(long_dictation().size()), long_dictation());
}

INSTANTIATE_TEST_SUITE_P(Clients, XTestTypingInto,
                         ::testing::Combine(::testing::Values(Target::Gtk, Target::Xterm),
                                            ::testing::Values("us", "de")),
                         [](const auto& case_info) {
                             return std::string(std::get<0>(case_info.param) == Target::Gtk ? "Gtk" : "Xterm") + "_" +
                                    std::get<1>(case_info.param);
                         });

TEST(XTestTypingIntoGtk, AClientSpending2msOnEveryKeyStillGetsEveryCharacter) {
    vusk::testing::GtkTextClient slow(2);
    ASSERT_EQ(slow.error(), "");
    ASSERT_EQ(type(long_dictation()), "");
    EXPECT_EQ(slow.wait_for(long_dictation().size()), long_dictation());
}

TEST(XTestTypingIntoGtk, TwoTypingsAtOnceArriveWholeOneAfterTheOther) {
    vusk::testing::GtkTextClient client;
    ASSERT_EQ(client.error(), "");
    const std::string first = "Первый текст: " + many_distinct_characters(200) + " — конец.";
    std::string second = "Δεύτερο κείμενο: ";
    for (char32_t cp = 0x3041; cp < 0x3041 + 80; ++cp) vusk::testing::append_utf8(second, cp);
    second += " 😀 τέλος.";
    std::string first_result, second_result;
    std::thread a([&] { first_result = type(first); });
    std::thread b([&] { second_result = type(second); });
    a.join();
    b.join();
    EXPECT_EQ(first_result, "");
    EXPECT_EQ(second_result, "");
    const std::string received = client.wait_for(first.size() + second.size());
    EXPECT_TRUE(received == first + second || received == second + first) << received;
}

// A program that remaps a key for every character it has no key for (xdotool) makes every client
// of the server fetch the key map two or three times per character; an xterm that was not even
// focused is still busy with that for a second or more after it ends, and reads the keys typed
// meanwhile with whatever key map the server has by the time it gets to them.
TEST(XTestTypingIntoXterm, ATextTypedWhileTheTerminalStillCatchesUpOnAnotherProgramsRemappingArrivesExactly) {
    vusk::testing::XtermClient xterm;
    ASSERT_EQ(xterm.error(), "");
    vusk::testing::GtkTextClient other;
    ASSERT_EQ(other.error(), "");
    const std::string text = vusk::testing::to_utf8(vusk::testing::mixed_dictation(1'800));
    const char* tmp = std::getenv("VUSK_TEST_TMP");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/remapped_by_another_program.txt";
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(std::system(("xdotool type --delay 0 --file " + path).c_str()), 0);

    xterm.refocus();
    ASSERT_EQ(type(text), "");
    EXPECT_EQ(xterm.wait_for(text.size()), text);
}

// Without a window manager, or with one that gives the keys to the window under the pointer, the
// focus is PointerRoot or the root window (where it falls when the focused window is hidden): the
// keys go to the window under the pointer, whose client is the one to wait for.
class XTestTypingUnderThePointer : public ::testing::TestWithParam<bool> {};

TEST_P(XTestTypingUnderThePointer, AClientSpending2msOnEveryKeyStillGetsEveryCharacter) {
    const bool pointer_root = GetParam();
    vusk::testing::GtkTextClient slow(2);
    ASSERT_EQ(slow.error(), "");
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display.get(), &focus, &revert);
    ASSERT_GT(focus, static_cast<::Window>(PointerRoot)) << "the client has the focus";
    XWarpPointer(display.get(), None, focus, 0, 0, 0, 0, 100, 100);
    XSetInputFocus(display.get(), pointer_root ? PointerRoot : DefaultRootWindow(display.get()), RevertToPointerRoot,
                   CurrentTime);
    XSync(display.get(), False);

    // More characters off the layout than the spare codes hold: they are reused twice or more.
    const std::string text = "Ωμέγα " + many_distinct_characters(500) + " ёлка 🎉";
    ASSERT_EQ(type(text), "");
    EXPECT_EQ(slow.wait_for(text.size()), text);
}

INSTANTIATE_TEST_SUITE_P(Focus, XTestTypingUnderThePointer, ::testing::Values(true, false),
                         [](const auto& case_info) { return case_info.param ? "PointerRoot" : "RootWindow"; });

bool key_down(Display* display, const char* keysym_name) {
    char keys[32];
    XQueryKeymap(display, keys);
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym_name));
    return code != 0 && (static_cast<unsigned char>(keys[code / 8]) & (1u << (code % 8)));
}

TEST(XTestTypingIntoGtk, HeldModifiersAndCapsLockDoNotChangeWhatIsTyped) {
    vusk::testing::GtkTextClient client;
    ASSERT_EQ(client.error(), "");
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display);

    ASSERT_EQ(std::system("xdotool keydown ctrl+shift"), 0);
    EXPECT_EQ(type("hello world"), "");
    EXPECT_EQ(client.wait_for(11), "hello world");
    EXPECT_TRUE(key_down(display.get(), "Control_L"));
    EXPECT_TRUE(key_down(display.get(), "Shift_L"));
    ASSERT_EQ(std::system("xdotool keyup ctrl+shift"), 0);

    client.clear();
    ASSERT_EQ(std::system("xdotool key Caps_Lock"), 0);
    EXPECT_EQ(type("café Été"), "");
    EXPECT_EQ(client.wait_for(std::string("café Été").size()), "café Été");
    XkbStateRec state{};
    XkbGetState(display.get(), XkbUseCoreKbd, &state);
    EXPECT_TRUE(state.locked_mods & LockMask) << "Caps Lock is on again";
    ASSERT_EQ(std::system("xdotool key Caps_Lock"), 0);
}

// A text needing several remaps may be typed with Num Lock switched on and off; whatever the
// user had, it is as before afterwards, and so is the key map.
TEST(XTestTypingIntoGtk, ManyRemapsLeaveNumLockAndTheKeyMapAsTheUserHadThem) {
    vusk::testing::GtkTextClient client;
    ASSERT_EQ(client.error(), "");
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display);
    const std::string key_map = key_map_dump();
    ASSERT_NE(key_map, "");
    const std::string text = many_distinct_characters(500) + " 1+2*3/4-5 ok " + many_distinct_characters(200);
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "Num Lock on" : "Num Lock off");
        if (num_lock_on(display.get()) != on) {
            ASSERT_EQ(std::system("xdotool key Num_Lock"), 0);
        }
        ASSERT_EQ(num_lock_on(display.get()), on);
        client.clear();
        ASSERT_EQ(type(text), "");
        EXPECT_EQ(client.wait_for(text.size()), text);
        EXPECT_EQ(num_lock_on(display.get()), on);
        EXPECT_EQ(key_map_dump(), key_map);
    }
    ASSERT_EQ(std::system("xdotool key Num_Lock"), 0);
}

}  // namespace
