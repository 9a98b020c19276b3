/*
 * Captures microphone audio for three callers: a timed clip, a dictation that runs until its flag
 * is cleared, and a conversation sent out as base64 chunks. Each capture opens the default device,
 * wraps a shared state in a format-specific callback and starts a stream. The audio thread then
 * appends first-channel samples to a mutex-guarded SampleBuffer while the calling thread sleeps or
 * polls. Once the stream is closed, the caller copies or drains that buffer. A dictation also
 * shares a StopDeadline with its callback, and whichever side first sees the cleared flag sets the
 * end of the tail.
 */
#include "voice/capture.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "support/base64.h"

namespace vusk::voice {

namespace {

using platform::AudioInput;
using platform::DataCallback;
using platform::F32DataCallback;
using platform::I16DataCallback;
using platform::InputConfig;
using platform::InputDevice;
using platform::InputStream;
using platform::SampleFormat;

struct Device {
    std::unique_ptr<InputDevice> device;
    InputConfig config;
};

// Set-up steps up to the choice of callback: device, its configuration, channels, format.
std::expected<Device, std::string> open_default_device(AudioInput& audio) {
    auto device = audio.default_input_device();
    // Each check returns before a stream exists, so a failed set-up leaves nothing to close.
    if (!device) return std::unexpected("No microphone found");
    auto config = device->default_input_config();
    if (!config) return std::unexpected("Mic config: " + config.error());
    // Zero channels would make the frame step zero in append_first_channel, so it is refused here.
    if (config->channels == 0) return std::unexpected("Mic has zero channels");
    // Only these two formats have a callback in callback_for; any other format is refused before a
    // stream is built.
    if (config->sample_format != SampleFormat::I16 && config->sample_format != SampleFormat::F32)
        return std::unexpected("Unsupported mic sample format: " +
                               std::string(platform::sample_format_name(config->sample_format)));
    return Device{std::move(device), *config};
}

// Errors of a running stream are not the user's concern: the capture goes on with what arrives.
void ignore_stream_error(std::string_view) {}

std::expected<std::unique_ptr<InputStream>, std::string> start_stream(Device& device, DataCallback callback) {
    platform::StreamConfig stream_config{device.config.channels, device.config.sample_rate};
    auto stream = device.device->build_input_stream(stream_config, std::move(callback), ignore_stream_error);
    if (!stream) return std::unexpected("Input stream: " + stream.error());
    // A stream that was built but failed to start is closed before the error is returned.
    if (auto started = (*stream)->start(); !started) {
        (*stream)->close();
        return std::unexpected("Play stream: " + started.error());
    }
    return std::move(*stream);
}

// The callable handed to the audio layer holds its own reference to the state, so the state lives
// as long as the stream may call it.
template <class State, void (*CollectI16)(const State&, std::span<const int16_t>),
          void (*CollectF32)(const State&, std::span<const float>)>
DataCallback callback_for(SampleFormat format, std::shared_ptr<State> state) {
    // Any format other than I16 gets the float callback; open_default_device has already ruled out
    // every format but I16 and F32.
    if (format == SampleFormat::I16)
        return I16DataCallback([state](std::span<const int16_t> block) { CollectI16(*state, block); });
    return F32DataCallback([state](std::span<const float> block) { CollectF32(*state, block); });
}

void collect_dictation_i16_now(const DictationCapture& state, std::span<const int16_t> block) {
    collect_dictation_i16(state, block, Clock::now());
}

void collect_dictation_f32_now(const DictationCapture& state, std::span<const float> block) {
    collect_dictation_f32(state, block, Clock::now());
}

// Overloads let append_first_channel take either sample type: int16 passes through, and float goes
// through f32_to_i16.
int16_t to_sample(int16_t v) { return v; }
int16_t to_sample(float v) { return f32_to_i16(v); }

template <class T>
void append_first_channel(SampleBuffer& buffer, std::span<const T> block, uint16_t channels,
                          std::optional<uint64_t> max_samples) {
    // Takes values 0, step, 2·step, … of the interleaved block, including the first value of a
    // trailing partial frame. For example, two channels and a block of 5 values keep indices 0, 2
    // and 4, which gives 3 samples.
    size_t step = std::max<size_t>(channels, 1);
    // The lock is held for the whole block, so a reader sees either none of a block or every
    // sample of it that fit under the cap.
    std::lock_guard lock(buffer.mutex);
    for (size_t i = 0; i < block.size(); i += step) {
        // When there is no cap (nullopt), as in streamed conversations, the buffer grows without
        // limit.
        if (max_samples && buffer.samples.size() >= *max_samples) break;
        buffer.samples.push_back(to_sample(block[i]));
    }
}

template <class T>
void collect_dictation(const DictationCapture& state, std::span<const T> block, Clock::time_point now) {
    // When the flag is cleared, the first party to notice (this callback or the poll loop in
    // record_until_stopped) sets the deadline to now + STOP_TAIL; later calls keep it. For
    // example, if the flag is cleared at t and a block arrives at t+10 ms, the deadline becomes
    // t+90 ms, and blocks up to then are still kept.
    bool running = state.flag->load();
    if (!running) {
        std::lock_guard lock(state.deadline->mutex);
        if (!state.deadline->at) state.deadline->at = now + STOP_TAIL;
    }
    // The deadline is read again under a fresh lock because it may have been set just above or by
    // the poll loop.
    bool before_deadline;
    {
        std::lock_guard lock(state.deadline->mutex);
        before_deadline = state.deadline->at && now < *state.deadline->at;
    }
    if (!running && !before_deadline) return;
    append_first_channel(*state.buffer, block, state.channels, state.max_samples);
}

std::vector<int16_t> copy_samples(SampleBuffer& buffer) {
    std::lock_guard lock(buffer.mutex);
    return buffer.samples;
}

std::string audio_chunk_payload(std::span<const int16_t> chunk) {
    // Each sample becomes two bytes, low byte first. For example, -2 is 0xFFFE, which becomes FE
    // FF.
    std::vector<uint8_t> bytes(chunk.size() * 2);
    for (size_t i = 0; i < chunk.size(); ++i) {
        auto v = static_cast<uint16_t>(chunk[i]);
        bytes[2 * i] = static_cast<uint8_t>(v);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    // A JSON string; base64 needs no escaping.
    std::string payload = support::base64_encode(bytes);
    payload.insert(payload.begin(), '"');
    payload.push_back('"');
    return payload;
}

}  // namespace

int16_t f32_to_i16(float x) {
    // The cast from NaN would be undefined, so NaN becomes silence.
    if (std::isnan(x)) return 0;
    // After clamping, the result spans ±32767. The cast truncates toward zero, so 0.5 gives
    // 16383.5 and then 16383.
    float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
    return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

void collect_clip_i16(const ClipCapture& state, std::span<const int16_t> block) {
    append_first_channel(*state.buffer, block, state.channels, state.max_samples);
}

void collect_clip_f32(const ClipCapture& state, std::span<const float> block) {
    append_first_channel(*state.buffer, block, state.channels, state.max_samples);
}

void collect_dictation_i16(const DictationCapture& state, std::span<const int16_t> block, Clock::time_point now) {
    collect_dictation(state, block, now);
}

void collect_dictation_f32(const DictationCapture& state, std::span<const float> block, Clock::time_point now) {
    collect_dictation(state, block, now);
}

void collect_stream_i16(const StreamCapture& state, std::span<const int16_t> block) {
    append_first_channel(*state.buffer, block, state.channels, std::nullopt);
}

void collect_stream_f32(const StreamCapture& state, std::span<const float> block) {
    append_first_channel(*state.buffer, block, state.channels, std::nullopt);
}

std::expected<WavBytes, std::string> record_clip(AudioInput& audio, uint32_t seconds) {
    auto device = open_default_device(audio);
    if (!device) return std::unexpected(device.error());
    // The limit is computed in 64 bits, so seconds times the sample rate cannot overflow 32-bit
    // arithmetic.
    auto state = std::make_shared<ClipCapture>(ClipCapture{
        std::make_shared<SampleBuffer>(), uint64_t{seconds} * device->config.sample_rate, device->config.channels});
    auto stream = start_stream(
        *device, callback_for<ClipCapture, collect_clip_i16, collect_clip_f32>(device->config.sample_format, state));
    if (!stream) return std::unexpected(stream.error());

    // The clip length is wall-clock time spent sleeping, not a sample count. The callback caps the
    // buffer at max_samples whatever it receives.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    (*stream)->close();

    // The copy is taken after close, so no callback appends while it is made.
    auto samples = copy_samples(*state->buffer);
    if (samples.size() > state->max_samples) samples.resize(static_cast<size_t>(state->max_samples));
    return encode_wav(samples, device->config.sample_rate);
}

std::expected<WavBytes, std::string> record_clip(core::App& app, uint32_t seconds) {
    return record_clip(app.audio, seconds);
}

std::expected<WavBytes, std::string> record_until_stopped(AudioInput& audio, const core::RecordingFlag& flag,
                                                          uint32_t max_secs) {
    auto device = open_default_device(audio);
    if (!device) return std::unexpected(device.error());
    auto deadline = std::make_shared<StopDeadline>();
    auto state = std::make_shared<DictationCapture>(DictationCapture{flag, deadline, std::make_shared<SampleBuffer>(),
                                                                     uint64_t{max_secs} * device->config.sample_rate,
                                                                     device->config.channels});
    auto stream =
        start_stream(*device, callback_for<DictationCapture, collect_dictation_i16_now, collect_dictation_f32_now>(
                                  device->config.sample_format, state));
    if (!stream) return std::unexpected(stream.error());

    // The time limit is checked first, so reaching max_secs ends the capture at once, even during
    // a tail.
    const auto t0 = Clock::now();
    const auto limit = std::chrono::seconds(max_secs);
    while (true) {
        if (Clock::now() - t0 >= limit) break;
        // This sets the deadline for the case where no audio block arrives after the stop.
        // Otherwise the loop could wait on a deadline that only a callback would set.
        if (!flag->load()) {
            std::lock_guard lock(deadline->mutex);
            if (!deadline->at) deadline->at = Clock::now() + STOP_TAIL;
        }
        bool running = flag->load();
        bool tail_over;
        {
            std::lock_guard lock(deadline->mutex);
            tail_over = deadline->at && Clock::now() >= *deadline->at;
        }
        // The loop exits only when the flag is cleared and the tail is over. It checks at least
        // once per DICTATION_POLL.
        if (!running && tail_over) break;
        std::this_thread::sleep_for(DICTATION_POLL);
    }
    (*stream)->close();

    auto samples = copy_samples(*state->buffer);
    // The minimum is a tenth of a second of samples. For example, at 48000 Hz fewer than 4800
    // samples fail.
    if (samples.size() < device->config.sample_rate / 10) return std::unexpected("Recording too short");
    return encode_wav(samples, device->config.sample_rate);
}

std::expected<WavBytes, std::string> record_until_stopped(core::App& app, const core::RecordingFlag& flag,
                                                          uint32_t max_secs) {
    return record_until_stopped(app.audio, flag, max_secs);
}

std::expected<void, std::string> stream_conversation_audio(AudioInput& audio, const core::RecordingFlag& flag,
                                                           uint32_t max_secs, shell::Shell& shell) {
    auto device = open_default_device(audio);
    if (!device) return std::unexpected(device.error());
    auto state =
        std::make_shared<StreamCapture>(StreamCapture{std::make_shared<SampleBuffer>(), device->config.channels});
    auto stream = start_stream(*device, callback_for<StreamCapture, collect_stream_i16, collect_stream_f32>(
                                            device->config.sample_format, state));
    if (!stream) return std::unexpected(stream.error());

    // A chunk is a tenth of a second. For example, at 16000 Hz it is 1600 samples, or 3200 bytes
    // before base64.
    const size_t chunk_len = device->config.sample_rate / 10;
    const auto t0 = Clock::now();
    const auto limit = std::chrono::seconds(max_secs);
    std::vector<int16_t> chunk;
    while (Clock::now() - t0 < limit) {
        bool stopped = false;
        bool have_chunk = false;
        {
            // The flag is read under the buffer's lock, in one step with taking the chunk: audio
            // that the callback appended after a stop can then never leave as a chunk.
            std::lock_guard lock(state->buffer->mutex);
            auto& samples = state->buffer->samples;
            if (!flag->load()) {
                stopped = true;
            } else if (samples.size() >= chunk_len) {
                auto end = samples.begin() + static_cast<std::ptrdiff_t>(chunk_len);
                chunk.assign(samples.begin(), end);
                samples.erase(samples.begin(), end);
                have_chunk = true;
            }
        }
        if (stopped) break;
        // A failed emit loses this chunk only; the next tick goes on.
        if (have_chunk) (void)shell.emit("audio_chunk", audio_chunk_payload(chunk));
        std::this_thread::sleep_for(CONVERSATION_TICK);
    }
    (*stream)->close();
    // After the stream has started, the result is always success: a stop, a timeout and failed
    // emits all end the same way.
    return {};
}

std::expected<void, std::string> stream_conversation_audio(const core::RecordingFlag& flag, uint32_t max_secs,
                                                           core::App& app) {
    return stream_conversation_audio(app.audio, flag, max_secs, app.shell);
}

}  // namespace vusk::voice
