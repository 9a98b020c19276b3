#include "shell/gtk/x_window_geometry.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace vusk::shell::gtk {

namespace {

// X window sizes are 16-bit and never zero; the server refuses sizes beyond its coordinates.
unsigned x_extent(uint32_t value) { return std::clamp<uint32_t>(value, 1, INT16_MAX); }

int floor_div(int32_t value, int divisor) {
    const int quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

int logical_extent(uint32_t physical, int scale) {
    return std::max(1, static_cast<int>(std::min<uint32_t>(physical, INT32_MAX) / scale));
}

// A window the user cannot resize tells the window manager that its smallest and largest sizes
// are its size, and a window manager holds the window to the sizes in its hints. So before the
// request the hints span the old size and the new one: a window manager that applies new hints
// at once to the window as it is (openbox does) then changes nothing by itself. GTK narrows
// them to the new size, and it learns that size only once the X window has it: a window
// manager that reads its events in a batch (a busy one) takes only the latest of several
// changes to the hints (openbox does), and narrowed hints read before the request would carry
// it out in steps, the new size at the old place first.
void widen_size_hints(Display* display, ::Window xid, uint32_t min_width, uint32_t min_height, uint32_t max_width,
                      uint32_t max_height) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    if (!XGetWMNormalHints(display, xid, hints, &supplied)) hints->flags = 0;
    hints->flags |= PMinSize | PMaxSize;
    hints->min_width = static_cast<int>(x_extent(min_width));
    hints->max_width = static_cast<int>(x_extent(max_width));
    hints->min_height = static_cast<int>(x_extent(min_height));
    hints->max_height = static_cast<int>(x_extent(max_height));
    XSetWMNormalHints(display, xid, hints);
    XFree(hints);
}

// The main loop's sources hold the geometry weakly: a window handle gone ends what it waited for.
gpointer weak_geometry(const std::shared_ptr<XWindowGeometry>& geometry) {
    return new std::weak_ptr<XWindowGeometry>(geometry);
}
std::shared_ptr<XWindowGeometry> lock_geometry(gpointer data) {
    return static_cast<std::weak_ptr<XWindowGeometry>*>(data)->lock();
}
void free_weak_geometry(gpointer data) { delete static_cast<std::weak_ptr<XWindowGeometry>*>(data); }

}  // namespace

std::shared_ptr<XWindowGeometry> XWindowGeometry::create(std::function<GtkWidget*()> window,
                                                         std::function<WebKitWebView*()> view) {
    return std::shared_ptr<XWindowGeometry>(new XWindowGeometry(std::move(window), std::move(view)));
}

// GTK sends a new size to the X server only from the next layout pass of a visible window, so a
// hide right after it would leave the hidden window at its old size while the position, which goes
// out at once, is already the new one. So the X window is configured at once as well, and takes
// sizes and positions in the order they were asked, shown or hidden; GTK's own request for the
// same size follows. A size is held back until the position that comes with it (or the next window
// operation, or the main loop's next idle moment): a window manager carries out each request it
// gets on its own, so a size and a position sent apart would show the window for a moment at its
// new size in the old place, or the other way round. A window the user cannot resize learns its
// new size in GTK only once its X window has it (see widen_size_hints).
void XWindowGeometry::set_size(GtkWidget* w, uint32_t width, uint32_t height) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(w));
    const int logical_w = logical_extent(width, scale);
    const int logical_h = logical_extent(height, scale);
    if (gtk_window_get_resizable(GTK_WINDOW(w)) || !gtk_widget_get_realized(w))
        resize_gtk_window(w, logical_w, logical_h);
    else
        await_x_window_size(logical_w, logical_h);
    m_pending_size = {width, height};
    if (m_configure_source) return;
    m_configure_source = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            auto self = lock_geometry(data);
            if (!self) return G_SOURCE_REMOVE;
            self->m_configure_source = 0;  // the source ends with this call
            if (GtkWidget* widget = self->m_window()) self->configure(widget);
            return G_SOURCE_REMOVE;
        },
        weak_geometry(shared_from_this()), free_weak_geometry);
}

void XWindowGeometry::set_position(GtkWidget* w, int32_t x, int32_t y) {
    m_position = {x, y};
    configure(w);
}

// Gives the X window the size held back and the last asked-for position, in physical pixels, in
// one request. GTK takes positions in logical pixels, which cannot express every physical one at a
// scale above 1, and it does not carry a move made while the window is hidden over to its next
// showing; so GTK learns the nearest logical position and the X window is moved to the exact one.
// GTK moves a shown window at once, with a request of its own that a window manager carries out on
// its own too: GTK learns the position only after the X window has had its request, and where
// GTK's nearest logical position is not the exact one, the X window is moved back to it.
void XWindowGeometry::configure(GtkWidget* w) {
    if (m_configure_source) g_source_remove(std::exchange(m_configure_source, 0));
    configure_x_window(w);
    if (!m_position) return;
    const auto [x, y] = *m_position;
    const int scale = std::max(1, gtk_widget_get_scale_factor(w));
    gtk_window_move(GTK_WINDOW(w), floor_div(x, scale), floor_div(y, scale));
    GdkWindow* gdk = gtk_widget_get_window(w);
    if (gdk && GDK_IS_X11_WINDOW(gdk) && (x % scale != 0 || y % scale != 0))
        XMoveWindow(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), x, y);
}

void XWindowGeometry::configure_x_window(GtkWidget* w) {
    const auto size = std::exchange(m_pending_size, std::nullopt);
    const int scale = std::max(1, gtk_widget_get_scale_factor(w));
    GdkWindow* gdk = gtk_widget_get_window(w);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    const ::Window xid = GDK_WINDOW_XID(gdk);
    if (!size) {
        if (m_position) XMoveWindow(display, xid, m_position->first, m_position->second);
        return;
    }
    const auto [width, height] = *size;
    const auto old_width = static_cast<uint32_t>(gdk_window_get_width(gdk) * scale);
    const auto old_height = static_cast<uint32_t>(gdk_window_get_height(gdk) * scale);
    // A size sent before may not have reached GDK yet: the hints span it too.
    const auto [sent_width, sent_height] = m_sent_size.value_or(std::pair{old_width, old_height});
    if (!gtk_window_get_resizable(GTK_WINDOW(w)))
        widen_size_hints(display, xid, std::min({old_width, sent_width, width}),
                         std::min({old_height, sent_height, height}), std::max({old_width, sent_width, width}),
                         std::max({old_height, sent_height, height}));
    m_sent_size = size;
    if (gtk_widget_get_mapped(w) && (old_width != width || old_height != height)) {
        keep_old_pixels_at_bottom_centre(gdk);
        m_frames.until_page_drawn(gdk, m_view(), logical_extent(width, scale), logical_extent(height, scale));
        // Until GTK has the size the window draws nothing, as GTK has it while it waits for a size
        // of its own: a window manager that carries out a request in steps (openbox grows its
        // frame first, draws its decorations, then grows the window in it) would otherwise have a
        // compositor show each of the page's frames in the step between, the old look in the grown
        // frame's corner.
        if (m_awaited_size) m_frames.until_sized(gdk);
    }
    if (m_position)
        XMoveResizeWindow(display, xid, m_position->first, m_position->second, x_extent(width), x_extent(height));
    else
        XResizeWindow(display, xid, x_extent(width), x_extent(height));
}

void XWindowGeometry::before_map(GtkWidget* w) {
    if (m_awaited_size) resize_gtk_window(w, m_awaited_size->first, m_awaited_size->second);
}

void XWindowGeometry::x_window_configured(GtkWidget* w, int width, int height) {
    if (m_awaited_size != std::pair{width, height}) return;
    resize_gtk_window(w, width, height);
}

// A window the user cannot resize keeps the size it asks for, so the request moves too.
void XWindowGeometry::resize_gtk_window(GtkWidget* w, int width, int height) {
    end_size_wait();
    m_frames.sized();
    if (!gtk_window_get_resizable(GTK_WINDOW(w))) gtk_widget_set_size_request(w, width, height);
    gtk_window_resize(GTK_WINDOW(w), width, height);
}

// GTK is told the new size once the X window has it, or after AWAITED_SIZE_LIMIT_MS should a
// window manager not give it (it keeps its own idea of a window's size, or the request was
// superseded).
void XWindowGeometry::await_x_window_size(int width, int height) {
    m_awaited_size = {width, height};
    if (m_awaited_size_limit) g_source_remove(m_awaited_size_limit);
    m_awaited_size_limit = g_timeout_add_full(
        G_PRIORITY_DEFAULT, AWAITED_SIZE_LIMIT_MS,
        [](gpointer data) -> gboolean {
            auto self = lock_geometry(data);
            if (!self) return G_SOURCE_REMOVE;
            self->m_awaited_size_limit = 0;  // the source ends with this call
            GtkWidget* widget = self->m_window();
            if (widget && self->m_awaited_size)
                self->resize_gtk_window(widget, self->m_awaited_size->first, self->m_awaited_size->second);
            self->m_frames.sized();
            return G_SOURCE_REMOVE;
        },
        weak_geometry(shared_from_this()), free_weak_geometry);
}

void XWindowGeometry::end_size_wait() {
    m_awaited_size.reset();
    if (m_awaited_size_limit) g_source_remove(std::exchange(m_awaited_size_limit, 0));
}

void XWindowGeometry::forget() {
    end_size_wait();
    if (m_configure_source) g_source_remove(std::exchange(m_configure_source, 0));
    m_frames.forget();
}

}  // namespace vusk::shell::gtk
