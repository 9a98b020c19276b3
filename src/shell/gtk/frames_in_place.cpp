#include "shell/gtk/frames_in_place.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

namespace vusk::shell::gtk {

namespace {

// The view draws into a recording this large, so that a frame larger than the view (the one drawn
// before a shrink) is recorded whole; a recording holds drawing operations, not pixels.
constexpr double RECORDING_EXTENT = 16384;
// A frame is recorded about a pixel wider than it is; a frame for another size differs by far more.
constexpr double SIZE_TOLERANCE = 2;

// The view draws its frame into a recording first, which shows the frame's own size; the frame is
// then drawn at the view's top-left corner if that size is the view's, and otherwise centred at
// the view's bottom. WebKit draws its next frame only once this one has been drawn, so the view
// draws every time.
gboolean draw_frame_in_place(GtkWidget* view, cairo_t* cr, gpointer) {
    const cairo_rectangle_t extent{0, 0, RECORDING_EXTENT, RECORDING_EXTENT};
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extent);
    cairo_t* recorder = cairo_create(recording);
    GTK_WIDGET_GET_CLASS(view)->draw(view, recorder);
    cairo_destroy(recorder);
    double x = 0, y = 0, width = 0, height = 0;
    cairo_recording_surface_ink_extents(recording, &x, &y, &width, &height);
    const int view_width = gtk_widget_get_allocated_width(view);
    const int view_height = gtk_widget_get_allocated_height(view);
    double dx = 0, dy = 0;
    if (width > 0 && height > 0 &&
        (std::abs(width - view_width) > SIZE_TOLERANCE || std::abs(height - view_height) > SIZE_TOLERANCE)) {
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
    if (page_is_composited(view)) g_signal_connect(view, "draw", G_CALLBACK(draw_frame_in_place), nullptr);
}

}  // namespace vusk::shell::gtk
