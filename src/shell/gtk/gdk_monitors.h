#pragma once

#include <optional>
#include <vector>

#include "shell/shell.h"

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkWindow GdkWindow;

namespace vusk::shell::gtk {

// The display's monitors in physical pixels. Main thread only.
std::vector<Monitor> gdk_monitors(GdkDisplay* display);

// The monitor that holds most of the window, or the nearest one. Main thread only.
std::optional<Monitor> gdk_monitor_for_window(GdkWindow* window);

}  // namespace vusk::shell::gtk
