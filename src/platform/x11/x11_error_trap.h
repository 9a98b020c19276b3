#pragma once

#include <X11/Xlib.h>

#include <mutex>

namespace vusk::platform::x11 {

// Catches the X errors of the requests made on one display while it lives, instead of letting
// Xlib's default handler end the process. Xlib keeps one error handler per process, so traps are
// serialised with each other; errors of other displays go on to the handler that was installed.
// Construct, make the requests, then call sync() to collect the first error code (0 when none).
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    int sync();

private:
    std::unique_lock<std::mutex> m_lock;
    Display* m_display;
    XErrorHandler m_previous;
};

}  // namespace vusk::platform::x11
