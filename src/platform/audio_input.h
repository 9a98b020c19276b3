#pragma once

// The default microphone. (First draft of the interface; the capture work completes it.)

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vusk::platform {

class AudioInput {
public:
    virtual ~AudioInput() = default;
};

}  // namespace vusk::platform
