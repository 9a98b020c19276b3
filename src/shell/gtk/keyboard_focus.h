#pragma once

// The X keyboard focus that a window takes, remembered so that it can be given back.

#include <cstdint>
#include <optional>

typedef struct _GdkWindow GdkWindow;

namespace vusk::shell::gtk {

// Main thread only.
class FocusReturn {
public:
    // `gdk`'s window is about to take the keyboard: whoever has it now is remembered, unless it is
    // this window already (a second request within one session keeps the first one's owner).
    void taking(GdkWindow* gdk);
    // Gives the keyboard back to its remembered owner if `gdk`'s window has it. A window manager
    // carries out a focus request in its own time: should the window not have the keyboard yet,
    // it is given back as soon as it comes, for up to ARRIVAL_LIMIT_MS.
    void give_back(GdkWindow* gdk);
    // `gdk`'s window has just got the keyboard.
    void came_in(GdkWindow* gdk);

    static constexpr int64_t ARRIVAL_LIMIT_MS = 2000;

private:
    struct Owner {
        unsigned long window = 0;  // an X window, or PointerRoot or None
        int revert_to = 0;
    };
    bool give_back_now(GdkWindow* gdk);

    std::optional<Owner> m_owner;
    int64_t m_give_back_until = 0;  // monotonic microseconds; 0: nothing waits for the keyboard
};

}  // namespace vusk::shell::gtk
