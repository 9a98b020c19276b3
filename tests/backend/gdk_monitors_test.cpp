/*
 * Checks the GDK monitor queries against a live X display: the monitor list of a display, the
 * monitor a window stands on, and how a display's integer scale is removed from the geometry. The
 * suite initialises GTK once on the default display with GDK_SCALE cleared, so that display
 * reports scale 1. The last test opens a second, scaled display and closes it at its end.
 */
#include "shell/gtk/gdk_monitors.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

using vusk::shell::Monitor;
using namespace vusk::shell::gtk;

namespace {

// The test X server has one 1920x1080 screen and no window manager, so no panel shrinks the work
// area.
void expect_whole_screen(const Monitor& m) {
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
    EXPECT_EQ(m.width, 1920u);
    EXPECT_EQ(m.height, 1080u);
    EXPECT_EQ(m.work_x, 0);
    EXPECT_EQ(m.work_y, 0);
    EXPECT_EQ(m.work_width, 1920u);
    EXPECT_EQ(m.work_height, 1080u);
}

class GdkMonitors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // GTK opens the default display right after, and that display keeps whatever scale it
        // reads now.
        unsetenv("GDK_SCALE");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
    }
};

TEST_F(GdkMonitors, ReportsTheScreenInPhysicalPixels) {
    const auto monitors = gdk_monitors(gdk_display_get_default());
    ASSERT_EQ(monitors.size(), 1u);
    expect_whole_screen(monitors[0]);
    EXPECT_EQ(monitors[0].scale_factor, 1.0);
    ASSERT_TRUE(monitors[0].name);
    EXPECT_FALSE(monitors[0].name->empty());
    std::printf("monitor name: %s\n", monitors[0].name->c_str());
}

TEST_F(GdkMonitors, WindowMonitorIsTheOneItStandsOn) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Position 100,100 lies inside the only 1920x1080 monitor.
    gtk_window_move(GTK_WINDOW(window), 100, 100);
    gtk_widget_realize(window);
    const auto monitor = gdk_monitor_for_window(gtk_widget_get_window(window));
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->name, gdk_monitors(gdk_display_get_default()).at(0).name);
    expect_whole_screen(*monitor);
    gtk_widget_destroy(window);

    // A null window or a null display gives an empty result rather than a failure.
    EXPECT_FALSE(gdk_monitor_for_window(nullptr));
    EXPECT_TRUE(gdk_monitors(nullptr).empty());
}

TEST_F(GdkMonitors, IntegerWindowScaleIsUndone) {
    // GDK reads the scale when a display is opened; with it, geometry comes in halved.
    setenv("GDK_SCALE", "2", 1);
    GdkDisplay* scaled = gdk_display_open(gdk_display_get_name(gdk_display_get_default()));
    // Cleared at once, so no display opened later picks up the scale.
    unsetenv("GDK_SCALE");
    ASSERT_TRUE(scaled);

    GdkRectangle logical{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(scaled, 0), &logical);
    // With scale 2, GDK reports 1920 / 2 = 960; gdk_monitors multiplies this back to 1920 and
    // reports scale_factor 2.
    EXPECT_EQ(logical.width, 960);

    const auto monitors = gdk_monitors(scaled);
    ASSERT_EQ(monitors.size(), 1u);
    expect_whole_screen(monitors[0]);
    EXPECT_EQ(monitors[0].scale_factor, 2.0);
    gdk_display_close(scaled);
}

}  // namespace
