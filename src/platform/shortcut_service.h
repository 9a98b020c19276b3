#pragma once

// System-wide keyboard shortcuts. (First draft of the interface; the shortcut work completes it.)

#include <expected>
#include <functional>
#include <string>

namespace vusk::platform {

class ShortcutService {
public:
    virtual ~ShortcutService() = default;
};

}  // namespace vusk::platform
