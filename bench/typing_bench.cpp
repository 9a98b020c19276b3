// Types a 10,000-character and a 1,800-character mixed-script dictation into a GTK text view and
// into xterm, with our XTest typer and with `xdotool type --delay 0`, one after the other in each
// round, and prints the speed of each (until the client holds the whole text) and what arrived
// wrong. Each typer types on an X server of its own (Xvfb), with clients of its own: xdotool
// changes the key map two or three times per character it has no key for, every client of the
// server reads each change and fetches the key map again, and an xterm that was not even focused
// spends seconds after xdotool ends working through that backlog, reading keys typed meanwhile
// with whatever key map the server has by then. Run with a D-Bus session and a scratch home:
//   tests/integration/with_desktop build/bench/typing_bench [rounds, default 3]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/private_x_server.h"
#include "backend/typing_clients.h"
#include "backend/typing_texts.h"
#include "platform/x11/xtest_keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;
using vusk::testing::TextClient;

std::vector<std::string> split_utf8(const std::string& text) {
    std::vector<std::string> chars;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
        chars.push_back(text.substr(i, length));
        i += length;
    }
    return chars;
}

// How many characters differ, by count of each character (missing plus extra).
size_t wrong_characters(const std::string& expected, const std::string& received) {
    std::map<std::string, long> balance;
    for (const auto& c : split_utf8(expected)) ++balance[c];
    for (const auto& c : split_utf8(received)) --balance[c];
    size_t wrong = 0;
    for (const auto& [c, n] : balance) wrong += static_cast<size_t>(n < 0 ? -n : n);
    return wrong;
}

struct Run {
    double seconds = 0;
    bool exact = false;
    size_t wrong = 0;
    std::string first_difference;
};

// Types with `type` and waits until the client holds the text or has stopped receiving; the time
// runs until the last change the client showed.
template <typename TypeFn>
Run measure(TextClient& client, const std::string& text, TypeFn type) {
    client.clear();
    client.refocus();
    const auto start = Clock::now();
    if (!type(text)) return {};
    std::string now = client.text();
    auto changed = Clock::now();
    while (now.size() < text.size() && Clock::now() - changed < std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::string next = client.text();
        if (next != now) changed = Clock::now();
        now = std::move(next);
    }
    if (now.size() >= text.size()) changed = Clock::now();
    Run run;
    run.seconds = std::chrono::duration<double>(changed - start).count();
    run.exact = now == text;
    run.wrong = wrong_characters(text, now);
    if (!run.exact) {
        const auto want = split_utf8(text), got = split_utf8(now);
        size_t first = 0;
        while (first < want.size() && first < got.size() && want[first] == got[first]) ++first;
        auto around = [&](const std::vector<std::string>& chars) {
            std::string out;
            for (size_t i = first; i < std::min(chars.size(), first + 12); ++i)
                out += chars[i] == "\n" ? "\\n" : chars[i];
            return out;
        };
        run.first_difference = "at " + std::to_string(first) + ": \"" + around(want) + "\" got \"" + around(got) + "\"";
    }
    return run;
}

// One typer's X server and the clients it types into.
struct Desk {
    vusk::testing::PrivateXServer server;
    std::unique_ptr<TextClient> gtk, xterm;

    std::string open() {
        if (!server.running()) return "Xvfb did not start";
        server.use();
        gtk = std::make_unique<vusk::testing::GtkTextClient>();
        xterm = std::make_unique<vusk::testing::XtermClient>();
        if (!gtk->error().empty()) return "GTK: " + gtk->error();
        if (!xterm->error().empty()) return "xterm: " + xterm->error();
        return {};
    }

    TextClient& client(const std::string& name) { return name == "GTK" ? *gtk : *xterm; }
};

struct Cell {
    std::vector<Run> ours, xdotool;
};

double median_speed(const std::vector<Run>& runs, size_t chars) {
    std::vector<double> speeds;
    for (const auto& run : runs) speeds.push_back(run.seconds > 0 ? static_cast<double>(chars) / run.seconds : 0);
    std::sort(speeds.begin(), speeds.end());
    return speeds.empty() ? 0 : speeds[speeds.size() / 2];
}

std::string exactness(const std::vector<Run>& runs) {
    size_t exact = 0, worst = 0;
    for (const auto& run : runs) {
        exact += run.exact;
        worst = std::max(worst, run.wrong);
    }
    return std::to_string(exact) + "/" + std::to_string(runs.size()) + " exact" +
           (worst ? ", worst " + std::to_string(worst) + " wrong" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    // "short": the 1,800-character text alone.
    const bool short_only = argc > 2 && std::string(argv[2]) == "short";
    // "ours": without xdotool.
    const bool ours_only = argc > 3 && std::string(argv[3]) == "ours";
    vusk::platform::x11::XTestKeyboardFactory keyboards;
    auto ours = [&](const std::string& text) {
        auto keyboard = keyboards.create();
        return keyboard && (*keyboard)->type_text(text).has_value();
    };
    auto xdotool = [](const std::string& text) {
        const char* tmp = std::getenv("VUSK_TEST_TMP");
        const std::string path = std::string(tmp ? tmp : "/tmp") + "/typing_bench.txt";
        std::ofstream(path, std::ios::binary) << text;
        return std::system(("xdotool type --delay 0 --file " + path).c_str()) == 0;
    };

    struct Text {
        const char* name;
        std::u32string chars;
    };
    std::vector<Text> texts = {{"10,000 chars", vusk::testing::mixed_dictation(10'000)},
                               {"1,800 chars", vusk::testing::mixed_dictation(1'800)}};
    if (short_only) texts.erase(texts.begin());
    Desk our_desk, xdotool_desk;
    for (Desk* desk : {&our_desk, &xdotool_desk}) {
        if (desk == &xdotool_desk && ours_only) break;
        if (const std::string error = desk->open(); !error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    const std::vector<std::string> clients = {"GTK", "xterm"};

    std::map<std::pair<std::string, std::string>, Cell> cells;
    for (int round = 0; round < rounds; ++round)
        for (const auto& text : texts)
            for (const auto& name : clients) {
                const std::string utf8 = vusk::testing::to_utf8(text.chars);
                Cell& cell = cells[{text.name, name}];
                our_desk.server.use();
                cell.ours.push_back(measure(our_desk.client(name), utf8, ours));
                if (!cell.ours.back().exact)
                    std::printf("ours into %s, %s, round %d: first difference %s\n", name.c_str(), text.name, round + 1,
                                cell.ours.back().first_difference.c_str());
                if (ours_only) continue;
                xdotool_desk.server.use();
                cell.xdotool.push_back(measure(xdotool_desk.client(name), utf8, xdotool));
            }

    std::printf("%d rounds; median chars/s until the client holds the text\n", rounds);
    for (const auto& text : texts)
        std::printf("%s: %zu distinct characters beyond ASCII\n", text.name,
                    vusk::testing::distinct_non_ascii(text.chars));
    std::printf("%-13s %-6s %10s %-22s %10s %-22s %7s\n", "text", "client", "ours", "", "xdotool", "", "ratio");
    for (const auto& text : texts)
        for (const auto& name : clients) {
            const Cell& cell = cells[{text.name, name}];
            const double our_speed = median_speed(cell.ours, text.chars.size());
            const double their_speed = median_speed(cell.xdotool, text.chars.size());
            std::printf("%-13s %-6s %10.0f %-22s %10.0f %-22s %6.1fx\n", text.name, name.c_str(), our_speed,
                        exactness(cell.ours).c_str(), their_speed, exactness(cell.xdotool).c_str(),
                        their_speed > 0 ? our_speed / their_speed : 0.0);
        }
    return 0;
}
