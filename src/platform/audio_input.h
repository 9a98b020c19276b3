#pragma once

// The default microphone: its default configuration and input streams with data and error callbacks.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vusk::platform {

// Sample formats an audio input layer may report. The capture accepts I16 and F32 only; the others
// exist so that a device in another format can be named in the capture's error.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

// "I16", "F32", "DsdU8", ...
std::string_view sample_format_name(SampleFormat format);

// A device's default input configuration.
struct InputConfig {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    SampleFormat sample_format = SampleFormat::I16;
};

// What a stream is built with. The device's default buffer size is always used.
struct StreamConfig {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
};

// One block of interleaved samples of the stream's format. Called on the audio layer's own thread,
// once per block, blocks in the order of capture. A callback must not block for long and must not
// call back into the audio layer.
using I16DataCallback = std::function<void(std::span<const int16_t>)>;
using F32DataCallback = std::function<void(std::span<const float>)>;
using DataCallback = std::variant<I16DataCallback, F32DataCallback>;
// Errors the audio layer meets while the stream runs. Same thread rules as the data callback.
using ErrorCallback = std::function<void(std::string_view)>;

// An open input stream. Its callbacks are destroyed with it.
class InputStream {
public:
    virtual ~InputStream() = default;  // closes the stream first when it is still open
    virtual std::expected<void, std::string> start() = 0;
    // Once close() has returned, no callback of this stream is running and none will run.
    // Repeated calls do nothing.
    virtual void close() = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual std::expected<InputConfig, std::string> default_input_config() = 0;
    // The data callback's alternative must match the sample format asked for: I16 or F32.
    virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                                        DataCallback data,
                                                                                        ErrorCallback error) = 0;
};

// Every operation is safe from any thread; several streams (even on the same device) may be open at once.
class AudioInput {
public:
    virtual ~AudioInput() = default;
    // nullptr when the system has no default input device.
    virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace vusk::platform
