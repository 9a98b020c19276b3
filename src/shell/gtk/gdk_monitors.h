#pragma once

#include <gdk/gdk.h>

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

}  // namespace vusk::shell::gtk
