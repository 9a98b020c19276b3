#pragma once

#include <gdk/gdk.h>

#include <mutex>
#include <optional>
#include <vector>

#include "shell/shell.h"

namespace vusk::shell::gtk {

// The monitors of a display in GDK's order, in physical pixels. GDK 3 reports geometry and work
// area in application pixels (device pixels divided by the integer window scale), so both are
// multiplied by the monitor's scale factor here. The name is the monitor's model, which the X11
// backend fills with the RandR output (connector) name, e.g. "HDMI-1": unique per monitor and
// stable while it stays plugged in. Main thread only.
std::vector<Monitor> gdk_monitors(GdkDisplay* display);

// The monitor that holds most of the window, or the nearest one. Main thread only.
std::optional<Monitor> gdk_monitor_for_window(GdkWindow* window);

// The display's monitor list, kept up to date on the main thread and read from any thread without
// a trip through the main loop, so a thread that polls it does not wake the main thread. It is
// read again when the monitors or the screen change and when the window manager changes the work
// area (the root window's _NET_WORKAREA or _NET_CURRENT_DESKTOP).
class MonitorWatch {
public:
    explicit MonitorWatch(GdkDisplay* display);  // main thread
    ~MonitorWatch();                             // main thread
    MonitorWatch(const MonitorWatch&) = delete;
    MonitorWatch& operator=(const MonitorWatch&) = delete;

    std::vector<Monitor> monitors() const;  // any thread

private:
    static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);
    void refresh();

    GdkDisplay* m_display;
    GdkWindow* m_root;
    gulong m_monitors_changed = 0;
    gulong m_size_changed = 0;
    mutable std::mutex m_mutex;
    std::vector<Monitor> m_monitors;
};

}  // namespace vusk::shell::gtk
