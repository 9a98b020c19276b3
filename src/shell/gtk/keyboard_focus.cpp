#include "shell/gtk/keyboard_focus.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <utility>

namespace vusk::shell::gtk {

namespace {

// Whether `focus` is the X window of `gdk` or lies inside it (GDK gives a toplevel's focus to a
// child window of its own when the window manager asks it to take the focus).
bool within(Display* display, ::Window top, ::Window focus) {
    for (int depth = 0; focus != None && focus != PointerRoot && depth < 32; ++depth) {
        if (focus == top) return true;
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (parent == root) return false;
        focus = parent;
    }
    return false;
}

}  // namespace

void FocusReturn::taking(GdkWindow* gdk) {
    m_give_back_until = 0;
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    GdkDisplay* gdk_display = gdk_window_get_display(gdk);
    ::Window focus = None;
    int revert_to = RevertToParent;
    gdk_x11_display_error_trap_push(gdk_display);
    XGetInputFocus(display, &focus, &revert_to);
    const bool ours = within(display, GDK_WINDOW_XID(gdk), focus);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (!ours) m_owner = Owner{focus, revert_to};
}

void FocusReturn::give_back(GdkWindow* gdk) {
    if (!m_owner) return;
    if (give_back_now(gdk)) return;
    m_give_back_until = g_get_monotonic_time() + ARRIVAL_LIMIT_MS * 1000;
}

void FocusReturn::came_in(GdkWindow* gdk) {
    if (!m_owner || m_give_back_until == 0) return;
    if (g_get_monotonic_time() > m_give_back_until) {
        m_give_back_until = 0;
        m_owner.reset();
        return;
    }
    give_back_now(gdk);
}

// The owner may be gone by now: the X server's refusal is then ignored, and the keyboard stays.
bool FocusReturn::give_back_now(GdkWindow* gdk) {
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    GdkDisplay* gdk_display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(gdk_display);
    ::Window focus = None;
    int revert_to = RevertToParent;
    XGetInputFocus(display, &focus, &revert_to);
    const bool ours = within(display, GDK_WINDOW_XID(gdk), focus);
    if (ours) XSetInputFocus(display, m_owner->window, m_owner->revert_to, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (!ours) return false;
    m_owner.reset();
    m_give_back_until = 0;
    return true;
}

}  // namespace vusk::shell::gtk
