// The shell's application: the single-instance GtkApplication, its web context serving the
// embedded web UI, start-up, the main-loop seam and the exit request.

#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <utility>

#include "shell/deep_links.h"
#include "shell/gtk/gdk_monitors.h"
#include "shell/gtk/glib_support.h"
#include "shell/gtk/web_process_environment.h"

namespace vusk::shell::gtk {

// Set here, before any other thread runs and before WebKit starts its processes, which inherit it.
GtkShell::GtkShell(int argc, char** argv)
    : m_argc(argc),
      m_argv(argv),
      m_main_thread(std::this_thread::get_id()),
      m_cpu_painting_set_here(paint_web_content_on_the_cpu()) {}

GtkShell::~GtkShell() {
    if (m_indicator) g_object_unref(m_indicator);
    if (m_app) g_object_unref(m_app);
}

std::expected<int, std::string> GtkShell::run(ShellSetup setup, AppContext context) {
    // The thread that runs the loop becomes the main thread; is_main_thread and run_on_main
    // compare against it.
    m_main_thread = std::this_thread::get_id();
    m_setup = std::move(setup);
    m_context = std::move(context);

    // With G_APPLICATION_HANDLES_COMMAND_LINE, the primary instance gets every launch, first or
    // later, through on_command_line.
    m_app = gtk_application_new(m_context.identity.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    if (!m_app) return std::unexpected("cannot create the GTK application");
    g_signal_connect(m_app, "command-line", G_CALLBACK(&GtkShell::on_command_line), this);

    GError* error = nullptr;
    // Registering first tells whether another instance already owns the identifier; if one does,
    // running only forwards this command line to it.
    if (!g_application_register(G_APPLICATION(m_app), nullptr, &error))
        return std::unexpected("cannot register the application: " + gerror_text(error));
    // Asked before the loop: once it has ended the application is no longer registered.
    const bool remote = g_application_get_is_remote(G_APPLICATION(m_app));
    const int status = g_application_run(G_APPLICATION(m_app), m_argc, m_argv);
    // A remote instance returns the status the primary sent back; the primary returns the code set
    // through exit() or by a failed setup.
    if (remote) return status;
    return m_exit_code.load();
}

int GtkShell::on_command_line(GtkApplication*, GApplicationCommandLine* command_line, GtkShell* self) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    // Skips argv[0], the program's own name; when argc is 0 the list is empty.
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> links = deep_link_arguments(arguments, self->m_context.deep_link_schemes);
    // The views point into argv, but the links were already copied into strings, so freeing it
    // here leaves them intact.
    g_strfreev(argv);
    const bool first = !self->m_started;
    self->start_once();
    // With deep links turned off, a later launch that carries links is treated like a plain one
    // and raises the main window.
    if (!links.empty() && self->m_setup.deep_links)
        self->forward_deep_links(std::move(links));
    else if (!first) {
        // A second launch without a link brings the main window forward.
        if (auto main_window = self->window("main")) {
            (void)main_window->show();
            (void)main_window->set_focus();
        }
    }
    return 0;
}

void GtkShell::start_once() {
    // Every launch calls this, but the web context, windows and signal handlers are made only on
    // the first call.
    if (m_started) return;
    m_started = true;
    g_application_hold(G_APPLICATION(m_app));  // the program lives on in the tray with no window shown
    // A session that ends, a service manager or Ctrl+C asks the program to end: it quits as from
    // the tray, through the same ending as every other quit.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<GtkShell*>(data)->exit(0);
                // Returning CONTINUE keeps the handler installed, so a repeated signal asks for
                // exit again.
                return G_SOURCE_CONTINUE;
            },
            this);

    // Website data and cache go under the per-user XDG data and cache folders, named by the
    // identifier, so they persist between runs.
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + m_context.identity.identifier + "/webview";
    const std::string cache_dir =
        std::string(g_get_user_cache_dir()) + "/" + m_context.identity.identifier + "/webview";
    GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    m_web_context = webkit_web_context_new_with_website_data_manager(data_manager.get());
    webkit_web_context_set_cache_model(m_web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    // Marking the app scheme as secure and CORS-enabled lets its pages count as a secure context
    // and be reached by cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
    webkit_web_context_register_uri_scheme(
        m_web_context, APP_SCHEME,
        [](WebKitURISchemeRequest* request, gpointer data) {
            auto* self = static_cast<GtkShell*>(data);
            auto served = serve_asset(self->m_context.assets, webkit_uri_scheme_request_get_path(request));
            if (!served) {
                GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
                webkit_uri_scheme_request_finish_error(request, error);
                g_error_free(error);
                return;
            }
            const gsize size = served->bytes.size();
            // g_bytes_new copies the data, so the stream does not depend on served outliving this
            // callback; the stream holds its own reference, so this one is dropped.
            GBytes* bytes = g_bytes_new(served->bytes.data(), size);
            GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
            g_bytes_unref(bytes);
            GObjectPtr<WebKitURISchemeResponse> response(
                webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
            webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
            webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
            webkit_uri_scheme_request_finish_with_response(request, response.get());
        },
        this, nullptr);

    // Without a display there is no watch, and available_monitors falls back to asking through the
    // main loop.
    if (GdkDisplay* display = gdk_display_get_default()) m_monitor_watch = std::make_unique<MonitorWatch>(display);
    create_windows();

    if (m_setup.setup) {
        // A failing setup prints its error, sets exit code 1 and quits, and the started hook never
        // runs.
        if (auto done = m_setup.setup(); !done) {
            std::fprintf(stderr, "error while running the application: %s\n", done.error().c_str());
            m_exit_code = 1;
            g_application_quit(G_APPLICATION(m_app));
            return;
        }
    }
    if (m_started_hook) m_started_hook();
}

// ---------------------------------------------------------------------------------------------
// Shell

std::expected<std::vector<Monitor>, std::string> GtkShell::available_monitors() {
    using R = std::expected<std::vector<Monitor>, std::string>;
    // The follow thread asks four times a second; the watched list answers without the main loop.
    if (m_monitor_watch) return m_monitor_watch->monitors();
    // Reached only when there is no watch; on the main thread run_on_main runs the query directly,
    // and elsewhere it waits up to MAIN_THREAD_WAIT for the loop.
    return run_on_main<R>(*this, []() -> R {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::unexpected("no display");
        return gdk_monitors(display);
    });
}

std::expected<std::filesystem::path, std::string> GtkShell::app_config_dir() {
    const char* base = g_get_user_config_dir();
    if (!base || !*base) return std::unexpected("the user configuration folder is unknown");
    return std::filesystem::path(base) / m_context.identity.identifier;
}

std::optional<Icon> GtkShell::default_window_icon() { return m_context.default_window_icon; }

void GtkShell::exit(int code) {
    // The code is stored atomically before the quit is posted, so run reads it after the loop
    // ends, whatever thread called exit.
    m_exit_code = code;
    post([this] {
        if (m_app) g_application_quit(G_APPLICATION(m_app));
    });
}

void GtkShell::post(std::function<void()> fn) {
    // GLib carries only a pointer, so the callable lives on the heap; the destroy notify deletes
    // it after the callback runs or when the source is dropped.
    auto* task = new std::function<void()>(std::move(fn));
    // A null context means the default main context; when the calling thread owns that context,
    // GLib runs the function at once instead of queueing it.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vusk::shell::gtk
