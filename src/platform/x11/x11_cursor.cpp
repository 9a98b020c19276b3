/*
 * Reports the pointer's position in root-window coordinates of the default screen, through one
 * display connection that is opened on the first call and kept until destruction; the mutex
 * serialises calls on it, and a failed open is tried again on the next call.
 */
#include "platform/x11/x11_cursor.h"

#include <X11/Xlib.h>

namespace vusk::platform::x11 {

X11Cursor::X11Cursor() = default;

X11Cursor::~X11Cursor() {
    if (m_display) XCloseDisplay(m_display);
}

std::expected<Point, std::string> X11Cursor::position() {
    std::lock_guard lock(m_mutex);
    // The connection stays null after a failed open, so every later call retries it.
    if (!m_display) m_display = XOpenDisplay(nullptr);
    if (!m_display) return std::unexpected("cannot open the X display");
    Window root_return = 0, child_return = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root_return, &child_return, &root_x, &root_y, &win_x,
                       &win_y, &mask))
        return std::unexpected("the cursor is on another screen");
    return Point{root_x, root_y};
}

}  // namespace vusk::platform::x11
