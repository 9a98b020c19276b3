#include "platform/x11/x11_error_trap.h"

namespace vusk::platform::x11 {

namespace {

// Xlib's error handler is process-wide, so its state has to be too; every field is only touched
// while trap_mutex is held by the trapping thread, which is the thread that reads the replies.
std::mutex trap_mutex;
Display* trapped_display = nullptr;
int trapped_error = 0;
XErrorHandler outer_handler = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
    if (display == trapped_display) {
        if (trapped_error == 0) trapped_error = event->error_code;
        return 0;
    }
    return outer_handler ? outer_handler(display, event) : 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : m_lock(trap_mutex), m_display(display) {
    XSync(m_display, False);
    trapped_display = m_display;
    trapped_error = 0;
    m_previous = XSetErrorHandler(trap_handler);
    outer_handler = m_previous;
}

int XErrorTrap::sync() {
    XSync(m_display, False);
    return trapped_error;
}

XErrorTrap::~XErrorTrap() {
    XSync(m_display, False);
    XSetErrorHandler(m_previous);
    trapped_display = nullptr;
    outer_handler = nullptr;
}

}  // namespace vusk::platform::x11
