/*
 * Turns GDK's monitor reports into Monitor values in physical pixels, and keeps a copy of the
 * display's list inside MonitorWatch. The main thread rebuilds that copy whenever the screen
 * signals or root-window property events come in. Other threads read it by taking a copy under the
 * mutex, so neither side touches GDK from the wrong thread.
 */
#include "shell/gtk/gdk_monitors.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace vusk::shell::gtk {

namespace {

// The product is taken in 64 bits and clamped to the int32 range, so it saturates instead of
// wrapping; for example, 2,000,000,000 at scale 2 gives 2,147,483,647.
int32_t scaled_coordinate(int value, int scale) {
    const int64_t v = static_cast<int64_t>(value) * scale;
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Clamped to 0..UINT32_MAX, so a negative length from GDK becomes 0 instead of a huge unsigned
// value.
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
    // A negative count reserves nothing, and the loop below then runs zero times.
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

MonitorWatch::MonitorWatch(GdkDisplay* display)
    : m_display(display), m_root(gdk_screen_get_root_window(gdk_display_get_default_screen(display))) {
    GdkScreen* screen = gdk_display_get_default_screen(display);
    // The unary plus turns the captureless lambda into a plain function pointer that G_CALLBACK
    // can cast; both screen signals share it.
    auto changed = G_CALLBACK(+[](GdkScreen*, MonitorWatch* self) { self->refresh(); });
    m_monitors_changed = g_signal_connect(screen, "monitors-changed", changed, this);
    m_size_changed = g_signal_connect(screen, "size-changed", changed, this);
    // The root-window filter exists only on X11; on other backends only the screen signals keep
    // the list current.
    if (GDK_IS_X11_WINDOW(m_root)) {
        gdk_window_set_events(m_root, GdkEventMask(gdk_window_get_events(m_root) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(m_root, &MonitorWatch::on_root_event, this);
    }
    // Filled once here, so monitors() has a list before any signal arrives.
    refresh();
}

MonitorWatch::~MonitorWatch() {
    GdkScreen* screen = gdk_display_get_default_screen(m_display);
    g_signal_handler_disconnect(screen, m_monitors_changed);
    g_signal_handler_disconnect(screen, m_size_changed);
    // Removed with the same function and data pair it was added with, so no later root event
    // reaches a destroyed watch.
    if (GDK_IS_X11_WINDOW(m_root)) gdk_window_remove_filter(m_root, &MonitorWatch::on_root_event, this);
}

std::vector<Monitor> MonitorWatch::monitors() const {
    std::lock_guard lock(m_mutex);
    return m_monitors;
}

GdkFilterReturn MonitorWatch::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<MonitorWatch*>(data);
    const auto* event = static_cast<XEvent*>(xevent);
    if (event->type == PropertyNotify) {
        const char* name = gdk_x11_get_xatom_name_for_display(self->m_display, event->xproperty.atom);
        if (name && (std::string_view(name) == "_NET_WORKAREA" || std::string_view(name) == "_NET_CURRENT_DESKTOP"))
            self->refresh();
    }
    return GDK_FILTER_CONTINUE;
}

void MonitorWatch::refresh() {
    auto monitors = gdk_monitors(m_display);
    // The list is built before the lock is taken, so a reader on another thread waits only for the
    // move, not for the GDK queries.
    std::lock_guard lock(m_mutex);
    m_monitors = std::move(monitors);
}

}  // namespace vusk::shell::gtk
