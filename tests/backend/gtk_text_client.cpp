// A GTK text view in a window of its own, focused, for the typing tests and benchmarks: an X
// client like the applications a user dictates into. It prints "ready" once it has the focus and
// then answers lines on stdin: "text" prints the view's text as "<bytes>\n<text>", "clear" empties
// it, "focus" takes the focus again; each answers "ok" unless it prints the text. End of input
// ends it. With --key-delay-ms N it spends N ms on every key press, as a busy application would.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

GtkWidget* window = nullptr;
GtkTextBuffer* buffer = nullptr;
int key_delay_ms = 0;
bool announced = false;

void focus() {
    gtk_window_present(GTK_WINDOW(window));
    GdkWindow* own = gtk_widget_get_window(window);
    gdk_window_focus(own, GDK_CURRENT_TIME);
    // Once the server has carried out the focus change, keys sent after the answer come here, not
    // to the window that had the focus before.
    gdk_display_sync(gdk_window_get_display(own));
}

void reply(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return FALSE;
    }
    const std::string command = g_strchomp(line);
    g_free(line);
    if (command == "text") {
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        const std::string content = text;
        g_free(text);
        reply(std::to_string(content.size()) + "\n" + content);
    } else if (command == "clear") {
        gtk_text_buffer_set_text(buffer, "", 0);
        reply("ok\n");
    } else if (command == "focus") {
        focus();
        reply("ok\n");
    }
    return TRUE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(key_delay_ms));
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer) {
    if (!announced) {
        announced = true;
        reply("ready\n");
    }
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--key-delay-ms") == 0) key_delay_ms = std::atoi(argv[i + 1]);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
    GtkWidget* view = gtk_text_view_new();
    buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_CHAR);
    // Scrolled, so the window keeps its size whatever the text.
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_container_add(GTK_CONTAINER(window), scrolled);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    if (key_delay_ms > 0) g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    focus();

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_command, nullptr);
    gtk_main();
    g_io_channel_unref(input);
    return 0;
}
