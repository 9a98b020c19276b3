#include "shell/gtk/gdk_monitors.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vusk::shell::gtk {

namespace {

int32_t scaled_coordinate(int value, int scale) {
    const int64_t v = static_cast<int64_t>(value) * scale;
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

uint32_t scaled_length(int value, int scale) {
    const int64_t v = static_cast<int64_t>(value) * scale;
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<uint32_t>::max()));
}

Monitor to_monitor(GdkMonitor* gdk_monitor) {
    // GDK 3 only knows whole scale factors; a desktop's fractional scaling is invisible here.
    const int scale = std::max(1, gdk_monitor_get_scale_factor(gdk_monitor));
    GdkRectangle geometry{};
    GdkRectangle workarea{};
    gdk_monitor_get_geometry(gdk_monitor, &geometry);
    gdk_monitor_get_workarea(gdk_monitor, &workarea);

    Monitor m;
    if (const char* model = gdk_monitor_get_model(gdk_monitor); model && *model) m.name = model;
    m.x = scaled_coordinate(geometry.x, scale);
    m.y = scaled_coordinate(geometry.y, scale);
    m.width = scaled_length(geometry.width, scale);
    m.height = scaled_length(geometry.height, scale);
    m.work_x = scaled_coordinate(workarea.x, scale);
    m.work_y = scaled_coordinate(workarea.y, scale);
    m.work_width = scaled_length(workarea.width, scale);
    m.work_height = scaled_length(workarea.height, scale);
    m.scale_factor = scale;
    return m;
}

}  // namespace

std::vector<Monitor> gdk_monitors(GdkDisplay* display) {
    std::vector<Monitor> monitors;
    if (!display) return monitors;
    const int count = gdk_display_get_n_monitors(display);
    monitors.reserve(static_cast<size_t>(std::max(0, count)));
    for (int i = 0; i < count; ++i)
        if (GdkMonitor* gdk_monitor = gdk_display_get_monitor(display, i)) monitors.push_back(to_monitor(gdk_monitor));
    return monitors;
}

std::optional<Monitor> gdk_monitor_for_window(GdkWindow* window) {
    if (!window) return std::nullopt;
    GdkMonitor* gdk_monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
    if (!gdk_monitor) return std::nullopt;
    return to_monitor(gdk_monitor);
}

}  // namespace vusk::shell::gtk
