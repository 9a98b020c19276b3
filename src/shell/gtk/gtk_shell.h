#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_context.h"
#include "shell/page_listeners.h"
#include "shell/runner.h"
#include "shell/shell.h"
#include "shell/shell_commands.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GApplicationCommandLine GApplicationCommandLine;

namespace vusk::shell::gtk {

class GtkShellWindow;
class MonitorWatch;

// The app shell on GTK 3 and WebKitGTK: a single-instance GtkApplication with one window and web
// view per configured window, all sharing one web context that serves the embedded web UI on the
// origin app://localhost and keeps website data between runs.
class GtkShell final : public Shell, public ShellRunner, private ShellCommandHost {
public:
    GtkShell(int argc, char** argv);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Shell
    std::shared_ptr<Window> window(std::string_view label) override;
    std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;
    std::expected<void, std::string> emit_to(std::string_view window_label, std::string_view event,
                                             std::string payload_json) override;
    std::expected<std::vector<Monitor>, std::string> available_monitors() override;
    std::expected<std::filesystem::path, std::string> app_config_dir() override;
    std::optional<Icon> default_window_icon() override;
    std::expected<std::shared_ptr<Menu>, std::string> create_menu(const std::vector<MenuItem>& items) override;
    std::expected<void, std::string> create_tray(TraySpec spec) override;
    void exit(int code) override;
    void post(std::function<void()> fn) override;

    // ShellRunner
    std::expected<int, std::string> run(ShellSetup setup, AppContext context) override;

    // Called on the main thread once setup has succeeded (the test build hooks in here).
    void set_started_hook(std::function<void()> hook) { m_started_hook = std::move(hook); }
    // A script every page gets at document start after the page interface (the test build's use).
    void add_page_script(std::string script) { m_extra_scripts.push_back(std::move(script)); }
    // Called with each page's view once it exists, before the shell connects its own handlers to it
    // (the test build's use).
    void set_page_view_hook(std::function<void(const std::string& label, WebKitWebView* view)> hook) {
        m_page_view_hook = std::move(hook);
    }
    // Called on the main thread with each call of a program command before the command handler
    // sees it; a call it answers (returns true for) goes no further (the test build's use).
    void set_command_hook(CommandHandler hook) { m_command_hook = std::move(hook); }
    // Main thread only.
    WebKitWebView* web_view(std::string_view label);
    GtkWidget* tray_menu_item(std::string_view id);
    bool is_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

private:
    friend class GtkShellWindow;
    struct WindowEntry;

    // ShellCommandHost
    std::vector<std::string> window_labels() override;
    void emit_event(std::string_view target, std::string event, std::string payload_json) override;
    void add_listener(std::string_view window_label, std::string_view event, uint64_t id) override;
    void remove_listener(std::string_view window_label, uint64_t id) override;
    std::expected<void, std::string> open_url(const std::string& url) override;

    static int on_command_line(GtkApplication* app, GApplicationCommandLine* command_line, GtkShell* self);
    void start_once();
    void create_windows();
    void create_window(const WindowConfig& config);
    WebKitWebView* create_page_view(const WindowConfig& config);
    void load_page(WebKitWebView* view, std::string uri);
    void load_held_pages();
    void deliver(std::string_view target, const std::string& event, const std::string& payload_json);
    void handle_page_message(const std::string& label, WebKitWebView* view, const std::string& message,
                             std::function<void(std::string)> reply);
    void forward_deep_links(std::vector<std::string> links);
    void deliver_held_deep_links(const std::string& window_label, std::vector<std::string> links);
    void window_destroyed(std::string label);

    int m_argc;
    char** m_argv;
    std::thread::id m_main_thread;
    // Whether WEBKIT_SKIA_ENABLE_CPU_RENDERING is ours, for our web processes alone.
    bool m_cpu_painting_set_here = false;
    GtkApplication* m_app = nullptr;
    WebKitWebContext* m_web_context = nullptr;
    ShellSetup m_setup;
    AppContext m_context;
    bool m_started = false;
    std::atomic<int> m_exit_code{0};
    std::function<void()> m_started_hook;
    std::vector<std::string> m_extra_scripts;
    std::function<void(const std::string&, WebKitWebView*)> m_page_view_hook;
    CommandHandler m_command_hook;

    mutable std::mutex m_windows_mutex;
    std::vector<std::shared_ptr<WindowEntry>> m_windows;  // creation order

    // Main thread only.
    WebKitWebView* m_first_view = nullptr;
    bool m_first_page_settled = false;
    std::vector<std::pair<WebKitWebView*, std::string>> m_held_loads;  // pages waiting for the first one
    PageListeners m_listeners;
    std::map<std::string, GtkWidget*, std::less<>> m_tray_items;
    void* m_indicator = nullptr;
    std::unique_ptr<MonitorWatch> m_monitor_watch;  // set on the main thread before setup runs
    std::function<void(const std::string&)> m_tray_handler;
};

}  // namespace vusk::shell::gtk
