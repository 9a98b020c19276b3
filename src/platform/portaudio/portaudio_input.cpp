#include "platform/portaudio/portaudio_input.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

namespace vusk::platform::portaudio {

namespace {

std::string error_text(PaError error) {
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && *host->errorText) return host->errorText;
    }
    return Pa_GetErrorText(error);
}

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack_message(const char*) {}

}  // namespace

// PortAudio is one library state for the whole process, so this is too. Its device list is the one
// seen by the last Pa_Initialize; it is scanned again only while nothing of the current list is in
// use (no device handed out and no stream open), and only when that list cannot serve a capture:
// the library did not initialise, it has no default input device, or a capture from it failed.
// A capture from a working list therefore never waits for a scan.
struct PortAudioInput::Library {
    // Every PortAudio call is made under this lock; callbacks never take it.
    std::timed_mutex lock;
    bool initialised = false;
    bool stale = false;
    // Devices and open streams, which hold indices into the current list.
    int users = 0;

    // With `lock` held.
    void rescan() {
        if (users > 0) return;
        if (initialised) Pa_Terminate();
        // Probing the host APIs makes ALSA and JACK report every missing card and server on
        // stderr; the outcome is all that counts here.
        snd_lib_error_set_handler(&ignore_alsa_message);
        jack_set_error_function(&ignore_jack_message);
        jack_set_info_function(&ignore_jack_message);
        initialised = Pa_Initialize() == paNoError;
        stale = false;
    }

    static std::shared_ptr<Library> instance() {
        static const auto library = std::make_shared<Library>();
        return library;
    }
};

namespace {

using Library = PortAudioInput::Library;

PaStreamParameters input_parameters(PaDeviceIndex device, int channels, PaSampleFormat format) {
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = channels;
    params.sampleFormat = format;
    if (const PaDeviceInfo* info = Pa_GetDeviceInfo(device)) params.suggestedLatency = info->defaultLowInputLatency;
    params.hostApiSpecificStreamInfo = nullptr;
    return params;
}

class PortAudioStream final : public InputStream {
public:
    PortAudioStream(std::shared_ptr<Library> library, uint16_t channels, DataCallback data, ErrorCallback error)
        : m_library(std::move(library)), m_channels(channels), m_data(std::move(data)), m_error(std::move(error)) {}

    ~PortAudioStream() override { close(); }

    // Called with the library's lock held, before the stream may run.
    PaError open(const PaStreamParameters& params, double sample_rate) {
        PaError error = Pa_OpenStream(&m_stream, &params, nullptr, sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                                      &PortAudioStream::on_audio, this);
        if (error == paNoError)
            ++m_library->users;
        else
            m_stream = nullptr;
        return error;
    }

    std::expected<void, std::string> start() override {
        std::lock_guard lock(m_library->lock);
        if (!m_stream) return std::unexpected("stream closed");
        if (PaError error = Pa_StartStream(m_stream); error != paNoError) return std::unexpected(error_text(error));
        return {};
    }

    void close() override {
        std::lock_guard lock(m_library->lock);
        if (!m_stream) return;
        // Both join the callback thread before they return (the callback never takes m_lock), so
        // nothing calls into this object afterwards. Stopping first ends the thread at a block
        // boundary instead of cancelling it.
        if (Pa_IsStreamActive(m_stream) == 1) Pa_StopStream(m_stream);
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
        --m_library->users;
    }

private:
    static int on_audio(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags status, void* user) {
        auto* self = static_cast<PortAudioStream*>(user);
        if ((status & paInputOverflow) && self->m_error) self->m_error("input overflow");
        if (!input) return paContinue;
        size_t values = static_cast<size_t>(frames) * self->m_channels;
        if (auto* i16 = std::get_if<I16DataCallback>(&self->m_data))
            (*i16)(std::span(static_cast<const int16_t*>(input), values));
        else if (auto* f32 = std::get_if<F32DataCallback>(&self->m_data))
            (*f32)(std::span(static_cast<const float*>(input), values));
        return paContinue;
    }

    std::shared_ptr<Library> m_library;
    uint16_t m_channels;
    DataCallback m_data;
    ErrorCallback m_error;
    PaStream* m_stream = nullptr;
};

class PortAudioDevice final : public InputDevice {
public:
    // With the library's lock held.
    PortAudioDevice(std::shared_ptr<Library> library, PaDeviceIndex index)
        : m_library(std::move(library)), m_index(index) {
        ++m_library->users;
    }
    ~PortAudioDevice() override {
        std::lock_guard lock(m_library->lock);
        --m_library->users;
    }
    PortAudioDevice(const PortAudioDevice&) = delete;
    PortAudioDevice& operator=(const PortAudioDevice&) = delete;

    std::expected<InputConfig, std::string> default_input_config() override {
        std::lock_guard lock(m_library->lock);
        const PaDeviceInfo* info = Pa_GetDeviceInfo(m_index);
        if (!info) {
            m_library->stale = true;
            return std::unexpected("device no longer available");
        }
        if (info->defaultSampleRate < 1.0 || info->defaultSampleRate > 4294967295.0)
            return std::unexpected("no usable default sample rate");
        InputConfig config;
        config.sample_rate = static_cast<uint32_t>(info->defaultSampleRate);
        config.sample_format = SampleFormat::F32;
        config.channels = 0;
        int max = info->maxInputChannels;
        for (int channels = 1; channels <= max && channels <= 65535; ++channels) {
            auto params = input_parameters(m_index, channels, paFloat32);
            if (Pa_IsFormatSupported(&params, nullptr, info->defaultSampleRate) == paFormatIsSupported) {
                config.channels = static_cast<uint16_t>(channels);
                break;
            }
        }
        // A device that accepts no count it claims still gets a try with its maximum, so that opening
        // the stream reports PortAudio's own reason.
        if (config.channels == 0 && max > 0) config.channels = static_cast<uint16_t>(std::min(max, 65535));
        return config;
    }

    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                                DataCallback data,
                                                                                ErrorCallback error) override {
        PaSampleFormat format = std::holds_alternative<I16DataCallback>(data) ? paInt16 : paFloat32;
        auto stream = std::make_unique<PortAudioStream>(m_library, config.channels, std::move(data), std::move(error));
        std::lock_guard lock(m_library->lock);
        auto params = input_parameters(m_index, config.channels, format);
        if (PaError opened = stream->open(params, config.sample_rate); opened != paNoError) {
            // The device may have gone since the list was made.
            m_library->stale = true;
            return std::unexpected(error_text(opened));
        }
        return stream;
    }

private:
    std::shared_ptr<Library> m_library;
    PaDeviceIndex m_index;
};

}  // namespace

PortAudioInput::PortAudioInput() : m_library(Library::instance()) {}

bool PortAudioInput::hold_for_exit(std::chrono::milliseconds wait) {
    // Never released: the process ends with the lock held, so no later call reaches PortAudio.
    return m_library->lock.try_lock_for(wait);
}

std::unique_ptr<InputDevice> PortAudioInput::default_input_device() {
    std::lock_guard lock(m_library->lock);
    if (!m_library->initialised || m_library->stale || Pa_GetDefaultInputDevice() == paNoDevice) m_library->rescan();
    if (!m_library->initialised) return nullptr;
    PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return nullptr;
    return std::make_unique<PortAudioDevice>(m_library, index);
}

}  // namespace vusk::platform::portaudio
