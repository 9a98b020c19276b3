/*
 * Simulates an audio input: FakeAudioInput hands out devices that build FakeStreams, and all of
 * them share one Shared record behind a single mutex and condition variable. Starting a stream
 * launches a thread that runs blocks queued by deliver() first and otherwise pulls blocks from the
 * configured source on a fixed schedule, passing each to the data or error callback. Counters let
 * a test check how many streams were built, started and closed and how many blocks reached a
 * callback. deliver() feeds only the newest stream that was started and not yet closed.
 */
#include "fakes/fake_audio_input.h"

#include <thread>

namespace vusk::fakes {

namespace {

using Clock = std::chrono::steady_clock;

// Held both by the queue and by the waiting deliver() call; done is set under the mutex only after
// the hook and the callback have returned.
struct Delivery {
    FakeBlock block;
    std::function<void()> before;
    bool done = false;
};

}  // namespace

// Every field, and each stream's m_closed, is read and written under mutex; cv wakes stream
// threads for new work or closing, and waiters for progress.
struct FakeAudioInput::Shared {
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool has_device = true;
    std::expected<platform::InputConfig, std::string> config =
        platform::InputConfig{1, 16000, platform::SampleFormat::I16};
    std::optional<std::string> build_error, start_error;
    Source source;
    std::chrono::microseconds interval{0};

    int built = 0, started = 0, closed = 0;
    std::optional<platform::StreamConfig> last_config;
    uint64_t delivered = 0;
    bool mismatch = false;
    // The stream that deliver() feeds: the last one started and not yet closed.
    uint64_t running_stream = 0;
    // Starts at 1 because a running_stream of 0 means no stream is running.
    uint64_t next_stream_id = 1;
    std::deque<std::shared_ptr<Delivery>> queue;
};

namespace {

class FakeStream final : public platform::InputStream {
public:
    FakeStream(std::shared_ptr<FakeAudioInput::Shared> shared, uint64_t id, platform::DataCallback data,
               platform::ErrorCallback error)
        : m_shared(std::move(shared)), m_id(id), m_data(std::move(data)), m_error(std::move(error)) {}

    ~FakeStream() override { close(); }

    // A set start_error fails every call, even a repeat; otherwise a second start, or one after
    // close, does nothing. The thread copies the source and interval as they are now, so
    // set_source reaches only streams started later.
    std::expected<void, std::string> start() override {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->start_error) return std::unexpected(*m_shared->start_error);
        if (m_thread.joinable() || m_closed) return {};
        ++m_shared->started;
        m_shared->running_stream = m_id;
        m_thread =
            std::thread([this, source = m_shared->source, interval = m_shared->interval] { drive(source, interval); });
        m_shared->cv.notify_all();
        return {};
    }

    // Safe to call twice; m_closed is set under the lock so drive() sees it and returns, and the
    // join happens outside the lock because drive() needs the lock to exit.
    void close() override {
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_closed) return;
            m_closed = true;
            ++m_shared->closed;
            if (m_shared->running_stream == m_id) m_shared->running_stream = 0;
            m_shared->cv.notify_all();
        }
        if (m_thread.joinable()) m_thread.join();
        // Deliveries that never ran are answered as failed.
        std::lock_guard lock(m_shared->mutex);
        m_shared->cv.notify_all();
    }

private:
    // Runs the callback without the mutex held. A data block counts only if the stream's callback
    // takes its sample type; a mismatched block is dropped uncounted, and error blocks never
    // count.
    void call(const FakeBlock& block) {
        if (auto* error = std::get_if<FakeStreamError>(&block)) {
            if (m_error) m_error(error->message);
            return;
        }
        bool ran = false;
        if (auto* i16 = std::get_if<std::vector<int16_t>>(&block)) {
            if (auto* cb = std::get_if<platform::I16DataCallback>(&m_data)) (*cb)(*i16), ran = true;
        } else if (auto* f32 = std::get_if<std::vector<float>>(&block)) {
            if (auto* cb = std::get_if<platform::F32DataCallback>(&m_data)) (*cb)(*f32), ran = true;
        }
        std::lock_guard lock(m_shared->mutex);
        if (ran) ++m_shared->delivered;
    }

    // Block i is due at t0 + interval * i, so with 10 ms block 3 is due 30 ms after start; a
    // thread that falls behind calls the source back to back until it catches up, and a zero
    // interval never pauses.
    void drive(const FakeAudioInput::Source& source, std::chrono::microseconds interval) {
        const auto t0 = Clock::now();
        uint64_t index = 0;
        bool source_live = static_cast<bool>(source);
        std::unique_lock lock(m_shared->mutex);
        while (!m_closed) {
            if (!m_shared->queue.empty()) {
                auto delivery = m_shared->queue.front();
                m_shared->queue.pop_front();
                lock.unlock();
                if (delivery->before) delivery->before();
                call(delivery->block);
                lock.lock();
                delivery->done = true;
                m_shared->cv.notify_all();
                continue;
            }
            if (source_live) {
                auto due = t0 + interval * index;
                if (Clock::now() >= due) {
                    lock.unlock();
                    auto block = source(index);
                    if (block) call(*block);
                    lock.lock();
                    // A source answer of no block ends the source for this stream; from then on
                    // only a delivery or close wakes the thread.
                    if (!block) source_live = false;
                    ++index;
                    continue;
                }
                m_shared->cv.wait_until(lock, due);
            } else {
                m_shared->cv.wait(lock);
            }
        }
    }

    std::shared_ptr<FakeAudioInput::Shared> m_shared;
    uint64_t m_id;
    platform::DataCallback m_data;
    platform::ErrorCallback m_error;
    std::thread m_thread;
    bool m_closed = false;  // guarded by m_shared->mutex
};

class FakeDevice final : public platform::InputDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeAudioInput::Shared> shared) : m_shared(std::move(shared)) {}

    std::expected<platform::InputConfig, std::string> default_input_config() override {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->config;
    }

    // A set build_error fails before anything is counted. Each built stream gets a fresh id, and
    // mismatch stays true once a callback's sample type disagreed with a successful config.
    std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream(
        const platform::StreamConfig& config, platform::DataCallback data, platform::ErrorCallback error) override {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->build_error) return std::unexpected(*m_shared->build_error);
        ++m_shared->built;
        m_shared->last_config = config;
        if (m_shared->config) {
            bool wants_i16 = m_shared->config->sample_format == platform::SampleFormat::I16;
            if (wants_i16 != std::holds_alternative<platform::I16DataCallback>(data)) m_shared->mismatch = true;
        }
        return std::make_unique<FakeStream>(m_shared, m_shared->next_stream_id++, std::move(data), std::move(error));
    }

private:
    std::shared_ptr<FakeAudioInput::Shared> m_shared;
};

}  // namespace

FakeAudioInput::FakeAudioInput() : m_shared(std::make_shared<Shared>()) {}
FakeAudioInput::~FakeAudioInput() = default;

// Returns nullptr after set_no_device; every device shares this input's state, so later setters
// reach devices already handed out.
std::unique_ptr<platform::InputDevice> FakeAudioInput::default_input_device() {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->has_device) return nullptr;
    return std::make_unique<FakeDevice>(m_shared);
}

void FakeAudioInput::set_no_device() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->has_device = false;
}

void FakeAudioInput::set_config(std::expected<platform::InputConfig, std::string> config) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->config = std::move(config);
}

void FakeAudioInput::set_build_error(std::optional<std::string> error) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->build_error = std::move(error);
}

void FakeAudioInput::set_start_error(std::optional<std::string> error) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->start_error = std::move(error);
}

void FakeAudioInput::set_source(Source next, std::chrono::microseconds interval) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->source = std::move(next);
    m_shared->interval = interval;
}

bool FakeAudioInput::wait_until_running(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->cv.wait_for(lock, timeout, [&] { return m_shared->running_stream != 0; });
}

// One deadline covers both waits: for a running stream, then for the block to be run. The second
// wait also ends when that stream closes or a newer one starts; the block is then removed if still
// queued, so no later stream runs it, and false is returned.
bool FakeAudioInput::deliver(FakeBlock block, std::function<void()> before, std::chrono::milliseconds timeout) {
    auto until = Clock::now() + timeout;
    std::unique_lock lock(m_shared->mutex);
    if (!m_shared->cv.wait_until(lock, until, [&] { return m_shared->running_stream != 0; })) return false;
    uint64_t stream = m_shared->running_stream;
    auto delivery = std::make_shared<Delivery>(Delivery{std::move(block), std::move(before)});
    m_shared->queue.push_back(delivery);
    m_shared->cv.notify_all();
    m_shared->cv.wait_until(lock, until, [&] { return delivery->done || m_shared->running_stream != stream; });
    if (!delivery->done) std::erase(m_shared->queue, delivery);
    return delivery->done;
}

int FakeAudioInput::streams_built() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->built;
}

int FakeAudioInput::streams_started() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->started;
}

int FakeAudioInput::streams_closed() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->closed;
}

std::optional<platform::StreamConfig> FakeAudioInput::last_stream_config() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->last_config;
}

uint64_t FakeAudioInput::blocks_delivered() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->delivered;
}

bool FakeAudioInput::callback_type_mismatch() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->mismatch;
}

}  // namespace vusk::fakes
