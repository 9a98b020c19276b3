#include "platform/portaudio/portaudio_input.h"

#include <portaudio.h>

#include <algorithm>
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

// Never terminated: streams may be opened from any thread at any time until the process ends.
bool initialised() {
    static const PaError result = Pa_Initialize();
    return result == paNoError;
}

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
    PortAudioStream(std::shared_ptr<std::mutex> lock, uint16_t channels, DataCallback data, ErrorCallback error)
        : m_lock(std::move(lock)), m_channels(channels), m_data(std::move(data)), m_error(std::move(error)) {}

    ~PortAudioStream() override { close(); }

    // Called with m_lock held, before the stream may run.
    PaError open(const PaStreamParameters& params, double sample_rate) {
        return Pa_OpenStream(&m_stream, &params, nullptr, sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                             &PortAudioStream::on_audio, this);
    }

    std::expected<void, std::string> start() override {
        std::lock_guard lock(*m_lock);
        if (!m_stream) return std::unexpected("stream closed");
        if (PaError error = Pa_StartStream(m_stream); error != paNoError) return std::unexpected(error_text(error));
        return {};
    }

    void close() override {
        std::lock_guard lock(*m_lock);
        if (!m_stream) return;
        // Both join the callback thread before they return (the callback never takes m_lock), so
        // nothing calls into this object afterwards. Stopping first ends the thread at a block
        // boundary instead of cancelling it.
        if (Pa_IsStreamActive(m_stream) == 1) Pa_StopStream(m_stream);
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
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

    std::shared_ptr<std::mutex> m_lock;
    uint16_t m_channels;
    DataCallback m_data;
    ErrorCallback m_error;
    PaStream* m_stream = nullptr;
};

class PortAudioDevice final : public InputDevice {
public:
    PortAudioDevice(std::shared_ptr<std::mutex> lock, PaDeviceIndex index) : m_lock(std::move(lock)), m_index(index) {}

    std::expected<InputConfig, std::string> default_input_config() override {
        std::lock_guard lock(*m_lock);
        const PaDeviceInfo* info = Pa_GetDeviceInfo(m_index);
        if (!info) return std::unexpected("device no longer available");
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
        auto stream = std::make_unique<PortAudioStream>(m_lock, config.channels, std::move(data), std::move(error));
        PaError opened;
        {
            std::lock_guard lock(*m_lock);
            auto params = input_parameters(m_index, config.channels, format);
            opened = stream->open(params, config.sample_rate);
            if (opened != paNoError) return std::unexpected(error_text(opened));
        }
        return stream;
    }

private:
    std::shared_ptr<std::mutex> m_lock;
    PaDeviceIndex m_index;
};

}  // namespace

PortAudioInput::PortAudioInput() : m_lock(std::make_shared<std::mutex>()) {}

std::unique_ptr<InputDevice> PortAudioInput::default_input_device() {
    std::lock_guard lock(*m_lock);
    if (!initialised()) return nullptr;
    PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return nullptr;
    return std::make_unique<PortAudioDevice>(m_lock, index);
}

}  // namespace vusk::platform::portaudio
