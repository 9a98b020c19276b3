// The captures against the real PortAudio, reading a PulseAudio virtual microphone that this test
// starts itself: a null sink "vmic" whose monitor is the default source, fed by paplay.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>

#include "platform/portaudio/portaudio_input.h"
#include "voice/capture.h"

using namespace vusk;
using namespace std::chrono_literals;

namespace {

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::vector<int16_t> wav_samples(const voice::WavBytes& wav) {
    std::vector<int16_t> out;
    for (size_t i = 44; i + 1 < wav.size(); i += 2) out.push_back(static_cast<int16_t>(wav[i] | wav[i + 1] << 8));
    return out;
}

// Power of one frequency in the samples (Goertzel).
double power_at(const std::vector<int16_t>& samples, double hz, uint32_t rate) {
    double w = 2.0 * std::numbers::pi * hz / rate;
    double coeff = 2.0 * std::cos(w), s1 = 0, s2 = 0;
    for (int16_t x : samples) {
        double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

// Ends a test that cannot run here for want of a tool or service: skipped on a developer's
// machine, failed under CI (CI set), where scripts/setup has installed everything the tests need
// and a skipped test would pass having tested nothing.
#define CANNOT_RUN(why)                                                 \
    do {                                                                \
        if (under_ci()) FAIL() << "cannot run under CI: " << why;       \
        GTEST_SKIP() << why;                                            \
    } while (false)

// Starts the virtual microphone once for the process; answers why it cannot, or "".
std::string start_virtual_mic() {
    static std::string why = [] {
        const char* tmp = std::getenv("VUSK_TEST_TMP");
        if (!tmp) return std::string("needs the private session of tests/integration/with_desktop");
        if (run("pulseaudio --daemonize=yes --exit-idle-time=-1 -n "
                "--load='module-null-sink sink_name=vmic' --load=module-native-protocol-unix") != 0)
            return std::string("pulseaudio could not start here");
        std::atexit([] { run("pulseaudio --kill"); });
        bool up = false;
        for (int i = 0; i < 50 && !up; ++i) {
            up = run("pactl info") == 0;
            if (!up) std::this_thread::sleep_for(100ms);
        }
        if (!up || run("pactl set-default-source vmic.monitor") != 0)
            return std::string("pulseaudio started but did not answer");
        return std::string();
    }();
    return why;
}

// Runs `body` with the process's stderr going to a file, and answers what was written there.
std::string stderr_of(const std::function<void()>& body) {
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* capture = std::tmpfile();
    ::dup2(::fileno(capture), 2);
    body();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
    std::fclose(capture);
    return text;
}

// First in this process, before any sound server runs: PortAudio initialises without a microphone.
TEST(PortAudioDevices, AMicrophoneThatAppearsLaterIsFoundAndNoProbeWritesToStderr) {
    if (!std::getenv("VUSK_TEST_TMP")) CANNOT_RUN("needs the private session of tests/integration/with_desktop");
    if (run("pactl info") == 0) CANNOT_RUN("a sound server runs already");
    platform::portaudio::PortAudioInput audio;
    const std::string noise = stderr_of([&] {
        EXPECT_FALSE(audio.default_input_device()) << "no sound server, no microphone";
        EXPECT_FALSE(audio.default_input_device()) << "still none";
        ASSERT_EQ(start_virtual_mic(), "");
        // The same input, without a restart, now finds the new microphone and records from it.
        auto clip = voice::record_clip(audio, 1);
        ASSERT_TRUE(clip) << clip.error();
        EXPECT_GT(clip->size(), 44u);
    });
    // ALSA's JACK plugin writes one line of its own when the program's name is too long for a
    // JACK client name; this test's is, the program's ("zorvane-vusk") is not.
    std::string others;
    std::istringstream lines(noise);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("snd_pcm_jack_open: WARNING: JACK client name")) others += line + "\n";
    EXPECT_EQ(others, "");
}

class PortAudioCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_skip = start_virtual_mic();
        if (!s_skip.empty()) return;
        s_dir = std::filesystem::path(std::getenv("VUSK_TEST_TMP")) / "vmic";
        std::filesystem::create_directories(s_dir);
        s_tone = s_dir / "tone.wav";
        ASSERT_EQ(run("sox -n -r 48000 -c 1 -b 16 '" + s_tone.string() + "' synth 8 sine 440 vol 0.5"), 0)
            << "sox is needed to make the test tone";
    }

    void SetUp() override {
        if (!s_skip.empty()) CANNOT_RUN(s_skip);
    }

    static inline std::string s_skip;
    static inline std::filesystem::path s_dir, s_tone;
};

TEST_F(PortAudioCapture, DefaultDeviceOpensMonoFloat) {
    platform::portaudio::PortAudioInput audio;
    auto device = audio.default_input_device();
    ASSERT_TRUE(device) << "no default input device";
    auto config = device->default_input_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->channels, 1);
    EXPECT_EQ(config->sample_format, platform::SampleFormat::F32);
    EXPECT_GE(config->sample_rate, 8000u);
}

TEST_F(PortAudioCapture, ClipCarriesThePlayedTone) {
    platform::portaudio::PortAudioInput audio;
    auto device = audio.default_input_device();
    ASSERT_TRUE(device);
    auto config = device->default_input_config();
    ASSERT_TRUE(config) << config.error();
    const uint32_t rate = config->sample_rate;

    // The tone plays for 8 s and the clip takes 3 s from its middle. The null sink's monitor starts
    // delivering about a second after a recording stream opens (parecord sees the same), so only
    // the last part of the clip holds audio.
    ASSERT_EQ(std::system(("paplay -d vmic '" + s_tone.string() + "' >/dev/null 2>&1 &").c_str()), 0);
    std::this_thread::sleep_for(1s);
    auto wav = voice::record_clip(audio, 3);
    ASSERT_TRUE(wav) << wav.error();
    auto samples = wav_samples(*wav);
    ASSERT_GE(samples.size(), rate) << "far less audio arrived than the clip's length";
    EXPECT_LE(samples.size(), 3 * rate);
    EXPECT_DOUBLE_EQ(voice::wav_duration_secs(*wav), static_cast<double>(samples.size()) / rate);

    double tone = power_at(samples, 440, rate);
    for (double other : {220.0, 330.0, 550.0, 880.0, 1320.0})
        EXPECT_GT(tone, 20 * power_at(samples, other, rate)) << "440 Hz against " << other << " Hz";

    // Zero crossings of the middle part: two per period.
    size_t crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    double hz = static_cast<double>(crossings) / 2.0 / (static_cast<double>(samples.size()) / rate);
    EXPECT_NEAR(hz, 440, 30);
}

TEST_F(PortAudioCapture, NoCallbackRunsAfterClose) {
    platform::portaudio::PortAudioInput audio;
    auto device = audio.default_input_device();
    ASSERT_TRUE(device);
    auto config = device->default_input_config();
    ASSERT_TRUE(config) << config.error();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto stream = device->build_input_stream({config->channels, config->sample_rate},
                                             platform::F32DataCallback([calls](std::span<const float>) { ++*calls; }),
                                             [](std::string_view) {});
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->start());
    for (int i = 0; i < 500 && *calls == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(*calls, 0) << "the stream never delivered";
    (*stream)->close();
    int after_close = *calls;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(*calls, after_close);
    (*stream)->close();  // a second close is harmless
}

}  // namespace
