#include "platform/x11/xtest_keyboard.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "backend/typing_clients.h"
#include "backend/typing_texts.h"
// After gtest: Xlib's macros clash with its names.
#include "backend/x_text_window.h"

using vusk::platform::x11::XTestKeyboardFactory;
using vusk::testing::TextClient;
using vusk::testing::XTextWindow;

namespace {

const std::string mixed_script =
    "Grüße, déjà vu — naïve café ½ € ß Ø\tЁжик в тумане, Ελληνικά\n日本語のテキスト、中文字符 한국어 "
    "😀👍🏽 "
    "✓ "
    "@{[\\|]}~ end";

// One factory, as in the program: its keyboards type one at a time.
XTestKeyboardFactory& keyboards() {
    static XTestKeyboardFactory factory;
    return factory;
}

std::string type(const std::string& text) {
    auto keyboard = keyboards().create();
    if (!keyboard) return "create: " + keyboard.error();
    auto typed = (*keyboard)->type_text(text);
    if (!typed) return "type: " + typed.error();
    return {};
}

// Distinct characters, more than there are spare key codes, so spare codes must be reused.
std::string many_distinct_characters(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const char32_t cp = 0x4E00 + static_cast<char32_t>(i);
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return text;
}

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

TEST(XTestTypingSlowTarget, ASlowClientStillGetsEveryCharacter) {
    XTextWindow slow(std::chrono::microseconds(300));
    ASSERT_EQ(slow.error(), "");
    const std::string text = "Ωμέγα " + many_distinct_characters(300) + " ёлка 🎉";
    ASSERT_EQ(type(text), "");
    EXPECT_EQ(slow.wait_for(text.size(), std::chrono::seconds(3)), text);
}

// Real applications: a GTK text view, which answers pings, and xterm, which does not.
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

}  // namespace
