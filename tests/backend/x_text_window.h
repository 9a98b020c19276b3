#pragma once

// A small X client for tests and benchmarks: a focused window that turns the key presses it gets
// into text through an input context, as ordinary applications do, and keeps that text. It answers
// _NET_WM_PING in order with the other events, the way GTK or Qt sends the answer, or not at all.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vusk::testing {

enum class PingAnswer {
    // To the root window for the clients that watch its children (and the window manager).
    LikeGtk,
    // To the root window for the clients that watch the root window itself (and the window manager).
    LikeQt,
    // The window does not list the protocol.
    Never,
};

class XTextWindow {
public:
    // `delay_per_event` makes the client slow: it sleeps that long after every event it reads.
    explicit XTextWindow(std::chrono::microseconds delay_per_event = {}, PingAnswer pings = PingAnswer::LikeGtk)
        : m_delay(delay_per_event), m_pings(pings) {
        XInitThreads();
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_ready || !m_error.empty(); });
        if (!m_ready && m_error.empty()) m_error = "the window did not come up";
    }

    ~XTextWindow() {
        m_stop = true;
        m_thread.join();
    }

    const std::string& error() const { return m_error; }

    std::string text() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

    void clear() {
        std::lock_guard lock(m_mutex);
        m_text.clear();
    }

    // Waits until the text has at least `size` bytes, or until no key came for `idle`.
    std::string wait_for(size_t size, std::chrono::milliseconds idle = std::chrono::milliseconds(1500)) {
        std::unique_lock lock(m_mutex);
        while (m_text.size() < size) {
            const size_t before = m_events;
            m_changed.wait_for(lock, idle, [&] { return m_text.size() >= size; });
            if (m_events == before) break;
        }
        return m_text;
    }

    // When the last key press was read.
    std::chrono::steady_clock::time_point last_event_time() {
        std::lock_guard lock(m_mutex);
        return m_last_event;
    }

    // Gives the window the input focus again (after a layout change, say).
    void refocus() { m_refocus = true; }

private:
    void fail(std::string error) {
        std::lock_guard lock(m_mutex);
        m_error = std::move(error);
        m_changed.notify_all();
    }

    void run() {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        Display* display = XOpenDisplay(nullptr);
        if (!display) return fail("cannot open the X display");
        XSetLocaleModifiers("@im=none");
        XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
        if (!im) {
            XCloseDisplay(display);
            return fail("cannot open an input method");
        }
        const ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 300, 0, 0, 0);
        XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                           XNFocusWindow, window, nullptr);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
        Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        Atom ping = XInternAtom(display, "_NET_WM_PING", False);
        if (m_pings != PingAnswer::Never) XSetWMProtocols(display, window, &ping, 1);
        XMapWindow(display, window);
        for (XEvent event;;) {
            XNextEvent(display, &event);
            if (event.type == MapNotify) break;
        }
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSetICFocus(ic);
        XSync(display, False);
        {
            std::lock_guard lock(m_mutex);
            m_ready = true;
            m_changed.notify_all();
        }

        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        while (!m_stop) {
            if (m_refocus.exchange(false)) {
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                XSync(display, False);
            }
            if (XPending(display) == 0) {
                poll(&fd, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (m_delay.count() > 0) std::this_thread::sleep_for(m_delay);
            if (XFilterEvent(&event, None)) continue;
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
            if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == ping && m_pings != PingAnswer::Never) {
                XEvent answer = event;
                answer.xclient.window = DefaultRootWindow(display);
                const long mask = (m_pings == PingAnswer::LikeGtk ? SubstructureNotifyMask : StructureNotifyMask) |
                                  SubstructureRedirectMask;
                XSendEvent(display, DefaultRootWindow(display), False, mask, &answer);
                XFlush(display);
            }
            if (event.type != KeyPress) continue;
            char buffer[64];
            KeySym keysym = NoSymbol;
            Status status = 0;
            const int length = Xutf8LookupString(ic, &event.xkey, buffer, sizeof buffer, &keysym, &status);
            std::lock_guard lock(m_mutex);
            ++m_events;
            m_last_event = std::chrono::steady_clock::now();
            if ((status == XLookupChars || status == XLookupBoth) && length > 0) {
                std::string typed(buffer, static_cast<size_t>(length));
                // Return reads as a carriage return; editors insert a line break for it.
                m_text += typed == "\r" ? "\n" : typed;
            }
            m_changed.notify_all();
        }
        XDestroyIC(ic);
        XCloseIM(im);
        XCloseDisplay(display);
    }

    std::chrono::microseconds m_delay;
    PingAnswer m_pings;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    std::string m_error;
    size_t m_events = 0;
    std::chrono::steady_clock::time_point m_last_event{};
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_refocus{false};
};

}  // namespace vusk::testing
