/*
 * GtkShellWindow is a handle to one window by its label that can be used from any thread. Each
 * public operation moves to the main thread through run_on_main. There, widget() finds the GTK
 * widget by searching the shell's window list under the shell's mutex. If the widget is gone, the
 * operation returns "window destroyed". The geometry and focus-return helpers are used only on the
 * main thread, and the shell's configure, focus-in, close and destroy events feed them. The event
 * handler is guarded by m_mutex and copied out before it is called, so it never runs under the
 * lock.
 */
#include "shell/gtk/gtk_shell_window.h"

#include <gtk/gtk.h>

#include <utility>

#include "shell/gtk/gdk_monitors.h"
#include "shell/gtk/glib_support.h"
#include "shell/gtk/window_entry.h"

namespace vusk::shell::gtk {

GtkShellWindow::GtkShellWindow(GtkShell& shell, std::string label) : m_shell(shell), m_label(std::move(label)) {
    // The geometry outlives no shell, and looks the window up by label each time: it keeps no
    // reference to this handle, which another thread may let go of.
    m_geometry = XWindowGeometry::create(
        [&shell, label = m_label]() -> GtkWidget* {
            std::lock_guard lock(shell.m_windows_mutex);
            for (const auto& entry : shell.m_windows)
                if (entry->config.label == label) return entry->window;
            return nullptr;
        },
        [&shell, label = m_label] { return shell.web_view(label); });
}

// Showing leaves the keyboard focus where it is (with the application the user works in); only
// set_focus takes it. A window shown again goes where it was last placed, also when that happened
// while it was hidden.
std::expected<void, std::string> GtkShellWindow::show() {
    return on_window([this](GtkWidget* w) {
        // An already mapped window is left alone, so its geometry is not applied again.
        if (gtk_widget_get_mapped(w)) return;
        GtkWindow* window = GTK_WINDOW(w);
        const bool focus_on_map = gtk_window_get_focus_on_map(window);
        gtk_window_set_focus_on_map(window, false);
        m_geometry->configure(w);
        m_geometry->before_map(w);
        gtk_widget_show(w);
        // The window's own focus-on-map setting is put back, so only this map skips taking the
        // focus.
        gtk_window_set_focus_on_map(window, focus_on_map);
        m_geometry->configure(w);
    });
}

std::expected<void, std::string> GtkShellWindow::hide() {
    return on_window([this](GtkWidget* w) {
        m_geometry->configure(w);
        gtk_widget_hide(w);
    });
}

// Whoever has the keyboard before is remembered, for return_focus.
std::expected<void, std::string> GtkShellWindow::set_focus() {
    return on_window([this](GtkWidget* w) {
        // Realizing first gives the widget a GdkWindow; otherwise taking would get null and
        // remember no owner.
        gtk_widget_realize(w);
        m_focus_return.taking(gtk_widget_get_window(w));
        gtk_window_present_with_time(GTK_WINDOW(w), GDK_CURRENT_TIME);
        // The explicit focus request is made only when the window has a GdkWindow and is mapped.
        if (GdkWindow* gdk = gtk_widget_get_window(w); gdk && gtk_widget_get_mapped(w))
            gdk_window_focus(gdk, GDK_CURRENT_TIME);
    });
}

std::expected<void, std::string> GtkShellWindow::return_focus() {
    return on_window([this](GtkWidget* w) { m_focus_return.give_back(gtk_widget_get_window(w)); });
}

std::expected<bool, std::string> GtkShellWindow::is_visible() {
    // Holding a shared pointer keeps the handle alive until the main-thread call has run. This
    // needs the object to be owned by a shared_ptr.
    auto self = shared_from_this();
    return run_on_main<std::expected<bool, std::string>>(m_shell, [self]() -> std::expected<bool, std::string> {
        GtkWidget* w = self->widget();
        if (!w) return std::unexpected("window destroyed");
        return static_cast<bool>(gtk_widget_get_visible(w));
    });
}

std::expected<void, std::string> GtkShellWindow::set_size(uint32_t width, uint32_t height) {
    return on_window([this, width, height](GtkWidget* w) { m_geometry->set_size(w, width, height); });
}

std::expected<void, std::string> GtkShellWindow::set_position(int32_t x, int32_t y) {
    return on_window([this, x, y](GtkWidget* w) { m_geometry->set_position(w, x, y); });
}

std::expected<std::optional<Monitor>, std::string> GtkShellWindow::current_monitor() {
    auto self = shared_from_this();
    using R = std::expected<std::optional<Monitor>, std::string>;
    return run_on_main<R>(m_shell, [self]() -> R {
        GtkWidget* w = self->widget();
        if (!w) return std::unexpected("window destroyed");
        // A realized widget has the GdkWindow that the monitor lookup needs.
        gtk_widget_realize(w);
        return gdk_monitor_for_window(gtk_widget_get_window(w));
    });
}

void GtkShellWindow::on_window_event(std::function<void(WindowEvent&)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

bool GtkShellWindow::handle_close_request() {
    std::function<void(WindowEvent&)> handler;
    {
        std::lock_guard lock(m_mutex);
        // The handler is copied under the lock and called after it is released, so the handler may
        // call on_window_event without deadlocking.
        handler = m_handler;
    }
    WindowEvent event(WindowEventKind::CloseRequested);
    if (handler) handler(event);
    // The result is whatever the handler left in the event.
    return event.close_prevented();
}

void GtkShellWindow::destroyed() {
    // This is set first, so widget() returns null from here on, even while the shell still lists
    // the entry.
    m_destroyed = true;
    m_geometry->forget();
    std::function<void(WindowEvent&)> handler;
    {
        std::lock_guard lock(m_mutex);
        // The handler is moved out, so it is released after this last event and later close
        // requests find none.
        handler = std::move(m_handler);
    }
    WindowEvent event(WindowEventKind::Destroyed);
    if (handler) handler(event);
}

void GtkShellWindow::x_window_configured(GtkWidget* w, int width, int height) {
    m_geometry->x_window_configured(w, width, height);
}

void GtkShellWindow::focus_came_in(GtkWidget* w) { m_focus_return.came_in(gtk_widget_get_window(w)); }

GtkWidget* GtkShellWindow::widget() const {
    // Once destroyed, the lookup and the shell's mutex are skipped entirely.
    if (m_destroyed) return nullptr;
    std::lock_guard lock(m_shell.m_windows_mutex);
    for (const auto& entry : m_shell.m_windows)
        if (entry->config.label == m_label) return entry->window;
    return nullptr;
}

std::expected<void, std::string> GtkShellWindow::on_window(std::function<void(GtkWidget*)> op) {
    auto self = shared_from_this();
    // The operation is copied into the main-thread call, together with the shared pointer that
    // keeps the handle alive.
    return run_on_main<std::expected<void, std::string>>(m_shell, [self, op]() -> std::expected<void, std::string> {
        GtkWidget* w = self->widget();
        if (!w) return std::unexpected("window destroyed");
        op(w);
        return {};
    });
}

}  // namespace vusk::shell::gtk
