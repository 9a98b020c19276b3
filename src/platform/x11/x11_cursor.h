#pragma once

#include <memory>
#include <mutex>

#include "platform/cursor.h"

struct _XDisplay;

namespace vusk::platform::x11 {

// The cursor position from the X server, through a display connection of its own.
class X11Cursor final : public Cursor {
public:
    X11Cursor();
    ~X11Cursor() override;
    std::expected<Point, std::string> position() override;

private:
    std::mutex m_mutex;
    _XDisplay* m_display = nullptr;
};

}  // namespace vusk::platform::x11
