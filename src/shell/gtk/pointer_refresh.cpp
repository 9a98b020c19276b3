#include "shell/gtk/pointer_refresh.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>

#include "shell/gtk/page_at_size.h"

namespace vusk::shell::gtk {

namespace {

constexpr int PAGE_AT_SIZE_LIMIT_MS = 2000;

// Hands `view` a pointer event of the X server's making in all but its source: a motion to where
// the pointer is, or a leave from there.
void send_pointer_event(GtkWidget* view, GdkEventType type, GdkDevice* pointer, GdkWindow* gdk, double x, double y,
                        GdkModifierType modifiers) {
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gdk, &origin_x, &origin_y);
    GdkEvent* event = gdk_event_new(type);
    if (type == GDK_LEAVE_NOTIFY) {
        event->crossing.window = GDK_WINDOW(g_object_ref(gdk));
        event->crossing.send_event = TRUE;
        event->crossing.time = GDK_CURRENT_TIME;
        event->crossing.x = x;
        event->crossing.y = y;
        event->crossing.x_root = origin_x + x;
        event->crossing.y_root = origin_y + y;
        event->crossing.mode = GDK_CROSSING_NORMAL;
        event->crossing.detail = GDK_NOTIFY_ANCESTOR;
        event->crossing.state = modifiers;
    } else {
        event->motion.window = GDK_WINDOW(g_object_ref(gdk));
        event->motion.send_event = TRUE;
        event->motion.time = GDK_CURRENT_TIME;
        event->motion.x = x;
        event->motion.y = y;
        event->motion.x_root = origin_x + x;
        event->motion.y_root = origin_y + y;
        event->motion.state = modifiers;
    }
    gdk_event_set_device(event, pointer);
    gtk_widget_event(view, event);
    gdk_event_free(event);
}

void tell_view_where_the_pointer_is(GtkWidget* view) {
    GdkWindow* gdk = gtk_widget_get_window(view);
    if (!gdk || !gtk_widget_get_mapped(view)) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    double x = 0, y = 0;
    GdkModifierType modifiers{};
    gdk_window_get_device_position_double(gdk, pointer, &x, &y, &modifiers);
    // A window that has left the pointer behind (a HUD shrunk away from it) tells its page that
    // the pointer has left: the page must not go on taking the pointer for resting on what it last
    // hovered, or the pointer's next arrival there would not count as one.
    const bool outside = x < 0 || y < 0 || x >= gdk_window_get_width(gdk) || y >= gdk_window_get_height(gdk);
    send_pointer_event(view, outside ? GDK_LEAVE_NOTIFY : GDK_MOTION_NOTIFY, pointer, gdk, x, y, modifiers);
}

struct LastSize {
    int width = 0;
    int height = 0;
    std::shared_ptr<uint64_t> change = std::make_shared<uint64_t>(0);  // the latest size's number
};

// The page learns where the pointer is only once it lays out at the view's new size: told before,
// it hit-tests the pointer against its old layout (a pointer on the grown bar lies outside the
// compact page); and the page's own re-check after its new layout still uses the pointer's old
// place in the window. On a busy machine the new layout can come long after GTK's allocation, and
// the page, taking the pointer for gone from the bar, folded the HUD up and grew it again.
void view_size_allocated(GtkWidget* view, GdkRectangle* allocation, LastSize* last) {
    if (allocation->width == last->width && allocation->height == last->height) return;
    const bool first = last->width == 0 && last->height == 0;
    last->width = allocation->width;
    last->height = allocation->height;
    const uint64_t change = ++*last->change;
    if (first) return;
    // At once, after the allocation has reached the view's own window: most often the page lays
    // out at the new size before this event reaches it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            tell_view_where_the_pointer_is(GTK_WIDGET(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
    // And again once the page lays out at it; a later size has its own wait.
    auto held = std::shared_ptr<GtkWidget>(GTK_WIDGET(g_object_ref(view)), [](GtkWidget* w) { g_object_unref(w); });
    when_page_at_size(WEBKIT_WEB_VIEW(view), allocation->width, allocation->height, PageAtSize::LaidOut,
                      PAGE_AT_SIZE_LIMIT_MS, [held, latest = last->change, change] {
                          if (change == *latest) tell_view_where_the_pointer_is(held.get());
                      });
}

}  // namespace

void refresh_pointer_after_size_changes(GtkWidget* view) {
    g_signal_connect_data(
        view, "size-allocate", G_CALLBACK(view_size_allocated), new LastSize,
        [](gpointer data, GClosure*) { delete static_cast<LastSize*>(data); }, G_CONNECT_AFTER);
}

}  // namespace vusk::shell::gtk
