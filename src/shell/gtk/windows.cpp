// The configured windows: their creation from the configuration, the window handles that the
// native side and the pages use, and their end.

#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "shell/gtk/frames_in_place.h"
#include "shell/gtk/gdk_monitors.h"
#include "shell/gtk/glib_support.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/window_entry.h"

namespace vusk::shell::gtk {

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkShell& shell, std::string label) : m_shell(shell), m_label(std::move(label)) {}

    std::string label() const override { return m_label; }

    // Showing leaves the keyboard focus where it is (with the application the user works in);
    // only set_focus takes it. A window shown again goes where it was last placed, also when that
    // happened while it was hidden.
    std::expected<void, std::string> show() override {
        return on_window([this](GtkWidget* w) {
            if (gtk_widget_get_mapped(w)) return;
            GtkWindow* window = GTK_WINDOW(w);
            const bool focus_on_map = gtk_window_get_focus_on_map(window);
            gtk_window_set_focus_on_map(window, false);
            configure(w);
            // GTK maps a window at the size it knows: a size still awaited from the X window is
            // the one to map it at.
            if (m_awaited_size) resize_gtk_window(w, m_awaited_size->first, m_awaited_size->second);
            gtk_widget_show(w);
            gtk_window_set_focus_on_map(window, focus_on_map);
            configure(w);
        });
    }
    std::expected<void, std::string> hide() override {
        return on_window([this](GtkWidget* w) {
            configure(w);
            gtk_widget_hide(w);
        });
    }
    std::expected<void, std::string> set_focus() override {
        return on_window([](GtkWidget* w) {
            gtk_window_present_with_time(GTK_WINDOW(w), GDK_CURRENT_TIME);
            if (GdkWindow* gdk = gtk_widget_get_window(w); gdk && gtk_widget_get_mapped(w))
                gdk_window_focus(gdk, GDK_CURRENT_TIME);
        });
    }
    std::expected<bool, std::string> is_visible() override {
        auto self = shared_from_this();
        return run_on_main<std::expected<bool, std::string>>(m_shell, [self]() -> std::expected<bool, std::string> {
            GtkWidget* w = self->widget();
            if (!w) return std::unexpected("window destroyed");
            return static_cast<bool>(gtk_widget_get_visible(w));
        });
    }
    // GTK sends a new size to the X server only from the next layout pass of a visible window, so
    // a hide right after it would leave the hidden window at its old size while the position, which
    // goes out at once, is already the new one. So the X window is configured at once as well, and
    // takes sizes and positions in the order they were asked, shown or hidden; GTK's own request
    // for the same size follows. A size is held back until the position that comes with it (or
    // the next window operation, or the main loop's next idle moment): a window manager carries
    // out each request it gets on its own, so a size and a position sent apart would show the
    // window for a moment at its new size in the old place, or the other way round. A window the
    // user cannot resize learns its new size in GTK only once its X window has it (see
    // widen_size_hints).
    std::expected<void, std::string> set_size(uint32_t width, uint32_t height) override {
        return on_window([this, width, height](GtkWidget* w) {
            const int scale = std::max(1, gtk_widget_get_scale_factor(w));
            const int logical_w = std::max(1, static_cast<int>(std::min<uint32_t>(width, INT32_MAX) / scale));
            const int logical_h = std::max(1, static_cast<int>(std::min<uint32_t>(height, INT32_MAX) / scale));
            if (gtk_window_get_resizable(GTK_WINDOW(w)) || !gtk_widget_get_realized(w))
                resize_gtk_window(w, logical_w, logical_h);
            else
                await_x_window_size(logical_w, logical_h);
            m_pending_size = {width, height};
            if (m_configure_source) return;
            m_configure_source = g_idle_add_full(
                G_PRIORITY_HIGH_IDLE,
                [](gpointer data) -> gboolean {
                    auto self = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock();
                    if (!self) return G_SOURCE_REMOVE;
                    self->m_configure_source = 0;  // the source ends with this call
                    if (GtkWidget* widget = self->widget()) self->configure(widget);
                    return G_SOURCE_REMOVE;
                },
                new std::weak_ptr<GtkShellWindow>(weak_from_this()),
                [](gpointer data) { delete static_cast<std::weak_ptr<GtkShellWindow>*>(data); });
        });
    }
    std::expected<void, std::string> set_position(int32_t x, int32_t y) override {
        return on_window([this, x, y](GtkWidget* w) {
            m_position = {x, y};
            configure(w);
        });
    }
    std::expected<std::optional<Monitor>, std::string> current_monitor() override {
        auto self = shared_from_this();
        using R = std::expected<std::optional<Monitor>, std::string>;
        return run_on_main<R>(m_shell, [self]() -> R {
            GtkWidget* w = self->widget();
            if (!w) return std::unexpected("window destroyed");
            gtk_widget_realize(w);
            return gdk_monitor_for_window(gtk_widget_get_window(w));
        });
    }
    void on_window_event(std::function<void(WindowEvent&)> handler) override {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }

    // Main thread.
    bool handle_close_request() {
        std::function<void(WindowEvent&)> handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_handler;
        }
        WindowEvent event(WindowEventKind::CloseRequested);
        if (handler) handler(event);
        return event.close_prevented();
    }
    void destroyed() {
        m_destroyed = true;
        // A window gone while its size was awaited: nothing is left to thaw or resize.
        if (m_awaited_size_limit) g_source_remove(std::exchange(m_awaited_size_limit, 0));
        m_awaited_size.reset();
        if (GdkWindow* frozen = std::exchange(m_frozen_until_sized, nullptr)) g_object_unref(frozen);
        std::function<void(WindowEvent&)> handler;
        {
            std::lock_guard lock(m_mutex);
            handler = std::move(m_handler);
        }
        WindowEvent event(WindowEventKind::Destroyed);
        if (handler) handler(event);
    }

    // The X window has a new size (a configure event, in logical pixels).
    void x_window_configured(GtkWidget* w, int width, int height) {
        if (m_awaited_size != std::pair{width, height}) return;
        resize_gtk_window(w, width, height);
    }

private:
    // Gives the X window the size held back and the last asked-for position, in physical pixels,
    // in one request. GTK takes positions in logical pixels, which cannot express every physical
    // one at a scale above 1, and it does not carry a move made while the window is hidden over to
    // its next showing; so GTK learns the nearest logical position and the X window is moved to
    // the exact one. GTK moves a shown window at once, with a request of its own that a window
    // manager carries out on its own too: GTK learns the position only after the X window has
    // had its request, and where GTK's nearest logical position is not the exact one, the X
    // window is moved back to it. Main thread.
    void configure(GtkWidget* w) {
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
    void configure_x_window(GtkWidget* w) {
        const auto size = std::exchange(m_pending_size, std::nullopt);
        const int scale = std::max(1, gtk_widget_get_scale_factor(w));
        GdkWindow* gdk = gtk_widget_get_window(w);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
        Display* display = GDK_WINDOW_XDISPLAY(gdk);
        const ::Window xid = GDK_WINDOW_XID(gdk);
        if (size) {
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
            if (gtk_widget_get_mapped(w) && (old_width != width || old_height != height))
                hold_frames_until_drawn(gdk,
                                        std::max(1, static_cast<int>(std::min<uint32_t>(width, INT32_MAX) / scale)),
                                        std::max(1, static_cast<int>(std::min<uint32_t>(height, INT32_MAX) / scale)));
            if (m_awaited_size && gtk_widget_get_mapped(w) && (old_width != width || old_height != height))
                freeze_until_sized(gdk);
            if (m_position)
                XMoveResizeWindow(display, xid, m_position->first, m_position->second, x_extent(width),
                                  x_extent(height));
            else
                XResizeWindow(display, xid, x_extent(width), x_extent(height));
        } else if (m_position) {
            XMoveWindow(display, xid, m_position->first, m_position->second);
        }
    }
    // A window the user cannot resize keeps the size it asks for, so the request moves too.
    void resize_gtk_window(GtkWidget* w, int width, int height) {
        m_awaited_size.reset();
        if (m_awaited_size_limit) g_source_remove(std::exchange(m_awaited_size_limit, 0));
        thaw_until_sized();
        if (!gtk_window_get_resizable(GTK_WINDOW(w))) gtk_widget_set_size_request(w, width, height);
        gtk_window_resize(GTK_WINDOW(w), width, height);
    }
    // GTK is told the new size once the X window has it, or after AWAITED_SIZE_LIMIT_MS should a
    // window manager not give it (it keeps its own idea of a window's size, or the request was
    // superseded).
    void await_x_window_size(int width, int height) {
        m_awaited_size = {width, height};
        if (m_awaited_size_limit) g_source_remove(m_awaited_size_limit);
        m_awaited_size_limit = g_timeout_add_full(
            G_PRIORITY_DEFAULT, AWAITED_SIZE_LIMIT_MS,
            [](gpointer data) -> gboolean {
                auto self = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock();
                if (!self) return G_SOURCE_REMOVE;
                self->m_awaited_size_limit = 0;  // the source ends with this call
                GtkWidget* widget = self->widget();
                if (widget && self->m_awaited_size)
                    self->resize_gtk_window(widget, self->m_awaited_size->first, self->m_awaited_size->second);
                self->thaw_until_sized();
                return G_SOURCE_REMOVE;
            },
            new std::weak_ptr<GtkShellWindow>(weak_from_this()),
            [](gpointer data) { delete static_cast<std::weak_ptr<GtkShellWindow>*>(data); });
    }
    static constexpr unsigned AWAITED_SIZE_LIMIT_MS = 2000;
    // Until then the window draws nothing, as GTK has it while it waits for a size of its own: a
    // window manager that carries out a request in steps (openbox grows its frame first, draws its
    // decorations, then grows the window in it) would otherwise have a compositor show each of the
    // page's frames in the step between, the old look in the grown frame's corner. The window
    // frozen is the one thawed, should GTK have another by then.
    void freeze_until_sized(GdkWindow* gdk) {
        if (m_frozen_until_sized) return;
        m_frozen_until_sized = GDK_WINDOW(g_object_ref(gdk));
        gdk_window_freeze_updates(gdk);
    }
    void thaw_until_sized() {
        if (GdkWindow* frozen = std::exchange(m_frozen_until_sized, nullptr)) {
            gdk_window_thaw_updates(frozen);
            g_object_unref(frozen);
        }
    }
    // A window the user cannot resize tells the window manager that its smallest and largest sizes
    // are its size, and a window manager holds the window to the sizes in its hints. So before the
    // request the hints span the old size and the new one: a window manager that applies new hints
    // at once to the window as it is (openbox does) then changes nothing by itself. GTK narrows
    // them to the new size, and it learns that size only once the X window has it: a window
    // manager that reads its events in a batch (a busy one) takes only the latest of several
    // changes to the hints (openbox does), and narrowed hints read before the request would carry
    // it out in steps, the new size at the old place first.
    static void widen_size_hints(Display* display, ::Window xid, uint32_t min_width, uint32_t min_height,
                                 uint32_t max_width, uint32_t max_height) {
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
    // A resized window shows its page's last frame, drawn for the old size, until the page has
    // drawn one for the new size: the compact HUD's pill in the top-left corner of the expanded
    // window. So the X server keeps the old pixels at the bottom centre, where the HUD's content
    // sits in both forms (clearing the rest: the window's own background is none, which would
    // leave the old pixels in the corner too), until the window is repainted. A composited page's
    // old frame is then drawn there too (draw_old_frames_at_bottom_centre); its compositor draws a
    // frame only once the view has shown the one before, so its window's frames must not be held.
    // A page drawn without compositing has drawn at its new size once it has had an animation
    // frame there: its window is not repainted until then, or for at most FRAME_HOLD_LIMIT_MS
    // should it not answer.
    void hold_frames_until_drawn(GdkWindow* gdk, int width, int height) {
        XSetWindowAttributes attributes{};
        attributes.bit_gravity = SouthGravity;
        attributes.background_pixel = 0;
        XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), CWBitGravity | CWBackPixel, &attributes);
        WebKitWebView* view = m_shell.web_view(m_label);
        if (!view || page_is_composited(GTK_WIDGET(view))) return;
        if (!m_frames_held) gdk_window_freeze_updates(gdk);
        m_frames_held = true;
        const uint64_t hold = ++m_hold;
        auto release = [weak = weak_from_this(), hold] {
            auto self = weak.lock();
            if (!self || self->m_hold != hold || !self->m_frames_held) return;
            self->m_frames_held = false;
            if (GtkWidget* widget = self->widget())
                if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_thaw_updates(window);
        };
        using Release = decltype(release);
        webkit_web_view_call_async_javascript_function(
            view, FRAME_AT_SIZE_SCRIPT, -1, size_arguments(width, height), nullptr, nullptr, nullptr,
            [](GObject* object, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Release> done(static_cast<Release*>(data));
                // A page that is gone or not loaded yet fails the call: the hold ends at once.
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
                if (value) g_object_unref(value);
                (*done)();
            },
            new Release(release));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, FRAME_HOLD_LIMIT_MS,
            [](gpointer data) -> gboolean {
                (*static_cast<Release*>(data))();
                return G_SOURCE_REMOVE;
            },
            new Release(release), [](gpointer data) { delete static_cast<Release*>(data); });
    }
    static constexpr unsigned FRAME_HOLD_LIMIT_MS = 500;
    // Resolves once the page has laid out at the given size and drawn a frame at it (the second
    // animation frame starts only after the first one was drawn), or once the hold is over anyway:
    // a size superseded by the next one never comes, and the page must not look for it for ever.
    static constexpr const char* FRAME_AT_SIZE_SCRIPT = R"js(
        const until = performance.now() + limit;
        return new Promise((done) => {
          const next = () => requestAnimationFrame(() => {
            if (innerWidth === width && innerHeight === height) requestAnimationFrame(() => setTimeout(done));
            else if (performance.now() > until) done();
            else next();
          });
          next();
        });)js";
    static GVariant* size_arguments(int width, int height) {
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        g_variant_dict_insert(&dict, "width", "i", width);
        g_variant_dict_insert(&dict, "height", "i", height);
        g_variant_dict_insert(&dict, "limit", "i", static_cast<int>(FRAME_HOLD_LIMIT_MS));
        return g_variant_dict_end(&dict);
    }

    // X window sizes are 16-bit and never zero; the server refuses sizes beyond its coordinates.
    static unsigned x_extent(uint32_t value) { return std::clamp<uint32_t>(value, 1, INT16_MAX); }
    static int floor_div(int32_t value, int divisor) {
        const int quotient = value / divisor;
        return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
    }

    GtkWidget* widget() const {
        if (m_destroyed) return nullptr;
        std::lock_guard lock(m_shell.m_windows_mutex);
        for (const auto& entry : m_shell.m_windows)
            if (entry->config.label == m_label) return entry->window;
        return nullptr;
    }

    template <typename F>
    std::expected<void, std::string> on_window(F op) {
        auto self = shared_from_this();
        return run_on_main<std::expected<void, std::string>>(m_shell, [self, op]() -> std::expected<void, std::string> {
            GtkWidget* w = self->widget();
            if (!w) return std::unexpected("window destroyed");
            op(w);
            return {};
        });
    }

    GtkShell& m_shell;
    std::string m_label;
    std::atomic<bool> m_destroyed{false};
    std::optional<std::pair<int32_t, int32_t>> m_position;        // main thread only
    std::optional<std::pair<uint32_t, uint32_t>> m_pending_size;  // main thread only
    std::optional<std::pair<uint32_t, uint32_t>> m_sent_size;     // main thread only
    guint m_configure_source = 0;                                 // main thread only
    std::optional<std::pair<int, int>> m_awaited_size;            // main thread only
    guint m_awaited_size_limit = 0;                               // main thread only
    GdkWindow* m_frozen_until_sized = nullptr;                    // main thread only
    bool m_frames_held = false;                                   // main thread only
    uint64_t m_hold = 0;                                          // main thread only
    std::mutex m_mutex;
    std::function<void(WindowEvent&)> m_handler;
};

namespace {

// A window that grows, shrinks or moves under a pointer that stays where it is gets no motion from
// the X server, and the page goes on hit-testing the pointer's old place in the window: the HUD,
// grown around the pointer resting on its bar, believed the pointer had left the bar and folded up
// again. So once the page's view has its new size, it is told where the pointer really is. Main
// thread.
void tell_view_where_the_pointer_is(GtkWidget* view) {
    GdkWindow* gdk = gtk_widget_get_window(view);
    if (!gdk || !gtk_widget_get_mapped(view)) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    double x = 0, y = 0;
    GdkModifierType modifiers{};
    gdk_window_get_device_position_double(gdk, pointer, &x, &y, &modifiers);
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gdk, &origin_x, &origin_y);
    if (x < 0 || y < 0 || x >= gdk_window_get_width(gdk) || y >= gdk_window_get_height(gdk)) {
        // The window has left the pointer behind (a HUD shrunk away from it): the page must not
        // go on taking the pointer for resting on what it last hovered, or the pointer's next
        // arrival there would not count as one.
        GdkEvent* leave = gdk_event_new(GDK_LEAVE_NOTIFY);
        leave->crossing.window = GDK_WINDOW(g_object_ref(gdk));
        leave->crossing.send_event = TRUE;
        leave->crossing.time = GDK_CURRENT_TIME;
        leave->crossing.x = x;
        leave->crossing.y = y;
        leave->crossing.x_root = origin_x + x;
        leave->crossing.y_root = origin_y + y;
        leave->crossing.mode = GDK_CROSSING_NORMAL;
        leave->crossing.detail = GDK_NOTIFY_ANCESTOR;
        leave->crossing.state = modifiers;
        gdk_event_set_device(leave, pointer);
        gtk_widget_event(view, leave);
        gdk_event_free(leave);
        return;
    }
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(gdk));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = x;
    event->motion.y = y;
    event->motion.x_root = origin_x + x;
    event->motion.y_root = origin_y + y;
    event->motion.state = modifiers;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(view, event);
    gdk_event_free(event);
}

// Resolves once the page lays out at the given size, or after `limit` ms should that size never
// come (a newer one superseded it).
constexpr const char* PAGE_AT_SIZE_SCRIPT = R"js(
    const until = performance.now() + limit;
    return new Promise((done) => {
      const check = () => {
        if ((innerWidth === width && innerHeight === height) || performance.now() > until) done();
        else setTimeout(check, 10);
      };
      check();
    });)js";
constexpr int PAGE_AT_SIZE_LIMIT_MS = 2000;

// The page learns where the pointer is only once it lays out at the view's new size: told before,
// it hit-tests the pointer against its old layout (a pointer on the grown bar lies outside the
// compact page); and the page's own re-check after its new layout still uses the pointer's old
// place in the window. On a busy machine the new layout can come long after GTK's allocation, and
// the page, taking the pointer for gone from the bar, folded the HUD up and grew it again.
void refresh_pointer_after_size_changes(GtkWidget* view) {
    struct Size {
        int width = 0;
        int height = 0;
        std::shared_ptr<uint64_t> change = std::make_shared<uint64_t>(0);  // the latest size's number
    };
    g_signal_connect_data(
        view, "size-allocate", G_CALLBACK((+[](GtkWidget* widget, GdkRectangle* allocation, Size* last) {
            if (allocation->width == last->width && allocation->height == last->height) return;
            const bool first = last->width == 0 && last->height == 0;
            last->width = allocation->width;
            last->height = allocation->height;
            const uint64_t change = ++*last->change;
            if (first) return;
            // At once, after the allocation has reached the view's own window: most often the page
            // lays out at the new size before this event reaches it.
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer data) -> gboolean {
                    tell_view_where_the_pointer_is(GTK_WIDGET(data));
                    return G_SOURCE_REMOVE;
                },
                g_object_ref(widget), g_object_unref);
            // And again once the page lays out at it.
            GVariantDict dict;
            g_variant_dict_init(&dict, nullptr);
            g_variant_dict_insert(&dict, "width", "i", allocation->width);
            g_variant_dict_insert(&dict, "height", "i", allocation->height);
            g_variant_dict_insert(&dict, "limit", "i", PAGE_AT_SIZE_LIMIT_MS);
            struct Pending {
                GtkWidget* view;
                std::shared_ptr<uint64_t> latest;
                uint64_t change;
            };
            auto* pending = new Pending{GTK_WIDGET(g_object_ref(widget)), last->change, change};
            webkit_web_view_call_async_javascript_function(
                WEBKIT_WEB_VIEW(widget), PAGE_AT_SIZE_SCRIPT, -1, g_variant_dict_end(&dict), nullptr, nullptr,
                nullptr,
                [](GObject* object, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Pending> done(static_cast<Pending*>(data));
                    JSCValue* value =
                        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
                    if (value) g_object_unref(value);
                    // A later size has its own wait.
                    if (done->change == *done->latest) tell_view_where_the_pointer_is(done->view);
                    g_object_unref(done->view);
                },
                pending);
        })),
        new Size, [](gpointer data, GClosure*) { delete static_cast<Size*>(data); }, G_CONNECT_AFTER);
}

}  // namespace

void GtkShell::create_windows() {
    for (const auto& config : m_context.windows) create_window(config);
}

void GtkShell::create_window(const WindowConfig& config) {
    auto entry = std::make_shared<WindowEntry>();
    entry->config = config;
    entry->handle = std::make_shared<GtkShellWindow>(*this, config.label);

    GtkWidget* window = gtk_application_window_new(m_app);
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_default_size(gtk_window, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(gtk_window, config.resizable);
    gtk_window_set_decorated(gtk_window, config.decorations);
    gtk_window_set_deletable(gtk_window, config.closable);
    gtk_window_set_keep_above(gtk_window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk_window, config.skip_taskbar);
    gtk_window_set_accept_focus(gtk_window, true);
    gtk_window_set_focus_on_map(gtk_window, config.focus);
    if (!config.resizable)
        gtk_widget_set_size_request(window, static_cast<int>(config.width), static_cast<int>(config.height));
    if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    if (config.visible_on_all_workspaces) gtk_window_stick(gtk_window);
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, true);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "window { background-color: transparent; box-shadow: none; }", -1,
                                        nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }

    WebKitWebView* view = create_page_view(config);
    entry->window = window;
    entry->view = view;

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    refresh_pointer_after_size_changes(GTK_WIDGET(view));
    if (config.transparent) draw_old_frames_at_bottom_centre(GTK_WIDGET(view));

    struct WindowContext {
        GtkShell* shell;
        std::string label;
    };
    auto* window_context = new WindowContext{this, config.label};
    g_signal_connect_data(
        window, "delete-event", G_CALLBACK((+[](GtkWidget*, GdkEvent*, WindowContext* ctx) -> gboolean {
            auto handle = ctx->shell->window(ctx->label);
            auto* own = static_cast<GtkShellWindow*>(handle.get());
            return own && own->handle_close_request();
        })),
        window_context, [](gpointer data, GClosure*) { delete static_cast<WindowContext*>(data); }, GConnectFlags(0));
    g_signal_connect_data(
        window, "configure-event",
        G_CALLBACK(
            (+[](GtkWidget* widget, GdkEventConfigure* event, std::weak_ptr<GtkShellWindow>* handle) -> gboolean {
                if (auto own = handle->lock()) own->x_window_configured(widget, event->width, event->height);
                return FALSE;
            })),
        new std::weak_ptr<GtkShellWindow>(entry->handle),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkShellWindow>*>(data); }, GConnectFlags(0));
    g_signal_connect(window, "destroy", G_CALLBACK((+[](GtkWidget* widget, GtkShell* self) {
                         for (const auto& candidate : self->m_windows)
                             if (candidate->window == widget) {
                                 self->window_destroyed(candidate->config.label);
                                 return;
                             }
                     })),
                     this);

    {
        std::lock_guard lock(m_windows_mutex);
        m_windows.push_back(entry);
    }
    load_page(view, std::string(APP_ORIGIN) + "/" + config.url);
    if (config.visible) {
        gtk_widget_show(window);
        if (config.focus) gtk_window_present(gtk_window);
    } else {
        gtk_widget_realize(window);
    }
}

// The first page picks the web process that all pages share; the others join it (related views).
// A related page that loads while the first page's own navigation is not yet under way can be left
// without a web process: its load events come, then its scripts never get an answer again, and no
// process-terminated signal tells of it (seen in about one start in a hundred on a busy machine,
// the HUD page's load committed before the main page's had even started). So the other pages load
// only once the first page's load has committed (or ended, or its process has gone).
void GtkShell::load_page(WebKitWebView* view, std::string uri) {
    if (!m_first_view) {
        m_first_view = view;
        g_signal_connect_swapped(view, "load-changed", G_CALLBACK((+[](GtkShell* self, WebKitLoadEvent event) {
                                     if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
                                         self->load_held_pages();
                                 })),
                                 this);
        g_signal_connect_swapped(view, "web-process-terminated",
                                 G_CALLBACK((+[](GtkShell* self) { self->load_held_pages(); })), this);
        webkit_web_view_load_uri(view, uri.c_str());
        return;
    }
    if (m_first_page_settled) {
        webkit_web_view_load_uri(view, uri.c_str());
        return;
    }
    m_held_loads.emplace_back(view, std::move(uri));
}

void GtkShell::load_held_pages() {
    if (m_first_page_settled) return;
    m_first_page_settled = true;
    for (auto& [view, uri] : std::exchange(m_held_loads, {})) webkit_web_view_load_uri(view, uri.c_str());
}

// The label is a copy: the entry that holds the window's own label goes away here.
void GtkShell::window_destroyed(std::string label) {
    std::shared_ptr<GtkShellWindow> handle;
    {
        std::lock_guard lock(m_windows_mutex);
        for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
            if ((*it)->config.label != label) continue;
            handle = (*it)->handle;
            std::erase_if(m_held_loads, [view = (*it)->view](const auto& held) { return held.first == view; });
            m_windows.erase(it);
            break;
        }
    }
    if (handle) handle->destroyed();
    m_listeners.window_gone(label);
}

std::shared_ptr<Window> GtkShell::window(std::string_view label) {
    std::lock_guard lock(m_windows_mutex);
    for (const auto& entry : m_windows)
        if (entry->config.label == label) return entry->handle;
    return nullptr;
}

WebKitWebView* GtkShell::web_view(std::string_view label) {
    std::lock_guard lock(m_windows_mutex);
    for (const auto& entry : m_windows)
        if (entry->config.label == label) return entry->view;
    return nullptr;
}

std::vector<std::string> GtkShell::window_labels() {
    std::lock_guard lock(m_windows_mutex);
    std::vector<std::string> labels;
    for (const auto& entry : m_windows) labels.push_back(entry->config.label);
    return labels;
}

}  // namespace vusk::shell::gtk
