#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <utility>

#include "shell/capability.h"
#include "shell/gtk/gdk_monitors.h"
#include "shell/page_interface.h"

namespace vusk::shell::gtk {

namespace {

constexpr const char* APP_SCHEME = "app";
constexpr const char* APP_ORIGIN = "app://localhost";
constexpr const char* MESSAGE_HANDLER = "vusk";
constexpr auto MAIN_THREAD_WAIT = std::chrono::seconds(5);
constexpr const char* DEEP_LINK_EVENT = "deep-link://new-url";
constexpr size_t MAX_PENDING_DEEP_LINKS = 16;

std::string deep_link_payload(const std::vector<std::string>& links) {
    std::string payload = "[";
    for (size_t i = 0; i < links.size(); ++i) payload += (i ? "," : "") + json_quote(links[i]);
    return payload + "]";
}

template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

std::string gerror_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

bool is_own_page(const char* uri) {
    if (!uri) return false;
    std::string_view view(uri);
    return view.starts_with(std::string(APP_ORIGIN) + "/") || view == APP_ORIGIN;
}

// Runs fn on the main loop and waits for its result. The main thread itself runs it directly.
template <typename R>
R run_on_main(const GtkShell& shell, std::function<R()> fn) {
    if (shell.is_main_thread()) return fn();
    auto task = new std::packaged_task<R()>(std::move(fn));
    auto future = task->get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::packaged_task<R()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::packaged_task<R()>*>(data); });
    if (future.wait_for(MAIN_THREAD_WAIT) != std::future_status::ready)
        return R(std::unexpect, "the main loop did not answer");
    return future.get();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct GtkShell::WindowEntry {
    WindowConfig config;
    GtkWidget* window = nullptr;  // main thread only; null once destroyed
    WebKitWebView* view = nullptr;
    std::shared_ptr<GtkShellWindow> handle;
};

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkShell& shell, std::string label) : m_shell(shell), m_label(std::move(label)) {}

    std::string label() const override { return m_label; }

    std::expected<void, std::string> show() override {
        return on_window([](GtkWidget* w) {
            gtk_widget_show(w);
            gtk_window_present(GTK_WINDOW(w));
        });
    }
    std::expected<void, std::string> hide() override {
        return on_window([](GtkWidget* w) { gtk_widget_hide(w); });
    }
    std::expected<void, std::string> set_focus() override {
        return on_window([](GtkWidget* w) {
            gtk_window_present_with_time(GTK_WINDOW(w), GDK_CURRENT_TIME);
            if (GdkWindow* gdk = gtk_widget_get_window(w); gdk && gtk_widget_get_mapped(w)) gdk_window_focus(gdk, GDK_CURRENT_TIME);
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
    std::expected<void, std::string> set_size(uint32_t width, uint32_t height) override {
        return on_window([width, height](GtkWidget* w) {
            const int scale = std::max(1, gtk_widget_get_scale_factor(w));
            const int logical_w = std::max(1, static_cast<int>(std::min<uint32_t>(width, INT32_MAX) / scale));
            const int logical_h = std::max(1, static_cast<int>(std::min<uint32_t>(height, INT32_MAX) / scale));
            // A window the user cannot resize keeps the size it asks for, so the request moves too.
            if (!gtk_window_get_resizable(GTK_WINDOW(w))) gtk_widget_set_size_request(w, logical_w, logical_h);
            gtk_window_resize(GTK_WINDOW(w), logical_w, logical_h);
        });
    }
    std::expected<void, std::string> set_position(int32_t x, int32_t y) override {
        return on_window([x, y](GtkWidget* w) {
            const int scale = std::max(1, gtk_widget_get_scale_factor(w));
            gtk_window_move(GTK_WINDOW(w), x / scale, y / scale);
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
        std::function<void(WindowEvent&)> handler;
        {
            std::lock_guard lock(m_mutex);
            handler = std::move(m_handler);
        }
        WindowEvent event(WindowEventKind::Destroyed);
        if (handler) handler(event);
    }

private:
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
    std::mutex m_mutex;
    std::function<void(WindowEvent&)> m_handler;
};

class ShellMenu final : public Menu {
public:
    explicit ShellMenu(GtkWidget* menu) : m_menu(menu) { g_object_ref_sink(menu); }
    ~ShellMenu() override { g_object_unref(m_menu); }
    GtkWidget* widget() const { return m_menu; }
    std::map<std::string, GtkWidget*, std::less<>> items;

private:
    GtkWidget* m_menu;
};

// ---------------------------------------------------------------------------------------------

GtkShell::GtkShell(int argc, char** argv) : m_argc(argc), m_argv(argv), m_main_thread(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
    if (m_indicator) g_object_unref(m_indicator);
    if (m_app) g_object_unref(m_app);
}

std::expected<int, std::string> GtkShell::run(ShellSetup setup, AppContext context) {
    m_main_thread = std::this_thread::get_id();
    m_setup = std::move(setup);
    m_context = std::move(context);

    m_app = gtk_application_new(m_context.identity.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    if (!m_app) return std::unexpected("cannot create the GTK application");
    g_signal_connect(m_app, "command-line", G_CALLBACK(&GtkShell::on_command_line), this);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(m_app), nullptr, &error))
        return std::unexpected("cannot register the application: " + gerror_text(error));
    const int status = g_application_run(G_APPLICATION(m_app), m_argc, m_argv);
    if (g_application_get_is_remote(G_APPLICATION(m_app))) return status;
    return m_exit_code.load();
}

int GtkShell::on_command_line(GtkApplication*, GApplicationCommandLine* command_line, GtkShell* self) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> links;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        for (const auto& scheme : self->m_context.deep_link_schemes)
            if (arg.starts_with(scheme + ":")) links.emplace_back(arg);
    }
    g_strfreev(argv);
    const bool first = !self->m_started;
    self->start_once();
    if (!links.empty() && self->m_setup.deep_links) self->forward_deep_links(std::move(links));
    else if (!first) {
        // A second launch without a link brings the main window forward.
        if (auto main_window = self->window("main")) (void)main_window->show();
    }
    return 0;
}

void GtkShell::start_once() {
    if (m_started) return;
    m_started = true;
    g_application_hold(G_APPLICATION(m_app));  // the program lives on in the tray with no window shown

    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + m_context.identity.identifier + "/webview";
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + m_context.identity.identifier + "/webview";
    GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    m_web_context = webkit_web_context_new_with_website_data_manager(data_manager.get());
    webkit_web_context_set_cache_model(m_web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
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

    create_windows();

    if (m_setup.setup) {
        if (auto done = m_setup.setup(); !done) {
            std::fprintf(stderr, "error while running the application: %s\n", done.error().c_str());
            m_exit_code = 1;
            g_application_quit(G_APPLICATION(m_app));
            return;
        }
    }
    if (m_started_hook) m_started_hook();
}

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
    if (!config.resizable) gtk_widget_set_size_request(window, static_cast<int>(config.width), static_cast<int>(config.height));
    if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    if (config.visible_on_all_workspaces) gtk_window_stick(gtk_window);
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, true);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "window { background-color: transparent; box-shadow: none; }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = page_interface_script(config.label, MESSAGE_HANDLER, m_setup.open_links_in_default_handler);
    const gchar* allow[] = {"app://localhost/*", nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    for (const auto& extra : m_extra_scripts) {
        WebKitUserScript* added = webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, added);
        webkit_user_script_unref(added);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER, nullptr);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    entry->window = window;
    entry->view = view;

    struct MessageContext {
        GtkShell* shell;
        std::string label;
        WebKitWebView* view;
    };
    auto* message_context = new MessageContext{this, config.label, view};
    g_signal_connect_data(
        content, "script-message-with-reply-received::vusk",
        G_CALLBACK((+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       MessageContext* ctx) -> gboolean {
            webkit_script_message_reply_ref(reply);
            // Answers are built in the message's own script context. A command may answer after
            // this handler has returned, from the main loop; a call whose last answer function is
            // dropped unanswered gets "the command was not answered".
            struct PendingReply {
                PendingReply(WebKitScriptMessageReply* r, JSCContext* j) : reply(r), js(j) {}
                PendingReply(const PendingReply&) = delete;
                PendingReply& operator=(const PendingReply&) = delete;
                ~PendingReply() { send(encode_page_reply({false, json_quote("the command was not answered")})); }
                void send(const std::string& text) {
                    if (replied) return;
                    replied = true;
                    GObjectPtr<JSCValue> value(jsc_value_new_string(js, text.c_str()));
                    webkit_script_message_reply_return_value(reply, value.get());
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(js);
                }
                WebKitScriptMessageReply* reply;
                JSCContext* js;
                bool replied = false;
            };
            auto pending =
                std::make_shared<PendingReply>(reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
            auto answer = [pending](std::string text) { pending->send(text); };
            std::string text;
            if (jsc_value_is_string(message)) {
                char* raw = jsc_value_to_string(message);
                text = raw ? raw : "";
                g_free(raw);
            }
            ctx->shell->handle_page_message(ctx->label, ctx->view, text, std::move(answer));
            return TRUE;
        })),
        message_context, [](gpointer data, GClosure*) { delete static_cast<MessageContext*>(data); },
        GConnectFlags(0));

    // Our windows show our pages only: any navigation away from the app origin is refused.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK((+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean {
                         if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                         auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                         WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
                         WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                         const char* uri = webkit_uri_request_get_uri(request);
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                             (is_own_page(uri) || (uri && std::string_view(uri) == "about:blank"))) {
                             webkit_policy_decision_use(decision);
                         } else {
                             webkit_policy_decision_ignore(decision);
                         }
                         return TRUE;
                     })),
                     nullptr);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, false);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, false);
    if (config.transparent) {
        GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    struct WindowContext {
        GtkShell* shell;
        std::string label;
    };
    auto* window_context = new WindowContext{this, config.label};
    g_signal_connect_data(window, "delete-event",
                          G_CALLBACK((+[](GtkWidget*, GdkEvent*, WindowContext* ctx) -> gboolean {
                              auto handle = ctx->shell->window(ctx->label);
                              auto* own = static_cast<GtkShellWindow*>(handle.get());
                              return own && own->handle_close_request();
                          })),
                          window_context, [](gpointer data, GClosure*) { delete static_cast<WindowContext*>(data); },
                          GConnectFlags(0));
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
    webkit_web_view_load_uri(view, (std::string(APP_ORIGIN) + "/" + config.url).c_str());
    if (config.visible) {
        gtk_widget_show(window);
        if (config.focus) gtk_window_present(gtk_window);
    } else {
        gtk_widget_realize(window);
    }
}

void GtkShell::window_destroyed(const std::string& label) {
    std::shared_ptr<GtkShellWindow> handle;
    {
        std::lock_guard lock(m_windows_mutex);
        for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
            if ((*it)->config.label != label) continue;
            handle = (*it)->handle;
            m_windows.erase(it);
            break;
        }
    }
    if (handle) handle->destroyed();
    for (auto it = m_listeners.begin(); it != m_listeners.end();)
        it = it->first.first == label ? m_listeners.erase(it) : std::next(it);
}

void GtkShell::handle_page_message(const std::string& label, WebKitWebView* view, const std::string& message,
                                   std::function<void(std::string)> reply) {
    const Caller caller{label, is_own_page(webkit_web_view_get_uri(view))};
    auto parsed = parse_page_message(message);
    if (!parsed) {
        reply(encode_page_reply({false, json_quote(parsed.error())}));
        return;
    }
    if (parsed->command.starts_with("plugin:")) {
        reply(encode_page_reply(handle_shell_command(m_context.capability, caller, parsed->command, parsed->args_json, *this)));
        return;
    }
    // The program's own commands are answered only for our pages in our windows.
    const auto& windows = m_context.capability.windows;
    if (!caller.own_origin || std::find(windows.begin(), windows.end(), label) == windows.end()) {
        reply(encode_page_reply({false, json_quote("Command " + parsed->command + " not allowed by ACL")}));
        return;
    }
    CommandCall call;
    call.name = parsed->command;
    call.args_json = parsed->args_json;
    call.window_label = label;
    call.resolve = [reply](std::string json) { reply(encode_page_reply({true, std::move(json)})); };
    call.reject = [reply](std::string json) { reply(encode_page_reply({false, std::move(json)})); };
    if (!m_setup.command_handler || !m_setup.command_handler(call))
        reply(encode_page_reply({false, json_quote("Command " + parsed->command + " not found")}));
}

// ---------------------------------------------------------------------------------------------
// Shell

std::shared_ptr<Window> GtkShell::window(std::string_view label) {
    std::lock_guard lock(m_windows_mutex);
    for (const auto& entry : m_windows)
        if (entry->config.label == label) return entry->handle;
    return nullptr;
}

std::expected<void, std::string> GtkShell::emit(std::string_view event, std::string payload_json) {
    post([this, name = std::string(event), payload = std::move(payload_json)] { deliver("", name, payload); });
    return {};
}

void GtkShell::deliver(std::string_view target, const std::string& event, const std::string& payload_json) {
    const std::string script = deliver_event_script(event, payload_json);
    std::vector<WebKitWebView*> views;
    {
        std::lock_guard lock(m_windows_mutex);
        for (const auto& entry : m_windows)
            if (target.empty() || entry->config.label == target) views.push_back(entry->view);
    }
    for (WebKitWebView* view : views)
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::expected<std::vector<Monitor>, std::string> GtkShell::available_monitors() {
    using R = std::expected<std::vector<Monitor>, std::string>;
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

std::expected<std::shared_ptr<Menu>, std::string> GtkShell::create_menu(const std::vector<MenuItem>& items) {
    GtkWidget* widget = gtk_menu_new();
    auto menu = std::make_shared<ShellMenu>(widget);
    for (const auto& item : items) {
        GtkWidget* child = nullptr;
        if (item.kind == MenuItem::Kind::Separator) {
            child = gtk_separator_menu_item_new();
        } else {
            child = gtk_menu_item_new_with_label(item.text.c_str());
            g_object_set_data_full(G_OBJECT(child), "vusk-item-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(child, "activate", G_CALLBACK((+[](GtkMenuItem* menu_item, GtkShell* self) {
                                 const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), "vusk-item-id"));
                                 if (id && self->m_tray_handler) self->m_tray_handler(id);
                             })),
                             this);
            if (menu->items.contains(item.id)) return std::unexpected("duplicate menu item id " + item.id);
            menu->items.emplace(item.id, child);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(widget), child);
    }
    gtk_widget_show_all(widget);
    return menu;
}

std::expected<void, std::string> GtkShell::create_tray(TraySpec spec) {
    auto* menu = dynamic_cast<ShellMenu*>(spec.menu.get());
    if (!menu) return std::unexpected("no menu");
    const Icon& icon = spec.icon;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4)
        return std::unexpected("invalid icon");

    // The indicator takes its image from a file: write the icon where only this user can see it.
    const std::string dir = std::string(g_get_user_runtime_dir()) + "/" + m_context.identity.identifier;
    g_mkdir_with_parents(dir.c_str(), 0700);
    const std::string icon_name = "tray-icon";
    const std::string file = dir + "/" + icon_name + ".png";
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, true, 8,
                                                          static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                          static_cast<int>(icon.width * 4), nullptr, nullptr));
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &error, nullptr)) return std::unexpected(gerror_text(error));

    AppIndicator* indicator = app_indicator_new_with_path(spec.id.c_str(), icon_name.c_str(),
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
    if (!indicator) return std::unexpected("cannot create the status icon");
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu->widget()));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    if (m_indicator) g_object_unref(m_indicator);
    m_indicator = indicator;
    m_tray_items = menu->items;
    m_tray_handler = std::move(spec.on_menu_event);
    // The menu must outlive this call: the indicator holds a reference to it.
    g_object_set_data_full(G_OBJECT(indicator), "vusk-menu", new std::shared_ptr<Menu>(spec.menu),
                           [](gpointer data) { delete static_cast<std::shared_ptr<Menu>*>(data); });
    return {};
}

void GtkShell::exit(int code) {
    m_exit_code = code;
    post([this] {
        if (m_app) g_application_quit(G_APPLICATION(m_app));
    });
}

void GtkShell::post(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

WebKitWebView* GtkShell::web_view(std::string_view label) {
    std::lock_guard lock(m_windows_mutex);
    for (const auto& entry : m_windows)
        if (entry->config.label == label) return entry->view;
    return nullptr;
}

GtkWidget* GtkShell::tray_menu_item(std::string_view id) {
    auto it = m_tray_items.find(id);
    return it == m_tray_items.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------
// ShellCommandHost

std::vector<std::string> GtkShell::window_labels() {
    std::lock_guard lock(m_windows_mutex);
    std::vector<std::string> labels;
    for (const auto& entry : m_windows) labels.push_back(entry->config.label);
    return labels;
}

void GtkShell::emit_event(std::string_view target, std::string event, std::string payload_json) {
    deliver(target, event, payload_json);
}

void GtkShell::add_listener(std::string_view window_label, std::string_view event, uint64_t id) {
    m_listeners[{std::string(window_label), id}] = std::string(event);
    if (event == DEEP_LINK_EVENT) {
        // Links that arrived before this page listened (the link that started the program) go to
        // it once the listener is in place, after this call has been answered.
        if (auto it = m_pending_deep_links.find(window_label); it != m_pending_deep_links.end()) {
            post([this, label = std::string(window_label), links = std::move(it->second)] {
                deliver(label, DEEP_LINK_EVENT, deep_link_payload(links));
            });
            m_pending_deep_links.erase(it);
        }
    }
}

void GtkShell::remove_listener(std::string_view window_label, uint64_t id) {
    m_listeners.erase({std::string(window_label), id});
}

std::expected<void, std::string> GtkShell::open_url(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::unexpected(gerror_text(error));
    return {};
}

void GtkShell::forward_deep_links(std::vector<std::string> links) {
    for (const auto& label : window_labels()) {
        bool listening = false;
        for (const auto& [key, listened_event] : m_listeners)
            listening = listening || (key.first == label && listened_event == DEEP_LINK_EVENT);
        if (listening) {
            deliver(label, DEEP_LINK_EVENT, deep_link_payload(links));
            continue;
        }
        auto& pending = m_pending_deep_links[label];
        pending.insert(pending.end(), links.begin(), links.end());
        if (pending.size() > MAX_PENDING_DEEP_LINKS)
            pending.erase(pending.begin(), pending.end() - MAX_PENDING_DEEP_LINKS);
    }
}

}  // namespace vusk::shell::gtk
