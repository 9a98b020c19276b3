// Where the keyboard input goes, read and given back on GTK's own X connection, so that a focus
// given back comes after every focus request of the shell's windows that went out before it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "shell/gtk/glib_support.h"
#include "shell/gtk/gtk_shell.h"

namespace vusk::shell::gtk {

namespace {

GdkDisplay* x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

bool window_manager_activates(GdkDisplay* display) {
    return gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                               gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
}

// The window manager's active window, or 0.
uint64_t active_window(GdkDisplay* display) {
    if (!window_manager_activates(display)) return 0;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(x, DefaultRootWindow(x),
                                          gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"), 0, 1,
                                          False, XA_WINDOW, &type, &format, &count, &left, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    uint64_t window = 0;
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1 && data)
        window = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return window;
}

}  // namespace

std::expected<KeyboardFocus, std::string> GtkShell::keyboard_focus() {
    using R = std::expected<KeyboardFocus, std::string>;
    return run_on_main<R>(*this, []() -> R {
        GdkDisplay* display = x11_display();
        if (!display) return std::unexpected("no X display");
        ::Window window = 0;
        int revert_to = 0;
        XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &window, &revert_to);
        return KeyboardFocus{window, revert_to, active_window(display)};
    });
}

std::expected<void, std::string> GtkShell::restore_keyboard_focus(const KeyboardFocus& focus) {
    using R = std::expected<void, std::string>;
    return run_on_main<R>(*this, [focus]() -> R {
        GdkDisplay* display = x11_display();
        if (!display) return std::unexpected("no X display");
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        gdk_x11_display_error_trap_push(display);
        if (focus.active_window && window_manager_activates(display)) {
            // A window manager carries out focus requests in the order they come, ours included;
            // the focus goes back as a pager would give it, for the user.
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = focus.active_window;
            event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            XSetInputFocus(x, focus.window, focus.revert_to, CurrentTime);
        }
        // A window gone in the meantime keeps nothing to give back to.
        gdk_x11_display_error_trap_pop_ignored(display);
        gdk_display_flush(display);
        return {};
    });
}

}  // namespace vusk::shell::gtk
