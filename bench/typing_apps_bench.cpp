// Types into the applications people dictate into (a GTK text view, a PyQt5 editor, Emacs,
// Firefox, Chromium, xfce4-terminal, urxvt and xterm) on the layouts us, de, us,ru (Russian group
// locked) and us intl, a 300-character ASCII text, a 2,000-character and a 10,000-character
// mixed-script text, each a number of runs (three by default), every other run with the client
// sharing its processor with a CPU hog, and prints per application how many runs arrived exactly,
// the characters per second until the client held the text, and how long the typing call took
// beside the same text into urxvt. `xdotool type --delay 0` types the same texts on the us layout
// into the same applications, on an X server of its own (see typing_bench.cpp for why).
// Run with a D-Bus session and a scratch home:
//   tests/integration/with_desktop build/bench/typing_apps_bench [runs] [app,app,...] [noxdotool]
// The client and the hog (two busy loops) share processors 1 and 2, or those VUSK_BENCH_CORE names.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/private_x_server.h"
#include "backend/typing_clients.h"
#include "backend/typing_texts.h"
#include "platform/x11/xtest_keyboard.h"
// After the rest: Xlib's macros clash with their names.
#include <X11/XKBlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using vusk::testing::TextClient;

struct Layout {
    const char* name;
    const char* setxkbmap;
    unsigned group;
};
const std::vector<Layout> layouts = {
    {"us", "us", 0}, {"de", "de", 0}, {"us,ru", "us,ru", 1}, {"us intl", "us -variant intl", 0}};

bool use_layout(const Layout& layout) {
    if (std::system((std::string("setxkbmap ") + layout.setxkbmap).c_str()) != 0) return false;
    if (layout.group == 0) return true;
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return false;
    XkbLockGroup(display.get(), XkbUseCoreKbd, layout.group);
    XSync(display.get(), False);
    return true;
}

struct App {
    const char* name;
    std::function<std::unique_ptr<TextClient>(const std::string& pinned)> open;
};

std::vector<App> all_apps() {
    using namespace vusk::testing;
    return {
        {"GTK", [](const std::string& p) { return std::make_unique<GtkTextClient>(0, p); }},
        {"Qt", [](const std::string& p) { return std::make_unique<QtTextClient>(p); }},
        {"Emacs", [](const std::string& p) { return std::make_unique<EmacsClient>(p); }},
        {"Firefox", [](const std::string& p) { return std::make_unique<BrowserClient>(Browser::Firefox, p); }},
        {"Chromium", [](const std::string& p) { return std::make_unique<BrowserClient>(Browser::Chromium, p); }},
        {"xfce4-terminal",
         [](const std::string& p) { return std::make_unique<TerminalClient>(Terminal::XfceTerminal, p); }},
        {"urxvt", [](const std::string& p) { return std::make_unique<TerminalClient>(Terminal::Urxvt, p); }},
        {"xterm", [](const std::string& p) { return std::make_unique<TerminalClient>(Terminal::Xterm, p); }},
    };
}

struct Run {
    bool exact = false;
    bool typed = false;
    std::string error;
    double call_seconds = 0;
    double seconds = 0;
};

// Types with `type`, then waits until the client holds the text or has not changed for 3 s (5 s
// under the hog); the time runs until the last change the client showed.
template <typename TypeFn>
Run measure(TextClient& client, const std::string& text, TypeFn type) {
    client.clear();
    client.refocus();
    client.expect(text);
    Run run;
    const auto start = Clock::now();
    run.error = type(text);
    run.typed = run.error.empty();
    run.call_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::string now = client.text();
    auto changed = Clock::now();
    while (now.size() < text.size() && Clock::now() - changed < std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string next = client.text();
        if (next != now) changed = Clock::now();
        now = std::move(next);
    }
    if (now.size() >= text.size()) changed = Clock::now();
    run.seconds = std::chrono::duration<double>(changed - start).count();
    run.exact = now == text;
    // A client still receiving keys would spoil the next run: let it finish.
    if (!run.exact) {
        for (std::string last; last != now;) {
            last = now;
            std::this_thread::sleep_for(std::chrono::seconds(2));
            now = client.text();
        }
    }
    return run;
}

struct Text {
    const char* name;
    std::string utf8;
    size_t chars;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    std::vector<std::string> wanted;
    if (argc > 2 && std::string(argv[2]) != "all") {
        std::stringstream list(argv[2]);
        for (std::string name; std::getline(list, name, ',');) wanted.push_back(name);
    }
    const bool with_xdotool = !(argc > 3 && std::string(argv[3]) == "noxdotool");
    const char* core_env = std::getenv("VUSK_BENCH_CORE");
    const std::string core = core_env ? core_env : "1,2";

    std::string ascii;
    for (const char32_t c : vusk::testing::latin_dictation(300)) ascii += static_cast<char>(c);
    const std::vector<Text> texts = {
        {"300 ASCII", ascii, 300},
        {"2,000 mixed", vusk::testing::to_utf8(vusk::testing::mixed_dictation(2'000)), 2'000},
        {"10,000 mixed", vusk::testing::to_utf8(vusk::testing::mixed_dictation(10'000)), 10'000},
    };

    vusk::platform::x11::XTestKeyboardFactory keyboards;
    auto ours = [&](const std::string& text) -> std::string {
        auto keyboard = keyboards.create();
        if (!keyboard) return keyboard.error();
        auto typed = (*keyboard)->type_text(text);
        return typed ? std::string() : typed.error();
    };
    auto xdotool = [](const std::string& text) -> std::string {
        const char* tmp = std::getenv("VUSK_TEST_TMP");
        const std::string path = std::string(tmp ? tmp : "/tmp") + "/typing_apps_bench.txt";
        std::ofstream(path, std::ios::binary) << text;
        return std::system(("xdotool type --delay 0 --file " + path).c_str()) == 0 ? "" : "xdotool failed";
    };

    vusk::testing::PrivateXServer our_server, xdotool_server;
    if (!our_server.running() || !xdotool_server.running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // Typing-call times into urxvt, per layout and text, for the comparison.
    std::map<std::pair<std::string, std::string>, double> urxvt_call;
    std::vector<App> apps = all_apps();
    // urxvt first: the others are compared with it.
    std::stable_partition(apps.begin(), apps.end(), [](const App& a) { return std::string(a.name) == "urxvt"; });

    for (const App& app : apps) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), app.name) == wanted.end() &&
            std::string(app.name) != "urxvt")
            continue;
        our_server.use();
        auto client = app.open(core);
        if (!client->error().empty()) {
            std::printf("%s: %s\n", app.name, client->error().c_str());
            continue;
        }
        std::printf("\n%s (client on processors %s; hog: two busy loops on them)\n", app.name, core.c_str());
        std::printf("%-8s %-13s %-9s %10s %10s %10s %10s\n", "layout", "text", "exact", "chars/s", "hog c/s",
                    "call s max", "vs urxvt");
        size_t cell = 0, exact_total = 0, run_total = 0;
        std::map<std::string, std::vector<double>> speeds_by_text;
        for (const Layout& layout : layouts) {
            our_server.use();
            use_layout(layout);
            for (const Text& text : texts) {
                std::vector<double> calm, hogged;
                double worst_call = 0;
                size_t exact = 0;
                std::string errors;
                for (int r = 0; r < runs; ++r) {
                    const bool hog_on = (cell + static_cast<size_t>(r)) % 2 == 1;
                    std::optional<vusk::testing::CpuHog> hog;
                    if (hog_on) hog.emplace(core, 2);
                    const Run run = measure(*client, text.utf8, ours);
                    hog.reset();
                    exact += run.exact;
                    worst_call = std::max(worst_call, run.call_seconds);
                    const double speed = run.seconds > 0 ? static_cast<double>(text.chars) / run.seconds : 0;
                    (hog_on ? hogged : calm).push_back(speed);
                    speeds_by_text[text.name].push_back(speed);
                    if (!run.error.empty() && errors.find(run.error) == std::string::npos)
                        errors += " [" + run.error + "]";
                }
                ++cell;
                exact_total += exact;
                run_total += static_cast<size_t>(runs);
                const auto key = std::make_pair(std::string(layout.name), std::string(text.name));
                if (std::string(app.name) == "urxvt") urxvt_call[key] = worst_call;
                const double versus = urxvt_call.count(key) ? worst_call - urxvt_call[key] : 0;
                std::printf("%-8s %-13s %zu/%-7d %10.0f %10.0f %10.2f %+9.2fs%s\n", layout.name, text.name, exact, runs,
                            median(calm), median(hogged), worst_call, versus, errors.c_str());
                std::fflush(stdout);
            }
        }
        std::printf("%s: %zu of %zu runs exact\n", app.name, exact_total, run_total);
        if (!with_xdotool) continue;
        // xdotool on the us layout, one run per text, into the same application on its own server.
        xdotool_server.use();
        use_layout(layouts[0]);
        auto their_client = app.open(core);
        if (!their_client->error().empty()) {
            std::printf("%s under xdotool: %s\n", app.name, their_client->error().c_str());
            continue;
        }
        for (const Text& text : texts) {
            const Run run = measure(*their_client, text.utf8, xdotool);
            const double theirs = run.seconds > 0 ? static_cast<double>(text.chars) / run.seconds : 0;
            const double mine = median(speeds_by_text[text.name]);
            std::printf("%s, %s: ours %.0f chars/s (median of all runs), xdotool %.0f chars/s (%s), %.1fx\n", app.name,
                        text.name, mine, theirs, run.exact ? "exact" : "not exact", theirs > 0 ? mine / theirs : 0.0);
            std::fflush(stdout);
        }
        their_client.reset();
    }
    return 0;
}
