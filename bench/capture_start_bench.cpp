// Press -> first sample: the time from asking the real PortAudio input for the default microphone
// to the first block of audio in the capture's callback, over 30 captures one after another (the
// first, which initialises the library, is reported apart). Needs a sound server with a default
// source; under tests/integration/with_desktop it starts a PulseAudio server of its own whose
// default source is a sine generator:
//
//   tests/integration/with_desktop build/bench/capture_start_bench

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/portaudio/portaudio_input.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Milliseconds to the first callback, or a negative number when the capture failed; `lookup` gets
// the part spent finding the default device.
double one_capture(vusk::platform::portaudio::PortAudioInput& audio, double& lookup) {
    const auto t0 = Clock::now();
    auto device = audio.default_input_device();
    lookup = ms_since(t0);
    if (!device) return -1;
    auto config = device->default_input_config();
    if (!config) return -1;
    auto first = std::make_shared<std::atomic<int64_t>>(0);
    auto stream = device->build_input_stream(
        {config->channels, config->sample_rate}, vusk::platform::F32DataCallback([first](std::span<const float>) {
            int64_t none = 0;
            first->compare_exchange_strong(none, Clock::now().time_since_epoch().count());
        }),
        [](std::string_view) {});
    if (!stream || !(*stream)->start()) return -1;
    for (int i = 0; i < 2000 && *first == 0; ++i) std::this_thread::sleep_for(1ms);
    (*stream)->close();
    if (*first == 0) return -1;
    const auto at = Clock::time_point(Clock::duration(first->load()));
    return std::chrono::duration<double, std::milli>(at - t0).count();
}

}  // namespace

int main() {
    if (run("pactl info") != 0 && std::getenv("VUSK_TEST_TMP")) {
        run("pulseaudio --daemonize=yes --exit-idle-time=-1 -n --load='module-sine-source source_name=sine' "
            "--load=module-native-protocol-unix");
        for (int i = 0; i < 50 && run("pactl info") != 0; ++i) std::this_thread::sleep_for(100ms);
        run("pactl set-default-source sine");
    }
    vusk::platform::portaudio::PortAudioInput audio;
    double lookup = 0;
    const double cold = one_capture(audio, lookup);
    std::vector<double> times, lookups;
    for (int i = 0; i < 30; ++i) {
        const double ms = one_capture(audio, lookup);
        if (ms < 0) {
            std::printf("capture failed: no microphone?\n");
            return 1;
        }
        times.push_back(ms);
        lookups.push_back(lookup);
        std::this_thread::sleep_for(200ms);
    }
    std::sort(times.begin(), times.end());
    std::sort(lookups.begin(), lookups.end());
    std::printf(
        "press -> first sample over %zu captures: median %.1f ms, min %.1f, max %.1f (first capture, "
        "library start included: %.1f ms); finding the default device: median %.3f ms, max %.3f\n",
        times.size(), times[times.size() / 2], times.front(), times.back(), cold, lookups[lookups.size() / 2],
        lookups.back());
    return 0;
}
