#pragma once

#include <memory>
#include <mutex>

#include "platform/audio_input.h"

namespace vusk::platform::portaudio {

// The default microphone through PortAudio. PortAudio is initialised on first use, once for the
// life of the process, and its device list is the one seen then. Safe from any thread: PortAudio's
// own calls are not, so every one of them is made under one lock, which is never held by a callback.
//
// The reported configuration is always 32-bit float (PortAudio converts from the host's format) at
// the device's default rate. PortAudio knows only a device's maximum channel count (a desktop's
// ALSA default device claims 32), so the channel count reported and opened is 1 whenever the device
// accepts mono: the sound server or PortAudio then mixes or picks the channels for us, and "the
// first channel of every frame" is the whole signal. Otherwise it is the smallest count the device
// accepts, up to its maximum.
class PortAudioInput final : public AudioInput {
public:
    PortAudioInput();
    std::unique_ptr<InputDevice> default_input_device() override;

private:
    std::shared_ptr<std::mutex> m_lock;
};

}  // namespace vusk::platform::portaudio
