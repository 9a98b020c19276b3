// Release -> text typed: 20 push-to-talk dictations of 5 s each through the recording session and
// the dictation pipeline, with a scripted real-time microphone, the libcurl client against a
// loopback backend that answers at once, and a keyboard that notes when it is asked to type.
// Prints where the time goes, and how much of it is ours beyond the two waits the design asks for.
//
//   build/bench/dictation_latency_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "fakes/fake_app.h"
#include "fakes/fake_audio_input.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_shell.h"
#include "loopback/loopback_http_server.h"
#include "platform/curl/curl_http_client.h"
#include "voice/capture.h"
#include "voice/dictation_pipeline.h"
#include "voice/recording_session.h"

using namespace std::chrono_literals;
using namespace vusk;

namespace {

using Clock = std::chrono::steady_clock;

// Passed to Iterations() below, so each run of the benchmark makes this many dictations, and
// main's table has this many rows unless one is skipped with an error.
constexpr int dictations = 20;
// How long each dictation records before the stop request; main prints it with count() as seconds,
// so it must stay a seconds duration.
constexpr auto dictation_length = 5s;

// The real client, noting when the pipeline hands it the request and when the answer is back.
class TimedHttp final : public platform::HttpClient {
public:
    explicit TimedHttp(platform::HttpClient& inner) : m_inner(inner) {}
    // Both instants are taken before the lock, so waiting for the mutex is not counted; only the
    // latest pair is kept, so each dictation must read it with last() before the next request
    // overwrites it.
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& request) override {
        const auto sent = Clock::now();
        auto response = m_inner.send(request);
        const auto answered = Clock::now();
        std::lock_guard lock(m_mutex);
        m_sent = sent;
        m_answered = answered;
        return response;
    }
    // Gives (sent, answered) of the most recent send; both are default time points until the first
    // request.
    std::pair<Clock::time_point, Clock::time_point> last() const {
        std::lock_guard lock(m_mutex);
        return {m_sent, m_answered};
    }

private:
    platform::HttpClient& m_inner;
    mutable std::mutex m_mutex;
    Clock::time_point m_sent, m_answered;
};

// The instants of one dictation, from the stop request to the typing call.
struct Run {
    // Filled from different sources: stop by the loop, stopped from the listening_stopped event,
    // sent and answered by TimedHttp, received by the server handler, typed by the keyboard fake;
    // main subtracts neighbours to get each stage.
    Clock::time_point stop, stopped, sent, received, answered, typed;
};

// Global so main can print the breakdown after RunSpecifiedBenchmarks returns; cleared at the
// start of the benchmark.
std::vector<Run> runs;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Summary {
    double median = 0, min = 0, max = 0, iqr = 0;
};

// Quartiles by linear interpolation between the sorted values.
Summary summarise(std::vector<double> values) {
    // An empty input gives all zeros instead of indexing an empty vector.
    if (values.empty()) return {};
    std::ranges::sort(values);
    const auto quantile = [&](double q) {
        // With 20 values the median sits at 0.5 * 19 = 9.5, half-way between sorted values 9 and
        // 10; the upper quartile at 14.25 is values[14] plus a quarter of the gap to values[15].
        const double at = q * static_cast<double>(values.size() - 1);
        const auto low = static_cast<size_t>(at);
        // The clamp keeps q = 1 in range; there at - low is 0, so the clamped element adds
        // nothing.
        const size_t high = std::min(low + 1, values.size() - 1);
        return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
    };
    return {quantile(0.5), values.front(), values.back(), quantile(0.75) - quantile(0.25)};
}

template <typename Span>
std::vector<double> each(Span span) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(span(run));
    return values;
}

// Gives the first event with this name; events are cleared before each dictation, so it belongs to
// the current one.
std::optional<Clock::time_point> event_time(const fakes::FakeShell& shell, std::string_view name) {
    for (const auto& event : shell.events())
        if (event.name == name) return event.at;
    return std::nullopt;
}

void BM_ReleaseToTyped(benchmark::State& state) {
    runs.clear();
    loopback::LoopbackHttpServer server;
    std::mutex received_mutex;
    Clock::time_point received;
    // The handler answers at once with a fixed transcript; the lock guards received, which is
    // written on the server's thread and read by the benchmark loop.
    server.post("/transcribe", [&](const httplib::Request&, httplib::Response& response) {
        {
            std::lock_guard lock(received_mutex);
            received = Clock::now();
        }
        response.set_content(R"({"transcript":"hello world"})", "application/json");
    });
    server.start();

    // Without libcurl the benchmark is skipped and runs stays empty, so main prints no breakdown.
    auto curl = platform::curl::CurlHttpClient::create();
    if (!curl) {
        state.SkipWithError(("libcurl: " + curl.error()).c_str());
        return;
    }
    // The app gets the wrapper rather than the client, so the pipeline's requests are timed.
    TimedHttp http(**curl);

    fakes::TempDir dir;
    fakes::FakeShell shell{dir.path()};
    fakes::FakeCursor cursor;
    fakes::FakeAudioInput audio;
    fakes::FakeKeyboardFactory keyboards;
    fakes::NullShortcutService shortcuts;
    core::App app{shell, audio, keyboards, http, shortcuts, cursor};

    // A 48 kHz microphone delivering 10 ms blocks in real time, for ever.
    audio.set_config(platform::InputConfig{1, 48000, platform::SampleFormat::I16});
    // 480 samples at 48,000 Hz are 10 ms, matching the 10 ms period, so audio arrives at real-time
    // rate; the source never returns nullopt.
    audio.set_source([](uint64_t) -> std::optional<fakes::FakeBlock> { return std::vector<int16_t>(480, 1000); },
                     10ms);
    auto settings = core::default_settings();
    // Points the app at the loopback server; a failed save skips the benchmark.
    settings.apiBaseUrl = server.base_url();
    if (auto saved = core::save_settings(app, settings, {}); !saved) {
        state.SkipWithError(("settings: " + saved.error()).c_str());
        return;
    }
    app.state.AUTHENTICATED = true;
    core::set_session_secret(app.state, "d3b07384-d9a0-4c2b-9f1e-000000000001");
    core::set_access_token(app.state, "bench-token");

    for (auto _ : state) {
        shell.clear_events();
        // Counting typing calls beforehand lets the check below demand exactly one new call for
        // this dictation.
        const size_t typed_before = keyboards.typed_at().size();
        // Waiting until the fake input runs makes the sleep below time recording rather than
        // start-up.
        if (!voice::start_recording(app, "push-to-talk") || !audio.wait_until_running()) {
            state.SkipWithError("the dictation did not start");
            return;
        }
        std::this_thread::sleep_for(dictation_length);

        Run run;
        // Stands for the key release; every span in the breakdown starts from it or follows it.
        run.stop = Clock::now();
        (void)voice::stop_recording(app);
        // Shell events were cleared at the top of this iteration, so one event means this
        // dictation's transcript.
        if (!shell.wait_for_event("transcript_final", 1, 10s)) {
            state.SkipWithError("no transcript_final within 10 s");
            return;
        }
        const auto typed_at = keyboards.typed_at();
        const auto stopped = event_time(shell, "listening_stopped");
        // Both a single new typing call and a listening_stopped event are required, or the
        // instants could mix dictations.
        if (typed_at.size() != typed_before + 1 || !stopped) {
            state.SkipWithError("the transcript was not typed");
            return;
        }
        run.typed = typed_at.back();
        run.stopped = *stopped;
        std::tie(run.sent, run.answered) = http.last();
        {
            std::lock_guard lock(received_mutex);
            run.received = received;
        }
        // With UseManualTime only this span is reported, not the recording sleep or the 50 ms
        // pause.
        state.SetIterationTime(std::chrono::duration<double>(run.typed - run.stop).count());
        runs.push_back(run);
        // After transcript_final the session thread still reloads the settings and shows the HUD
        // again; let it finish before the next dictation starts or the fakes go away.
        std::this_thread::sleep_for(50ms);
    }

    const auto latency = summarise(each([](const Run& r) { return ms(r.typed - r.stop); }));
    // The waits the design asks for after stop; if the median were 700 ms and these 600 ms,
    // ours_median_ms would be 100.
    const double fixed = ms(voice::STOP_TAIL + voice::HUD_HIDE_PAUSE);
    state.counters["median_ms"] = latency.median;
    state.counters["min_ms"] = latency.min;
    state.counters["max_ms"] = latency.max;
    state.counters["iqr_ms"] = latency.iqr;
    state.counters["ours_median_ms"] = latency.median - fixed;
}
// Each iteration's time comes from SetIterationTime and is reported in milliseconds.
BENCHMARK(BM_ReleaseToTyped)->Iterations(dictations)->UseManualTime()->Unit(benchmark::kMillisecond);

void print_row(const char* name, const std::vector<double>& values) {
    const auto s = summarise(values);
    // Columns match the header printed in main, one decimal each.
    std::printf("%-34s %8.1f %8.1f %8.1f %8.1f\n", name, s.median, s.min, s.max, s.iqr);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // runs is empty when the benchmark was filtered out or skipped before its first dictation.
    if (runs.empty()) return 0;

    const double fixed = ms(voice::STOP_TAIL + voice::HUD_HIDE_PAUSE);
    std::printf("\n%zu dictations of %lld s, milliseconds\n", runs.size(),
                static_cast<long long>(dictation_length.count()));
    std::printf("%-34s %8s %8s %8s %8s\n", "", "median", "min", "max", "IQR");
    // The five stage rows tile stop to typing, so per run they add up to the release row; their
    // medians need not.
    print_row("stop -> listening_stopped", each([](const Run& r) { return ms(r.stopped - r.stop); }));
    print_row("listening_stopped -> request sent", each([](const Run& r) { return ms(r.sent - r.stopped); }));
    print_row("request sent -> server has it", each([](const Run& r) { return ms(r.received - r.sent); }));
    print_row("server has it -> answer read", each([](const Run& r) { return ms(r.answered - r.received); }));
    print_row("answer read -> type_text", each([](const Run& r) { return ms(r.typed - r.answered); }));
    print_row("release -> type_text", each([](const Run& r) { return ms(r.typed - r.stop); }));
    std::printf("%-34s %8.0f\n", "  of which fixed waits", fixed);
    // Subtracting a constant keeps the order, so this median equals ours_median_ms from the
    // counters.
    print_row("  our own overhead", each([&](const Run& r) { return ms(r.typed - r.stop) - fixed; }));
    return 0;
}
