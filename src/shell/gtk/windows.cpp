// The configured windows: their creation from the configuration, the loading of their pages, their
// look-up by label and their end.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <utility>

#include "shell/gtk/frames_in_place.h"
#include "shell/gtk/glib_support.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_shell_window.h"
#include "shell/gtk/pointer_refresh.h"
#include "shell/gtk/window_entry.h"

namespace vusk::shell::gtk {

// Builds the windows in configuration order, so the first configured window's view is the one
// load_page treats as the first page.
void GtkShell::create_windows() {
    for (const auto& config : m_context.windows) create_window(config);
}

void GtkShell::create_window(const WindowConfig& config) {
    // The entry is shared, and it is added to m_windows only after its window and view are set up.
    // Its handle is what window() returns to callers.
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
    // The skip_taskbar setting also hides the window from pagers.
    gtk_window_set_skip_pager_hint(gtk_window, config.skip_taskbar);
    gtk_window_set_accept_focus(gtk_window, true);
    gtk_window_set_focus_on_map(gtk_window, config.focus);
    // A window that cannot be resized gets its configured size as its size request, so it cannot
    // be made smaller than that.
    if (!config.resizable)
        gtk_widget_set_size_request(window, static_cast<int>(config.width), static_cast<int>(config.height));
    if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    if (config.visible_on_all_workspaces) gtk_window_stick(gtk_window);
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        // The RGBA visual is used only when the screen offers one.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, true);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "window { background-color: transparent; box-shadow: none; }", -1,
                                        nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The style context keeps its own reference to the provider, so this one can be dropped.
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
    // Freed by the closure's destroy notify. Its label is a copy, so the handler does not depend
    // on the entry.
    auto* window_context = new WindowContext{this, config.label};
    g_signal_connect_data(
        window, "delete-event", G_CALLBACK((+[](GtkWidget*, GdkEvent*, WindowContext* ctx) -> gboolean {
            // The window is looked up by label only when the close comes, so once its entry is
            // gone own is null and FALSE lets GTK destroy the window. A true result from
            // handle_close_request stops the close.
            auto handle = ctx->shell->window(ctx->label);
            auto* own = static_cast<GtkShellWindow*>(handle.get());
            return own && own->handle_close_request();
        })),
        window_context, [](gpointer data, GClosure*) { delete static_cast<WindowContext*>(data); }, GConnectFlags(0));
    g_signal_connect_data(
        window, "configure-event",
        G_CALLBACK(
            (+[](GtkWidget* widget, GdkEventConfigure* event, std::weak_ptr<GtkShellWindow>* handle) -> gboolean {
                // The weak pointer does not keep the handle alive, and a handle already gone makes
                // this a no-op. FALSE lets GTK go on handling the event.
                if (auto own = handle->lock()) own->x_window_configured(widget, event->width, event->height);
                return FALSE;
            })),
        new std::weak_ptr<GtkShellWindow>(entry->handle),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkShellWindow>*>(data); }, GConnectFlags(0));
    g_signal_connect_data(
        window, "focus-in-event",
        G_CALLBACK((+[](GtkWidget* widget, GdkEventFocus*, std::weak_ptr<GtkShellWindow>* handle) -> gboolean {
            if (auto own = handle->lock()) own->focus_came_in(widget);
            return FALSE;
        })),
        new std::weak_ptr<GtkShellWindow>(entry->handle),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkShellWindow>*>(data); }, GConnectFlags(0));
    g_signal_connect(window, "destroy", G_CALLBACK((+[](GtkWidget* widget, GtkShell* self) {
                         // Finds the entry by widget, since the widget carries no label.
                         // window_destroyed takes its own copy of the label because it erases this
                         // entry.
                         for (const auto& candidate : self->m_windows)
                             if (candidate->window == widget) {
                                 self->window_destroyed(candidate->config.label);
                                 return;
                             }
                     })),
                     this);

    {
        // window(), web_view() and window_labels() read the list under this mutex.
        std::lock_guard lock(m_windows_mutex);
        m_windows.push_back(entry);
    }
    // A url of "index.html" loads APP_ORIGIN + "/index.html"; load_page decides whether that
    // happens now or is held.
    load_page(view, std::string(APP_ORIGIN) + "/" + config.url);
    if (config.visible) {
        gtk_widget_show(window);
        if (config.focus) gtk_window_present(gtk_window);
    } else {
        // A hidden window is realized, which gives it its native window without mapping it.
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
    // The first view ever passed in becomes the first page. Either signal below ends the hold on
    // the other pages, whichever comes first.
    if (!m_first_view) {
        m_first_view = view;
        g_signal_connect_swapped(view, "load-changed", G_CALLBACK((+[](GtkShell* self, WebKitLoadEvent event) {
                                     // Other load events are ignored; committed or finished
                                     // releases the held pages.
                                     if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
                                         self->load_held_pages();
                                 })),
                                 this);
        g_signal_connect_swapped(view, "web-process-terminated",
                                 G_CALLBACK((+[](GtkShell* self) { self->load_held_pages(); })), this);
        webkit_web_view_load_uri(view, uri.c_str());
        return;
    }
    // Once the first page has settled, later pages load straight away.
    if (m_first_page_settled) {
        webkit_web_view_load_uri(view, uri.c_str());
        return;
    }
    // Held pages are kept in arrival order and loaded in that order.
    m_held_loads.emplace_back(view, std::move(uri));
}

void GtkShell::load_held_pages() {
    // Runs at most once: committed, finished and process termination all call it, and every call
    // after the first returns here.
    if (m_first_page_settled) return;
    m_first_page_settled = true;
    // The list is swapped out before the loads start, so it is empty while they run and stays
    // empty afterwards.
    for (auto& [view, uri] : std::exchange(m_held_loads, {})) webkit_web_view_load_uri(view, uri.c_str());
}

// The label is a copy: the entry that holds the window's own label goes away here.
void GtkShell::window_destroyed(std::string label) {
    // The handle is kept outside the lock so that destroyed() runs with the mutex released.
    std::shared_ptr<GtkShellWindow> handle;
    {
        std::lock_guard lock(m_windows_mutex);
        for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
            if ((*it)->config.label != label) continue;
            handle = (*it)->handle;
            // A page still waiting for the first page is dropped along with its window, so
            // load_held_pages never loads a destroyed view.
            std::erase_if(m_held_loads, [view = (*it)->view](const auto& held) { return held.first == view; });
            m_windows.erase(it);
            break;
        }
    }
    // destroyed() runs only when an entry matched, but listeners hear of the label even when none
    // did.
    if (handle) handle->destroyed();
    m_listeners.window_gone(label);
}

// The first entry with the label wins; the result is null when there is none, including after that
// window was destroyed.
std::shared_ptr<Window> GtkShell::window(std::string_view label) {
    std::lock_guard lock(m_windows_mutex);
    for (const auto& entry : m_windows)
        if (entry->config.label == label) return entry->handle;
    return nullptr;
}

// Returns the raw view pointer without taking a reference.
WebKitWebView* GtkShell::web_view(std::string_view label) {
    std::lock_guard lock(m_windows_mutex);
    for (const auto& entry : m_windows)
        if (entry->config.label == label) return entry->view;
    return nullptr;
}

// Returns a copy taken under the lock, in creation order, without the windows already destroyed.
std::vector<std::string> GtkShell::window_labels() {
    std::lock_guard lock(m_windows_mutex);
    std::vector<std::string> labels;
    for (const auto& entry : m_windows) labels.push_back(entry->config.label);
    return labels;
}

}  // namespace vusk::shell::gtk
