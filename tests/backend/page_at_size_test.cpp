// The wait for a page at a size, against a real web view under an X server: it ends once the
// page lays out (or draws) at the size, not before, and at its limit when the size never comes.

#include "shell/gtk/page_at_size.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

using namespace vusk::shell::gtk;

namespace {

// Runs the main loop until `done`, or for 30 s at most (a busy machine starts WebKit slowly).
bool run_until(const bool& done) {
    const gint64 until = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (!done && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    return done;
}

void run_for(int ms) {
    const gint64 until = g_get_monotonic_time() + ms * 1000;
    while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
}

struct ShownPage {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());

    ShownPage() {
        gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        bool loaded = false;
        g_signal_connect(view, "load-changed", G_CALLBACK((+[](WebKitWebView*, WebKitLoadEvent event, bool* flag) {
                             if (event == WEBKIT_LOAD_FINISHED) *flag = true;
                         })),
                         &loaded);
        webkit_web_view_load_html(view, "<body style='margin:0;background:#345'></body>", "about:blank");
        gtk_widget_show_all(window);
        run_until(loaded);
    }
    ~ShownPage() { gtk_widget_destroy(window); }
};

}  // namespace

TEST(PageAtSize, EndsOnlyOnceThePageHasTheSizeAndAtTheLimitWhenItNeverComes) {
    gtk_init(nullptr, nullptr);
    ShownPage page;
    for (const auto what : {PageAtSize::LaidOut, PageAtSize::Drawn}) {
        SCOPED_TRACE(what == PageAtSize::Drawn ? "drawn" : "laid out");
        const int width = what == PageAtSize::Drawn ? 300 : 260;
        bool done = false;
        when_page_at_size(page.view, width, 150, what, 8000, [&done] { done = true; });
        run_for(300);
        EXPECT_FALSE(done) << "the page is not at that size yet";
        gtk_window_resize(GTK_WINDOW(page.window), width, 150);
        EXPECT_TRUE(run_until(done)) << "the page reached the size";
    }

    bool done = false;
    const gint64 started = g_get_monotonic_time();
    when_page_at_size(page.view, 999, 999, PageAtSize::LaidOut, 400, [&done] { done = true; });
    ASSERT_TRUE(run_until(done));
    EXPECT_GE(g_get_monotonic_time() - started, 400 * 1000) << "a size that never comes waits for the limit";
}
