/*
 * Exercises the three microphone captures, record_clip, record_until_stopped and
 * stream_conversation_audio, against FakeAudioInput, which replays scripted blocks or a timed
 * source, and FakeShell, which records emitted events. Dictation and conversation run on another
 * thread through std::async while the test delivers audio and then clears the shared
 * RecordingFlag, which is how those captures are told to stop; await joins them with a timeout.
 * Clip and dictation return WAV bytes, read back past a 44-byte header, and conversation sends
 * base64 JSON strings in audio_chunk events. The DictationCallback tests call the per-block
 * collectors directly with chosen timestamps to pin down the stop tail.
 */
#include "voice/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <numeric>
#include <thread>

#include "fakes/fake_audio_input.h"
#include "fakes/fake_shell.h"

using namespace vusk;
using namespace std::chrono_literals;
using fakes::FakeAudioInput;
using fakes::FakeBlock;
using platform::SampleFormat;

namespace {

// A flag that is true means recording goes on; clearing it asks the capture to stop.
core::RecordingFlag new_flag() { return std::make_shared<std::atomic<bool>>(true); }

std::vector<int16_t> wav_samples(const voice::WavBytes& wav) {
    std::vector<int16_t> out;
    // Skips the 44-byte header and reads the data as little-endian 16-bit samples; an odd final
    // byte is dropped.
    for (size_t i = 44; i + 1 < wav.size(); i += 2) out.push_back(static_cast<int16_t>(wav[i] | wav[i + 1] << 8));
    return out;
}

std::vector<uint8_t> base64_decode(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        // Padding ends the data, and the leftover bits of the last group are dropped.
        if (c == '=') break;
        // Each character adds six bits. Once eight are pending, the oldest eight are emitted, and
        // bits that overflow the 32-bit accumulator are never needed again.
        acc = acc << 6 | static_cast<uint32_t>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

// The samples of one "audio_chunk" payload, which must be a JSON string.
std::vector<int16_t> chunk_samples(const std::string& payload) {
    EXPECT_GE(payload.size(), 2u);
    EXPECT_EQ(payload.front(), '"');
    EXPECT_EQ(payload.back(), '"');
    auto raw = base64_decode(std::string_view(payload).substr(1, payload.size() - 2));
    std::vector<int16_t> out;
    // Pairs bytes little-endian as wav_samples does, but there is no header to skip.
    for (size_t i = 0; i + 1 < raw.size(); i += 2) out.push_back(static_cast<int16_t>(raw[i] | raw[i + 1] << 8));
    return out;
}

std::vector<int16_t> counting(size_t n, int16_t from = 0) {
    std::vector<int16_t> v(n);
    // The modulo keeps the offset under 30000, so long runs stay distinct and, for small starts,
    // within int16.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(from + static_cast<int16_t>(i % 30000));
    return v;
}

// Waits for a capture running on another thread; clears the flag on a hang so the test fails fast
// instead of stalling.
template <class T>
T await(std::future<T>& result, const core::RecordingFlag& flag, std::chrono::seconds timeout = 10s) {
    if (result.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "capture did not end in time";
        flag->store(false);
    }
    // get blocks until the capture returns; after a hang, the cleared flag is what lets that
    // happen.
    return result.get();
}

enum class Kind { Clip, Dictation, Conversation };

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::Clip:
            return "clip";
        case Kind::Dictation:
            return "dictation";
        case Kind::Conversation:
            return "conversation";
    }
    return "";
}

// Runs one capture of `kind` to its end and returns its error text, or "" on success.
std::string capture_error(Kind kind, FakeAudioInput& audio) {
    fakes::FakeShell shell;
    auto flag = new_flag();
    flag->store(false);  // a capture that does get going ends at once
    switch (kind) {
        case Kind::Clip: {
            // A zero-second clip needs no audio, so only a set-up error can make it fail.
            auto r = voice::record_clip(audio, 0);
            return r ? "" : r.error();
        }
        case Kind::Dictation: {
            auto r = voice::record_until_stopped(audio, flag, 1);
            return r ? "" : r.error();
        }
        case Kind::Conversation: {
            auto r = voice::stream_conversation_audio(audio, flag, 1, shell);
            return r ? "" : r.error();
        }
    }
    return "";
}

}  // namespace

TEST(FloatToSample, ClampsScalesAndTruncates) {
    struct Case {
        float in;
        int16_t out;
    };
    // Inputs are clamped to [-1, 1], scaled by 32767 and truncated toward zero. For example, 0.5
    // gives 16383.5, kept as 16383, and 0.99999 gives about 32766.7, kept as 32766.
    std::vector<Case> cases{
        {1.0f, 32767},
        {1.5f, 32767},
        {-1.0f, -32767},
        {-2.0f, -32767},
        {0.5f, 16383},
        {-0.5f, -16383},
        {0.25f, 8191},
        {0.99999f, 32766},
        {0.00003f, 0},
        {-0.00003f, 0},
        {0.0f, 0},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32767},
    };
    for (const auto& c : cases) EXPECT_EQ(voice::f32_to_i16(c.in), c.out) << c.in;
    // NaN of either sign maps to 0, not to a limit.
    EXPECT_EQ(voice::f32_to_i16(std::nanf("")), 0);
    EXPECT_EQ(voice::f32_to_i16(-std::nanf("")), 0);
}

// Every capture kind with each accepted format and several channel counts, through the fake driver.
TEST(Capture, KeepsTheFirstChannelOfEveryFrame) {
    struct Row {
        const char* name;
        SampleFormat format;
        uint16_t channels;
        std::vector<FakeBlock> blocks;
        std::vector<int16_t> expected;
    };
    // In the f32 stereo row, the frames (0.5, 9), (-1, 9) and (2, 0) keep only 0.5, -1 and 2, and
    // the last is clamped to 32767. The other channels never reach the output, even when out of
    // range.
    std::vector<Row> rows{
        {"i16 mono", SampleFormat::I16, 1, {std::vector<int16_t>{5, -6}, std::vector<int16_t>{7}}, {5, -6, 7}},
        // 5 values from a stereo device are 3 frames, the last one partial.
        {"i16 stereo, partial frame", SampleFormat::I16, 2, {std::vector<int16_t>{1, 100, 2, 200, 3}}, {1, 2, 3}},
        {"f32 stereo",
         SampleFormat::F32,
         2,
         {std::vector<float>{0.5f, 9.0f, -1.0f, 9.0f}, std::vector<float>{2.0f, 0.0f}},
         {16383, -32767, 32767}},
        {"f32 three channels, partial frame",
         SampleFormat::F32,
         3,
         {std::vector<float>{0.25f, 1, 1, -0.5f, 1}},
         {8191, -16383}},
    };
    // A rate of 10 Hz makes a single sample a full 100 ms, so every row passes the dictation's minimum
    // and every sample leaves the conversation as a chunk of its own.
    constexpr uint32_t rate = 10;
    for (const auto& row : rows) {
        // Each row runs through all three kinds with a fresh fake, so every kind must reduce
        // frames in the same way.
        for (Kind kind : {Kind::Clip, Kind::Dictation, Kind::Conversation}) {
            SCOPED_TRACE(std::string(row.name) + ", " + kind_name(kind));
            FakeAudioInput audio;
            fakes::FakeShell shell;
            audio.set_config(platform::InputConfig{row.channels, rate, row.format});
            auto flag = new_flag();
            // The capture runs on another thread so the test can feed blocks and clear the flag
            // while it records.
            std::future<std::vector<int16_t>> result = std::async(std::launch::async, [&] {
                std::vector<int16_t> got;
                if (kind == Kind::Clip) {
                    if (auto wav = voice::record_clip(audio, 1)) got = wav_samples(*wav);
                } else if (kind == Kind::Dictation) {
                    if (auto wav = voice::record_until_stopped(audio, flag, 5)) got = wav_samples(*wav);
                } else {
                    // Each event holds one chunk, so joining them in arrival order rebuilds the
                    // stream.
                    EXPECT_TRUE(voice::stream_conversation_audio(audio, flag, 5, shell));
                    for (const auto& e : shell.events()) {
                        auto s = chunk_samples(e.payload_json);
                        got.insert(got.end(), s.begin(), s.end());
                    }
                }
                return got;
            });
            for (const auto& block : row.blocks) ASSERT_TRUE(audio.deliver(block));
            if (kind == Kind::Conversation) {
                // Waiting for every chunk first matters, because clearing the flag discards audio
                // still buffered, as a later test shows.
                EXPECT_TRUE(shell.wait_for_event("audio_chunk", row.expected.size(), 5s));
            }
            flag->store(false);
            EXPECT_EQ(await(result, flag), row.expected);
            // For every kind, callbacks get the sample type they expect, the stream opens with the
            // device's own channel count and rate, and it is closed exactly once.
            EXPECT_FALSE(audio.callback_type_mismatch());
            ASSERT_TRUE(audio.last_stream_config());
            EXPECT_EQ(audio.last_stream_config()->channels, row.channels);
            EXPECT_EQ(audio.last_stream_config()->sample_rate, rate);
            EXPECT_EQ(audio.streams_closed(), 1);
        }
    }
}

TEST(Capture, SetUpFailuresEndEveryCaptureWithTheirText) {
    struct Row {
        const char* name;
        std::function<void(FakeAudioInput&)> script;
        std::string error;
        int built;
    };
    std::vector<Row> rows{
        {"no device", [](auto& a) { a.set_no_device(); }, "No microphone found", 0},
        {"config error", [](auto& a) { a.set_config(std::unexpected("device busy")); }, "Mic config: device busy", 0},
        {"zero channels",
         [](auto& a) {
             a.set_config(platform::InputConfig{0, 48000, SampleFormat::I16});
         },
         "Mic has zero channels", 0},
        {"unsigned 8-bit",
         [](auto& a) {
             a.set_config(platform::InputConfig{1, 48000, SampleFormat::U8});
         },
         "Unsupported mic sample format: U8", 0},
        {"64-bit float",
         [](auto& a) {
             a.set_config(platform::InputConfig{2, 48000, SampleFormat::F64});
         },
         "Unsupported mic sample format: F64", 0},
        {"DSD",
         [](auto& a) {
             a.set_config(platform::InputConfig{2, 48000, SampleFormat::DsdU16});
         },
         "Unsupported mic sample format: DsdU16", 0},
        {"build error", [](auto& a) { a.set_build_error("no such rate"); }, "Input stream: no such rate", 0},
        {"start error", [](auto& a) { a.set_start_error("device gone"); }, "Play stream: device gone", 1},
    };
    // built counts the streams created. Every failure before building leaves it at 0, while a
    // start failure comes after one stream is built, and that stream must still be closed.
    for (const auto& row : rows) {
        for (Kind kind : {Kind::Clip, Kind::Dictation, Kind::Conversation}) {
            SCOPED_TRACE(std::string(row.name) + ", " + kind_name(kind));
            FakeAudioInput audio;
            row.script(audio);
            EXPECT_EQ(capture_error(kind, audio), row.error);
            EXPECT_EQ(audio.streams_built(), row.built);
            EXPECT_EQ(audio.streams_closed(), row.built);  // a built stream is closed again
        }
    }
}

TEST(DictationCallback, KeepsAudioForTheTailAfterTheStopAndNoLonger) {
    auto flag = new_flag();
    // The arguments are the flag, the shared deadline, the shared buffer, a limit of 100 samples
    // and 2 channels, so the frame {1, 0} adds one sample per call.
    voice::DictationCapture state{flag, std::make_shared<voice::StopDeadline>(),
                                  std::make_shared<voice::SampleBuffer>(), 100, 2};
    const auto t = voice::Clock::now();
    const std::vector<int16_t> frame{1, 0};

    voice::collect_dictation_i16(state, frame, t);
    EXPECT_FALSE(state.deadline->at) << "no deadline while the flag is set";

    flag->store(false);
    voice::collect_dictation_i16(state, frame, t + 5ms);  // the first block after the stop sets the deadline
    ASSERT_TRUE(state.deadline->at);
    EXPECT_EQ(*state.deadline->at, t + 5ms + voice::STOP_TAIL);
    // The test takes STOP_TAIL as 80 ms, so the deadline is t + 85 ms. The block at 84 ms is kept
    // and those at 85 and 200 ms are not, which leaves the samples from t, t + 5 ms and t + 84 ms.
    voice::collect_dictation_i16(state, frame, t + 84ms);
    voice::collect_dictation_i16(state, frame, t + 85ms);  // the deadline itself is past the tail
    voice::collect_dictation_i16(state, frame, t + 200ms);
    EXPECT_EQ(state.buffer->samples.size(), 3u);
    EXPECT_EQ(*state.deadline->at, t + 5ms + voice::STOP_TAIL) << "set once only";
}

TEST(DictationCallback, AnExistingDeadlineIsKeptAndTheLimitCutsBlocks) {
    auto flag = new_flag();
    flag->store(false);
    auto deadline = std::make_shared<voice::StopDeadline>();
    const auto t = voice::Clock::now();
    deadline->at = t + 10ms;  // the loop saw the stop first
    // The limit is 4 samples on one channel. Because the deadline is already set, the cleared flag
    // must not move it.
    voice::DictationCapture state{flag, deadline, std::make_shared<voice::SampleBuffer>(), 4, 1};
    voice::collect_dictation_f32(state, std::vector<float>{0.5f, 0.5f, 0.5f}, t);
    voice::collect_dictation_f32(state, std::vector<float>{1.0f, 1.0f, 1.0f}, t + 9ms);  // only one fits
    // This block is past the deadline, so it is dropped whole.
    voice::collect_dictation_f32(state, std::vector<float>{1.0f}, t + 11ms);
    // 0.5 scales to 16383 and 1.0 to 32767; only the first 1.0 fitted under the limit.
    EXPECT_EQ(state.buffer->samples, (std::vector<int16_t>{16383, 16383, 16383, 32767}));
    EXPECT_EQ(*deadline->at, t + 10ms);
}

TEST(Dictation, AudioAfterTheStopIsKeptForAboutTheTail) {
    // 10 ms blocks in real time; each block's samples carry its index.
    constexpr uint32_t rate = 16000;
    FakeAudioInput audio;
    audio.set_config(platform::InputConfig{1, rate, SampleFormat::I16});
    audio.set_source(
        [](uint64_t i) -> std::optional<FakeBlock> {
            // 160 samples are 10 ms at 16 kHz, and every sample equals its block index, so the
            // last sample in the WAV tells which block was kept last.
            return std::vector<int16_t>(rate / 100, static_cast<int16_t>(i));
        },
        10ms);
    auto flag = new_flag();
    auto result = std::async(std::launch::async, [&] { return voice::record_until_stopped(audio, flag, 30); });
    ASSERT_TRUE(audio.wait_until_running());
    while (audio.blocks_delivered() < 20) std::this_thread::sleep_for(1ms);
    flag->store(false);
    // This is the newest block seen before the stop; later blocks may already be in flight.
    auto last_before_stop = static_cast<int16_t>(audio.blocks_delivered() - 1);

    auto wav = await(result, flag);
    ASSERT_TRUE(wav) << wav.error();
    auto samples = wav_samples(*wav);
    ASSERT_FALSE(samples.empty());
    int blocks_after_stop = samples.back() - last_before_stop;
    // The exact cut is the callback's (tested above); here the whole capture must keep some of the
    // tail and stop taking audio once it is over, whatever the scheduling.
    EXPECT_GE(blocks_after_stop, 1);
    // At 10 ms per block, the upper bound of ten blocks allows for scheduling while still proving
    // that audio stops being taken after the tail.
    EXPECT_LE(blocks_after_stop, 10);
    for (size_t i = 1; i < samples.size(); ++i) ASSERT_LE(samples[i - 1], samples[i]) << "order kept";
}

TEST(Dictation, TooShortBelowATenthOfASecond) {
    // 1600 samples at 16 kHz is exactly 0.1 s, the shortest recording accepted; 1599 samples and
    // no samples are both rejected.
    for (size_t n : {size_t{0}, size_t{1599}, size_t{1600}}) {
        SCOPED_TRACE(n);
        FakeAudioInput audio;
        audio.set_config(platform::InputConfig{1, 16000, SampleFormat::I16});
        auto flag = new_flag();
        auto result = std::async(std::launch::async, [&] { return voice::record_until_stopped(audio, flag, 30); });
        if (n > 0) {
            ASSERT_TRUE(audio.deliver(counting(n)));
        }
        ASSERT_TRUE(audio.wait_until_running());
        flag->store(false);
        auto wav = await(result, flag);
        if (n < 1600) {
            ASSERT_FALSE(wav);
            EXPECT_EQ(wav.error(), "Recording too short");
        } else {
            ASSERT_TRUE(wav) << wav.error();
            EXPECT_EQ(wav_samples(*wav), counting(n));
            EXPECT_DOUBLE_EQ(voice::wav_duration_secs(*wav), 0.1);
        }
    }
}

TEST(Dictation, EndsAtTheLimitWithoutAStopAndHoldsNoMoreThanTheLimit) {
    // Audio arrives much faster than real time, so the buffer reaches its cap long before the limit.
    constexpr uint32_t rate = 8000;
    FakeAudioInput audio;
    audio.set_config(platform::InputConfig{1, rate, SampleFormat::I16});
    audio.set_source([](uint64_t i) -> std::optional<FakeBlock> { return counting(1000, static_cast<int16_t>(i)); },
                     1ms);
    auto flag = new_flag();
    auto result = std::async(std::launch::async, [&] { return voice::record_until_stopped(audio, flag, 1); });
    auto wav = await(result, flag);
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_TRUE(flag->load()) << "nobody stopped it";
    // The one-second limit holds 8000 samples at most, so the WAV is 44 + 2 * 8000 = 16044 bytes,
    // although audio arrives at eight times real time.
    EXPECT_EQ(wav->size(), 44u + 2 * rate);
}

TEST(Dictation, ADeviceThatStopsDeliveringRunsUntilTheStopAndKeepsWhatCame) {
    FakeAudioInput audio;
    audio.set_config(platform::InputConfig{2, 16000, SampleFormat::F32});
    audio.set_source(
        [](uint64_t i) -> std::optional<FakeBlock> {
            // After two blocks the source delivers nothing more, yet the capture keeps waiting for
            // the flag.
            if (i >= 2) return std::nullopt;
            return std::vector<float>(2 * 1000, 0.5f);
        },
        0ms);
    auto flag = new_flag();
    auto result = std::async(std::launch::async, [&] { return voice::record_until_stopped(audio, flag, 30); });
    ASSERT_TRUE(audio.wait_until_running());
    // A stream error on the way changes nothing.
    ASSERT_TRUE(audio.deliver(fakes::FakeStreamError{"overflow"}));
    EXPECT_EQ(result.wait_for(150ms), std::future_status::timeout) << "silence does not end a dictation";
    flag->store(false);
    auto wav = await(result, flag);
    ASSERT_TRUE(wav) << wav.error();
    // Two blocks of 1000 stereo frames at 0.5 keep 2000 first-channel samples of 16383.
    EXPECT_EQ(wav_samples(*wav), std::vector<int16_t>(2000, 16383));
}

TEST(Clip, HoldsAtMostItsSecondsOfAudio) {
    constexpr uint32_t rate = 8000;
    FakeAudioInput audio;
    audio.set_config(platform::InputConfig{1, rate, SampleFormat::I16});
    audio.set_source([](uint64_t i) -> std::optional<FakeBlock> { return counting(1000, static_cast<int16_t>(i)); },
                     1ms);
    auto wav = voice::record_clip(audio, 1);
    ASSERT_TRUE(wav) << wav.error();
    // The cap is the same as for dictation: one second at 8 kHz, whatever the source still offers.
    EXPECT_EQ(wav->size(), 44u + 2 * rate);
    EXPECT_EQ(audio.streams_closed(), 1);
}

TEST(Clip, NothingReceivedGivesAnEmptyWav) {
    FakeAudioInput audio;
    audio.set_config(platform::InputConfig{1, 48000, SampleFormat::F32});
    auto wav = voice::record_clip(audio, 1);
    ASSERT_TRUE(wav) << wav.error();
    // Only the 44-byte header remains, with no samples after it.
    EXPECT_EQ(wav->size(), 44u);
}

TEST(Conversation, SendsHundredMillisecondChunksInOrderOnePerTick) {
    struct Row {
        uint32_t rate;
        size_t chunk_chars;
    };
    // Chunk text sizes are the base64 of rate / 10 samples at two bytes each. 4800 samples make
    // 9600 bytes and 12800 characters, and 4410 make 8820 bytes and 11760 characters. 1600 samples
    // make 3200 bytes, which is not a multiple of three, so they give 4268 characters ending in
    // one pad.
    for (auto [rate, chunk_chars] : {Row{48000, 12800}, Row{44100, 11760}, Row{16000, 4268}}) {
        SCOPED_TRACE(rate);
        const size_t chunk_len = rate / 10;
        FakeAudioInput audio;
        fakes::FakeShell shell;
        audio.set_config(platform::InputConfig{1, rate, SampleFormat::I16});
        auto flag = new_flag();
        auto result =
            std::async(std::launch::async, [&] { return voice::stream_conversation_audio(audio, flag, 30, shell); });
        // 250 ms at once: two chunks leave, the remaining 50 ms wait for more audio.
        auto audio_in = counting(chunk_len * 5 / 2);
        ASSERT_TRUE(audio.deliver(audio_in));
        ASSERT_TRUE(shell.wait_for_event("audio_chunk", 2, 5s));
        // Gives a stray half chunk time to appear before checking that none did.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(shell.events().size(), 2u) << "half a chunk is not sent";
        auto more = counting(chunk_len / 2, static_cast<int16_t>(audio_in.size()));
        audio_in.insert(audio_in.end(), more.begin(), more.end());
        ASSERT_TRUE(audio.deliver(more));
        ASSERT_TRUE(shell.wait_for_event("audio_chunk", 3, 5s));
        flag->store(false);
        ASSERT_TRUE(await(result, flag));

        auto events = shell.events();
        ASSERT_EQ(events.size(), 3u);
        std::vector<int16_t> sent;
        for (const auto& e : events) {
            EXPECT_EQ(e.name, "audio_chunk");
            // The two extra characters are the surrounding JSON quotes.
            EXPECT_EQ(e.payload_json.size(), chunk_chars + 2);
            auto s = chunk_samples(e.payload_json);
            EXPECT_EQ(s.size(), chunk_len);
            sent.insert(sent.end(), s.begin(), s.end());
        }
        EXPECT_EQ(sent, audio_in);
        if (rate == 16000) {
            EXPECT_TRUE(events[0].payload_json.ends_with("=\""));
            EXPECT_FALSE(events[0].payload_json.ends_with("==\""));
        }
    }
}

TEST(Conversation, AudioBufferedWhenTheFlagIsClearedIsDiscarded) {
    FakeAudioInput audio;
    fakes::FakeShell shell;
    audio.set_config(platform::InputConfig{1, 16000, SampleFormat::I16});
    auto flag = new_flag();
    auto result =
        std::async(std::launch::async, [&] { return voice::stream_conversation_audio(audio, flag, 30, shell); });
    // 150 ms arrive in the same instant as the stop.
    audio.deliver(counting(2400), [&] { flag->store(false); });
    ASSERT_TRUE(await(result, flag));
    EXPECT_TRUE(shell.events().empty());
    EXPECT_EQ(audio.streams_closed(), 1);
}

TEST(Conversation, EndsAtTheLimitAndSurvivesFailedEmits) {
    FakeAudioInput audio;
    fakes::FakeShell shell;
    // Emits fail for the first 300 ms, and the capture must neither end nor stop chunking because
    // of that.
    shell.set_emit_error("no windows");
    audio.set_config(platform::InputConfig{1, 16000, SampleFormat::I16});
    // 160 samples every 10 ms is real time at 16 kHz, so the one-second limit, not the source,
    // ends the capture.
    audio.set_source([](uint64_t) -> std::optional<FakeBlock> { return counting(160); }, 10ms);
    auto flag = new_flag();
    auto result =
        std::async(std::launch::async, [&] { return voice::stream_conversation_audio(audio, flag, 1, shell); });
    std::this_thread::sleep_for(300ms);
    shell.set_emit_error(std::nullopt);
    EXPECT_TRUE(shell.wait_for_event("audio_chunk", 1, 5s)) << "chunks go on after failed emits";
    EXPECT_TRUE(await(result, flag));
    EXPECT_TRUE(flag->load()) << "nobody stopped it";
}
