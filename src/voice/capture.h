#pragma once

// Microphone capture: a fixed-length clip, a dictation that runs until its session is stopped, and a
// conversation streamed to the pages as "audio_chunk" events. Each opens the default input device in
// its default configuration and keeps the first channel of every frame as signed 16-bit samples.
//
// The three captures block the calling thread for the whole capture; call them from a session or
// listener thread, never from the shell's main thread. They share nothing but the device, so a clip
// may run beside a dictation or a conversation.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/session_state.h"
#include "platform/audio_input.h"
#include "shell/shell.h"
#include "voice/wav.h"

namespace vusk::voice {

// The longest dictation and conversation capture, in whole seconds.
inline constexpr uint32_t MAX_CAPTURE_SECS = 300;
// How long a dictation keeps capturing after its flag is cleared, so the last word is not clipped.
inline constexpr std::chrono::milliseconds STOP_TAIL{80};
inline constexpr std::chrono::milliseconds DICTATION_POLL{10};
inline constexpr std::chrono::milliseconds CONVERSATION_TICK{20};

// Wake-word clips. Returns WAV bytes of at most `seconds` times the sample rate samples; a clip that
// received nothing is a 44-byte file.
std::expected<WavBytes, std::string> record_clip(platform::AudioInput& audio, uint32_t seconds);
std::expected<WavBytes, std::string> record_clip(core::App& app, uint32_t seconds);

// A dictation: captures while `flag` is set, then for STOP_TAIL more, or until `max_secs` have passed
// (then without a tail). Fewer than sample rate / 10 samples fail with "Recording too short".
std::expected<WavBytes, std::string> record_until_stopped(platform::AudioInput& audio, const core::RecordingFlag& flag,
                                                          uint32_t max_secs);
std::expected<WavBytes, std::string> record_until_stopped(core::App& app, const core::RecordingFlag& flag,
                                                          uint32_t max_secs);

// A conversation: emits "audio_chunk" with 100 ms of audio (base64 of 16-bit little-endian PCM, as a
// JSON string) at most once per 20 ms tick until `flag` is cleared or `max_secs` have passed. What
// is still buffered at the end is discarded.
std::expected<void, std::string> stream_conversation_audio(platform::AudioInput& audio, const core::RecordingFlag& flag,
                                                           uint32_t max_secs, shell::Shell& shell);
std::expected<void, std::string> stream_conversation_audio(const core::RecordingFlag& flag, uint32_t max_secs,
                                                           core::App& app);

// ---- The pieces shared by a capture and its audio callback. Public so that tests can drive the
// callbacks directly with chosen blocks and instants.

using Clock = std::chrono::steady_clock;

struct SampleBuffer {
    std::mutex mutex;
    std::vector<int16_t> samples;
};

struct StopDeadline {
    std::mutex mutex;
    std::optional<Clock::time_point> at;
};

struct ClipCapture {
    std::shared_ptr<SampleBuffer> buffer;
    uint64_t max_samples = 0;
    uint16_t channels = 1;
};

struct DictationCapture {
    core::RecordingFlag flag;
    std::shared_ptr<StopDeadline> deadline;
    std::shared_ptr<SampleBuffer> buffer;
    uint64_t max_samples = 0;
    uint16_t channels = 1;
};

struct StreamCapture {
    std::shared_ptr<SampleBuffer> buffer;
    uint16_t channels = 1;
};

// Clamp to [-1, 1], scale by 32767 in single precision, truncate toward zero; NaN gives 0.
int16_t f32_to_i16(float x);

// One interleaved block each; only the first value of every (possibly partial) frame is kept.
void collect_clip_i16(const ClipCapture& state, std::span<const int16_t> block);
void collect_clip_f32(const ClipCapture& state, std::span<const float> block);
void collect_dictation_i16(const DictationCapture& state, std::span<const int16_t> block, Clock::time_point now);
void collect_dictation_f32(const DictationCapture& state, std::span<const float> block, Clock::time_point now);
void collect_stream_i16(const StreamCapture& state, std::span<const int16_t> block);
void collect_stream_f32(const StreamCapture& state, std::span<const float> block);

}  // namespace vusk::voice
