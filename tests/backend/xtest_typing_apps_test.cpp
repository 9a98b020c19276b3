// Typing into real applications under Xvfb: a GTK text view and a Qt editor, which answer pings
// each in its own way; Emacs, which answers them before it has worked through its keys and keeps
// only a few thousand; xterm and urxvt, which do not answer, and xfce4-terminal; long texts across
// scripts and layouts, clients sharing their processor with a CPU hog, slow clients, two typings at
// once, held keys and locks.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "backend/keyboard_state.h"
#include "backend/typing_clients.h"
#include "backend/xtest_typing.h"
#include "platform/x11/xtest_keyboard_client.h"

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

// A layout, and the group to lock in it (the second group of "us,ru": Russian).
struct Layout {
    const char* name;
    const char* setxkbmap;
    int group = 0;
};

void use_layout(const Layout& layout) {
    ASSERT_EQ(std::system((std::string("setxkbmap ") + layout.setxkbmap).c_str()), 0);
    if (layout.group == 0) return;
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display);
    XkbLockGroup(display.get(), XkbUseCoreKbd, static_cast<unsigned>(layout.group));
    XSync(display.get(), False);
}

enum class App { Emacs, Qt, Urxvt, XfceTerminal, Firefox, Chromium };

std::unique_ptr<TextClient> open_app(App app, const std::string& pinned) {
    switch (app) {
        case App::Emacs:
            return std::make_unique<vusk::testing::EmacsClient>(pinned);
        case App::Qt:
            return std::make_unique<vusk::testing::QtTextClient>(pinned);
        case App::Urxvt:
            return std::make_unique<vusk::testing::TerminalClient>(vusk::testing::Terminal::Urxvt, pinned);
        case App::XfceTerminal:
            return std::make_unique<vusk::testing::TerminalClient>(vusk::testing::Terminal::XfceTerminal, pinned);
        case App::Firefox:
            return std::make_unique<vusk::testing::BrowserClient>(vusk::testing::Browser::Firefox, pinned);
        case App::Chromium:
            return std::make_unique<vusk::testing::BrowserClient>(vusk::testing::Browser::Chromium, pinned);
    }
    return nullptr;
}

struct AppCase {
    const char* name;
    App app;
    Layout layout;
    size_t length;
    // Prose on the layout's keys alone, or across scripts.
    bool latin_only;
    // Whether the client shares one processor with a CPU hog.
    bool hogged;
};

// Each application with a long mixed text on a layout of its own. Emacs keeps only about 4,096
// unread keys and answers pings as soon as it reads them: the 10,000 characters arrive whole only
// when every stretch of keys waits until it has worked through the last. Qt answers pings to the
// root window itself. Both share their processor with a hog, which makes them read slowly.
class XTestTypingIntoApps : public ::testing::TestWithParam<AppCase> {
protected:
    void TearDown() override { ASSERT_EQ(std::system("setxkbmap us"), 0); }
};

TEST_P(XTestTypingIntoApps, ALongTextAcrossScriptsArrivesExactly) {
    const AppCase& param = GetParam();
    use_layout(param.layout);
    const std::string pinned = param.hogged ? "0" : "";
    auto client = open_app(param.app, pinned);
    ASSERT_EQ(client->error(), "");
    client->refocus();
    // Once the client is up: the hog is about how fast it reads, not how fast it starts.
    std::optional<vusk::testing::CpuHog> hog;
    if (param.hogged) hog.emplace(pinned, 2);
    const std::string text = vusk::testing::to_utf8(param.latin_only ? vusk::testing::latin_dictation(param.length)
                                                                     : vusk::testing::mixed_dictation(param.length));
    client->expect(text);
    ASSERT_EQ(type(text), "");
    // The typing ends once the client has read the text: nothing is left to arrive later.
    hog.reset();
    const std::string received = client->wait_for(text.size(), std::chrono::milliseconds(1000));
    EXPECT_EQ(received.size(), text.size());
    EXPECT_EQ(received, text);
}

INSTANTIATE_TEST_SUITE_P(
    Apps, XTestTypingIntoApps,
    ::testing::Values(AppCase{"Emacs_us_latin", App::Emacs, {"us", "us"}, 10'000, true, true},
                      AppCase{"Emacs_de", App::Emacs, {"de", "de"}, 10'000, false, false},
                      AppCase{"Qt_de", App::Qt, {"de", "de"}, 10'000, false, true},
                      AppCase{"Qt_us_ru", App::Qt, {"us_ru", "us,ru", 1}, 2'000, false, false},
                      AppCase{"Urxvt_us_intl", App::Urxvt, {"us_intl", "us -variant intl"}, 2'000, false, false},
                      AppCase{"Firefox_us", App::Firefox, {"us", "us"}, 2'000, false, false},
                      AppCase{"Chromium_de", App::Chromium, {"de", "de"}, 2'000, false, false},
                      AppCase{"XfceTerminal_de", App::XfceTerminal, {"de", "de"}, 2'000, false, false}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// How each application tells that it has read the keys: Qt answers the ping to the root window
// itself, GTK, VTE and urxvt to the clients watching its children, Emacs through GTK; xterm, which
// does not answer, comes to rest.
TEST(XTestTypingIntoApps, EachApplicationTellsThatItHasReadItsKeys) {
    using vusk::platform::x11::FocusedClient;
    using vusk::platform::x11::ReadSign;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TextClient>()> open;
        ReadSign sign;
    };
    const std::vector<Case> cases = {
        {"Qt", [] { return open_app(App::Qt, ""); }, ReadSign::Ping},
        {"Emacs", [] { return open_app(App::Emacs, ""); }, ReadSign::Ping},
        {"xfce4-terminal", [] { return open_app(App::XfceTerminal, ""); }, ReadSign::Ping},
        {"GTK", [] { return std::make_unique<vusk::testing::GtkTextClient>(); }, ReadSign::Ping},
        {"urxvt", [] { return open_app(App::Urxvt, ""); }, ReadSign::Ping},
        {"xterm", [] { return std::make_unique<vusk::testing::XtermClient>(); }, ReadSign::Rest},
    };
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = c.open();
        ASSERT_EQ(client->error(), "");
        client->refocus();
        FocusedClient focused(display.get());
        EXPECT_EQ(focused.catch_up(), c.sign);
        EXPECT_EQ(focused.catch_up(), c.sign) << "and again";
    }
}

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
