#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio_input.h"

namespace vusk::fakes {

// An error the driver reports to the stream's error callback instead of a block.
struct FakeStreamError {
    std::string message;
};

// One delivery of the fake driver: a block of interleaved samples or a stream error.
using FakeBlock = std::variant<std::vector<int16_t>, std::vector<float>, FakeStreamError>;

// A microphone whose device, configuration, stream failures and audio are scripted. A started stream
// runs the callbacks on a driver thread of its own, like a real audio layer, and close() joins that
// thread. Audio arrives two ways, which may be mixed:
//   - a source: block i is taken from `next(i)` and delivered at start + i * interval; `next`
//     returning nothing means the device stops delivering (the stream stays open);
//   - deliver(): the test hands one block to the running stream and waits until the callback ran.
class FakeAudioInput final : public platform::AudioInput {
public:
    using Source = std::function<std::optional<FakeBlock>(uint64_t index)>;

    FakeAudioInput();
    ~FakeAudioInput() override;

    std::unique_ptr<platform::InputDevice> default_input_device() override;

    // Script.
    void set_no_device();
    void set_config(std::expected<platform::InputConfig, std::string> config);
    void set_build_error(std::optional<std::string> error);
    void set_start_error(std::optional<std::string> error);
    void set_source(Source next, std::chrono::microseconds interval);

    // Waits until a stream is running (started, not closed); false after the timeout.
    bool wait_until_running(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Runs `before` and then the callback for `block` on the running stream's driver thread, and
    // waits until both are done. False when no stream runs within the timeout or it closes first.
    bool deliver(FakeBlock block, std::function<void()> before = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Observations.
    int streams_built() const;
    int streams_started() const;
    int streams_closed() const;
    std::optional<platform::StreamConfig> last_stream_config() const;
    uint64_t blocks_delivered() const;  // blocks handed to a data callback, both ways
    // Set when a stream was built with a callback of the other sample type than the configuration's.
    bool callback_type_mismatch() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace vusk::fakes
