#pragma once

#include <chrono>
#include <memory>

#include "platform/audio_input.h"

namespace vusk::platform::portaudio {

// The default microphone through PortAudio. PortAudio is initialised on first use and its device
// list is scanned again, while no stream is open, when that list cannot serve a capture (no
// library, no default input device, or a capture from it failed): a microphone that appears later
// is found, and a working list is never rescanned on the way to a capture. The host APIs' own
// messages about missing cards and sound servers are kept off stderr. Safe from any thread:
// PortAudio's own calls are not, so every one of them is made under one process-wide lock, which
// is never held by a callback.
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

    // For a process about to end without tearing anything down: waits up to `wait` for a
    // PortAudio call in progress on another thread to return, and keeps any other from starting.
    // Scanning the devices opens JACK's metadata store, which is shared by every JACK client of
    // the user and stays locked for all of them if a process ends while opening it. Answers
    // whether the library is now held (false: a call was still running after `wait`).
    bool hold_for_exit(std::chrono::milliseconds wait);

    struct Library;

private:
    std::shared_ptr<Library> m_library;
};

}  // namespace vusk::platform::portaudio
