#include "shell/gtk/gdk_monitors.h"

#include <gtk/gtk.h>

namespace vusk::shell::gtk {

namespace {

Monitor describe(GdkMonitor* monitor) {
    Monitor m;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
    m.x = geometry.x * scale;
    m.y = geometry.y * scale;
    m.width = static_cast<uint32_t>(geometry.width * scale);
    m.height = static_cast<uint32_t>(geometry.height * scale);
    m.work_x = work.x * scale;
    m.work_y = work.y * scale;
    m.work_width = static_cast<uint32_t>(work.width * scale);
    m.work_height = static_cast<uint32_t>(work.height * scale);
    m.scale_factor = scale;
    return m;
}

}  // namespace

std::vector<Monitor> gdk_monitors(GdkDisplay* display) {
    std::vector<Monitor> out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(describe(monitor));
    return out;
}

std::optional<Monitor> gdk_monitor_for_window(GdkWindow* window) {
    if (!window) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
    if (!monitor) return std::nullopt;
    return describe(monitor);
}

}  // namespace vusk::shell::gtk
