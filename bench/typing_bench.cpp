// Types 10,000 characters of mixed-script text into a small X client, once with our XTest typer
// and once with `xdotool type --delay 0`, and prints the speed of each and what arrived wrong.
// Run under an X server: tests/integration/with_desktop build/bench/typing_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/x11/xtest_keyboard.h"
// After the others: Xlib's macros clash with names in them.
#include "backend/x_text_window.h"

namespace {

constexpr size_t text_length = 10'000;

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

std::string sample_text() {
    const std::string piece =
        "Grüße, déjà vu — naïve café ½ € ß\tЁжик в тумане, Ελληνικά\n日本語のテキスト、中文字符 한국어 "
        "😀👍🏽 "
        "The quick brown fox jumps over the lazy dog. ";
    const auto chars = split_utf8(piece);
    std::string text;
    for (size_t i = 0; i < text_length; ++i) text += chars[i % chars.size()];
    return text;
}

struct Outcome {
    double seconds = 0;
    std::string received;
};

std::map<std::string, Outcome> outcomes;

void report_differences(const std::string& name, const std::string& expected, const std::string& received) {
    const auto want = split_utf8(expected), got = split_utf8(received);
    size_t first = 0;
    while (first < want.size() && first < got.size() && want[first] == got[first]) ++first;
    std::map<std::string, long> balance;
    for (const auto& c : want) ++balance[c];
    for (const auto& c : got) --balance[c];
    std::string missing, extra;
    for (const auto& [c, n] : balance) {
        const std::string shown = c == "\n" ? "\\n" : c == "\t" ? "\\t" : c;
        if (n > 0) missing += shown + "×" + std::to_string(n) + " ";
        if (n < 0) extra += shown + "×" + std::to_string(-n) + " ";
    }
    std::printf("%-8s received %zu of %zu characters; ", name.c_str(), got.size(), want.size());
    if (first == want.size() && got.size() == want.size()) {
        std::printf("all exact\n");
        return;
    }
    std::printf("first difference at character %zu\n         missing: %s\n         extra:   %s\n", first,
                missing.empty() ? "-" : missing.c_str(), extra.empty() ? "-" : extra.c_str());
}

template <typename TypeFn>
void run(benchmark::State& state, const std::string& name, TypeFn type) {
    const std::string text = sample_text();
    for (auto _ : state) {
        vusk::testing::XTextWindow window;
        if (!window.error().empty()) {
            state.SkipWithError(window.error().c_str());
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!type(text)) {
            state.SkipWithError("typing failed");
            return;
        }
        // The time until the client read its last key press.
        std::string received = window.wait_for(text.size(), std::chrono::milliseconds(2000));
        const double seconds = std::chrono::duration<double>(window.last_event_time() - start).count();
        state.SetIterationTime(seconds);
        outcomes[name] = {seconds, std::move(received)};
    }
    state.counters["chars_per_s"] = static_cast<double>(text_length) / outcomes[name].seconds;
}

void BM_XTestTyper(benchmark::State& state) {
    run(state, "ours", [](const std::string& text) {
        auto keyboard = vusk::platform::x11::XTestKeyboardFactory().create();
        return keyboard && (*keyboard)->type_text(text).has_value();
    });
}

void BM_XdotoolType(benchmark::State& state) {
    run(state, "xdotool", [](const std::string& text) {
        const char* path = "/tmp/vusk_typing_bench.txt";
        std::ofstream(path, std::ios::binary) << text;
        return std::system((std::string("xdotool type --delay 0 --file ") + path).c_str()) == 0;
    });
}

BENCHMARK(BM_XTestTyper)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XdotoolType)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const std::string text = sample_text();
    std::printf("\n%zu characters of mixed-script text\n", text_length);
    for (const auto& [name, outcome] : outcomes)
        std::printf("%-8s %10.0f chars/s (%.2f s)\n", name.c_str(), static_cast<double>(text_length) / outcome.seconds,
                    outcome.seconds);
    if (outcomes.contains("ours") && outcomes.contains("xdotool"))
        std::printf("ratio    %10.2f x (ours / xdotool)\n", outcomes["xdotool"].seconds / outcomes["ours"].seconds);
    for (const auto& [name, outcome] : outcomes) report_differences(name, text, outcome.received);
    return 0;
}
