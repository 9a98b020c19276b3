#include "shell/gtk/frames_in_place.h"

#include <X11/Xlib.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "shell/gtk/page_at_size.h"

namespace vusk::shell::gtk {

namespace {

// The view draws into a recording this large, so that a frame larger than the view (the one drawn
// before a shrink) is recorded whole; a recording holds drawing operations, not pixels.
constexpr double RECORDING_EXTENT = 16384;
// A frame is recorded about a pixel wider than it is; a frame for another size differs by far more.
constexpr double SIZE_TOLERANCE = 2;

// A view mapped again shows the last frame its page drew before it was hidden, and a hidden page
// draws nothing: whatever the page has become meanwhile (the HUD hidden in its recording look,
// for the typing, and shown again in its compact look) would show in its old look first, cut to
// the window's new size. So once mapped, the view shows nothing until its page has drawn a frame
// at the view's size and that frame has reached the view, or FRESH_FRAME_LIMIT_MS have passed (a
// page that draws no more).
constexpr int FRESH_FRAME_LIMIT_MS = 1000;

struct FreshFrame {
    bool awaited = false;
    bool page_drawn = false;  // the page has drawn at the view's size; its frame may still be on its way
    uint64_t wait = 0;        // the latest wait's number: an older wait's end changes nothing
    guint limit = 0;
};

void fresh_frame_shown(FreshFrame* fresh) {
    fresh->awaited = false;
    ++fresh->wait;
    if (fresh->limit) g_source_remove(std::exchange(fresh->limit, 0));
}

void fresh_frame_drawn(GtkWidget* view, FreshFrame* fresh) {
    fresh->page_drawn = true;
    gtk_widget_queue_draw(view);
}

void await_fresh_frame(GtkWidget* view, FreshFrame* fresh) {
    const uint64_t wait = ++fresh->wait;
    auto held = std::shared_ptr<GtkWidget>(GTK_WIDGET(g_object_ref(view)), [](GtkWidget* w) { g_object_unref(w); });
    when_page_at_size(WEBKIT_WEB_VIEW(view), gtk_widget_get_allocated_width(view),
                      gtk_widget_get_allocated_height(view), PageAtSize::Drawn, FRESH_FRAME_LIMIT_MS, [held, wait] {
                          // The view is held here, and its state lives as long as the view.
                          auto* state =
                              static_cast<FreshFrame*>(g_object_get_data(G_OBJECT(held.get()), "fresh-frame"));
                          if (state && state->awaited && state->wait == wait) fresh_frame_drawn(held.get(), state);
                      });
}

void view_mapped(GtkWidget* view, FreshFrame* fresh) {
    fresh->awaited = true;
    fresh->page_drawn = false;
    if (fresh->limit) g_source_remove(fresh->limit);
    fresh->limit = g_timeout_add(
        FRESH_FRAME_LIMIT_MS,
        [](gpointer data) -> gboolean {
            auto* widget = GTK_WIDGET(data);
            auto* state = static_cast<FreshFrame*>(g_object_get_data(G_OBJECT(widget), "fresh-frame"));
            state->limit = 0;  // the source ends with this call
            fresh_frame_shown(state);
            gtk_widget_queue_draw(widget);
            return G_SOURCE_REMOVE;
        },
        view);
    await_fresh_frame(view, fresh);
}

void view_unmapped(GtkWidget*, FreshFrame* fresh) {
    fresh->awaited = false;
    ++fresh->wait;
    if (fresh->limit) g_source_remove(std::exchange(fresh->limit, 0));
}

// A size that comes while the view waits is the one the page's frame must have.
void view_allocated(GtkWidget* view, GdkRectangle*, FreshFrame* fresh) {
    if (!fresh->awaited) return;
    fresh->page_drawn = false;
    await_fresh_frame(view, fresh);
}

// The view draws its frame into a recording first, which shows the frame's own size; the frame is
// then drawn at the view's top-left corner if that size is the view's, and otherwise centred at
// the view's bottom. WebKit draws its next frame only once this one has been drawn, so the view
// draws every time, also while it shows nothing.
gboolean draw_frame_in_place(GtkWidget* view, cairo_t* cr, FreshFrame* fresh) {
    const cairo_rectangle_t extent{0, 0, RECORDING_EXTENT, RECORDING_EXTENT};
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extent);
    cairo_t* recorder = cairo_create(recording);
    GTK_WIDGET_GET_CLASS(view)->draw(view, recorder);
    cairo_destroy(recorder);
    double x = 0, y = 0, width = 0, height = 0;
    cairo_recording_surface_ink_extents(recording, &x, &y, &width, &height);
    const int view_width = gtk_widget_get_allocated_width(view);
    const int view_height = gtk_widget_get_allocated_height(view);
    const bool view_size =
        std::abs(width - view_width) <= SIZE_TOLERANCE && std::abs(height - view_height) <= SIZE_TOLERANCE;
    if (fresh->awaited) {
        if (!fresh->page_drawn || !view_size) {
            cairo_surface_destroy(recording);
            return TRUE;
        }
        fresh_frame_shown(fresh);
    }
    double dx = 0, dy = 0;
    if (width > 0 && height > 0 && !view_size) {
        dx = std::round((view_width - width) / 2);
        dy = view_height - height;
    }
    cairo_set_source_surface(cr, recording, dx, dy);
    cairo_paint(cr);
    cairo_surface_destroy(recording);
    return TRUE;  // drawn: the view's own handler would draw it once more
}

}  // namespace

bool page_is_composited(GtkWidget* view) {
    // The policy that WebKit reports is the one in use: a desktop without compositing support, or
    // WEBKIT_DISABLE_COMPOSITING_MODE, makes it "never".
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    return webkit_settings_get_hardware_acceleration_policy(settings) != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

void draw_old_frames_at_bottom_centre(GtkWidget* view) {
    if (!page_is_composited(view)) return;
    auto* fresh = new FreshFrame;
    g_object_set_data_full(G_OBJECT(view), "fresh-frame", fresh, [](gpointer data) {
        auto* state = static_cast<FreshFrame*>(data);
        if (state->limit) g_source_remove(state->limit);
        delete state;
    });
    g_signal_connect(view, "draw", G_CALLBACK(draw_frame_in_place), fresh);
    g_signal_connect(view, "map", G_CALLBACK(view_mapped), fresh);
    g_signal_connect(view, "unmap", G_CALLBACK(view_unmapped), fresh);
    g_signal_connect_after(view, "size-allocate", G_CALLBACK(view_allocated), fresh);
}

void keep_old_pixels_at_bottom_centre(GdkWindow* gdk) {
    if (!GDK_IS_X11_WINDOW(gdk)) return;
    XSetWindowAttributes attributes{};
    attributes.bit_gravity = SouthGravity;
    attributes.background_pixel = 0;
    XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), CWBitGravity | CWBackPixel, &attributes);
}

// The window held, and the number of the latest hold: a hold's end that a newer hold has replaced
// leaves the window held.
struct FrameHold::PageHold {
    GdkWindow* held = nullptr;  // a reference of its own
    uint64_t latest = 0;

    void release(uint64_t hold) {
        if (hold != latest || !held) return;
        GdkWindow* window = std::exchange(held, nullptr);
        gdk_window_thaw_updates(window);
        g_object_unref(window);
    }
};

FrameHold::FrameHold() : m_page_hold(std::make_shared<PageHold>()) {}

FrameHold::~FrameHold() { forget(); }

void FrameHold::until_page_drawn(GdkWindow* gdk, WebKitWebView* view, int width, int height) {
    if (!view || page_is_composited(GTK_WIDGET(view))) return;
    if (!m_page_hold->held) {
        m_page_hold->held = GDK_WINDOW(g_object_ref(gdk));
        gdk_window_freeze_updates(gdk);
    }
    const uint64_t hold = ++m_page_hold->latest;
    auto release = [weak = std::weak_ptr<PageHold>(m_page_hold), hold] {
        if (auto page_hold = weak.lock()) page_hold->release(hold);
    };
    when_page_at_size(view, width, height, PageAtSize::Drawn, FRAME_HOLD_LIMIT_MS, release);
    using Release = decltype(release);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, FRAME_HOLD_LIMIT_MS,
        [](gpointer data) -> gboolean {
            (*static_cast<Release*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Release(release), [](gpointer data) { delete static_cast<Release*>(data); });
}

// The window frozen is the one thawed, should GTK have another by then.
void FrameHold::until_sized(GdkWindow* gdk) {
    if (m_frozen_until_sized) return;
    m_frozen_until_sized = GDK_WINDOW(g_object_ref(gdk));
    gdk_window_freeze_updates(gdk);
}

void FrameHold::sized() {
    if (GdkWindow* frozen = std::exchange(m_frozen_until_sized, nullptr)) {
        gdk_window_thaw_updates(frozen);
        g_object_unref(frozen);
    }
}

void FrameHold::forget() {
    if (GdkWindow* frozen = std::exchange(m_frozen_until_sized, nullptr)) g_object_unref(frozen);
    if (GdkWindow* held = std::exchange(m_page_hold->held, nullptr)) g_object_unref(held);
}

}  // namespace vusk::shell::gtk
