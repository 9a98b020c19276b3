// The bridge between the pages and the native side: each page's web view with the page interface
// script, the messages that pages send (shell commands and the program's own commands), the events
// sent to pages, the pages' event listeners and the link opener.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "shell/capability.h"
#include "shell/gtk/glib_support.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/web_process_environment.h"
#include "shell/gtk/window_entry.h"
#include "shell/page_interface.h"

namespace vusk::shell::gtk {

namespace {

constexpr const char* MESSAGE_HANDLER = "vusk";

// Sends a page's answer and lets go of its reply, on the main thread, which is where WebKit's
// replies live; from any other thread it is handed to the main loop first.
//
// The answer goes out as the reply's error message, a plain string that the page interface reads
// as the answer. A reply value would have to be a script value made in the UI process, and WebKit
// reads the pages' messages in a script context of its own that it ends after ten idle seconds:
// holding it for a call answered later kept a whole script engine alive past that, and ended it
// from inside the reply, beside the context WebKit had made since — the program crashed there. A
// string touches no script context at all.
void send_reply(GtkShell& shell, WebKitScriptMessageReply* reply, std::string text) {
    if (!shell.is_main_thread()) {
        shell.post([&shell, reply, text = std::move(text)]() mutable { send_reply(shell, reply, std::move(text)); });
        return;
    }
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    webkit_script_message_reply_unref(reply);
}

// One page call's reply: answered once, and "the command was not answered" when its last answer
// function is dropped unanswered. Safe from any thread.
class PendingReply {
public:
    PendingReply(GtkShell& shell, WebKitScriptMessageReply* reply) : m_shell(shell), m_reply(reply) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { send(encode_page_reply({false, json_quote("the command was not answered")})); }

    void send(std::string text) {
        if (WebKitScriptMessageReply* reply = m_reply.exchange(nullptr)) send_reply(m_shell, reply, std::move(text));
    }

private:
    GtkShell& m_shell;
    std::atomic<WebKitScriptMessageReply*> m_reply;
};

}  // namespace

WebKitWebView* GtkShell::create_page_view(const WindowConfig& config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script =
        page_interface_script(config.label, MESSAGE_HANDLER, m_setup.open_links_in_default_handler);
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

    // Every view after the first is related to it, so all pages run in one web process (each view
    // still has its own content manager, with its own page interface and message handler).
    WebKitWebView* first = nullptr;
    {
        std::lock_guard lock(m_windows_mutex);
        if (!m_windows.empty()) first = m_windows.front()->view;
    }
    auto* view = WEBKIT_WEB_VIEW(
        first ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager", content, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context, "user-content-manager", content,
                             nullptr));
    g_object_unref(content);
    if (m_page_view_hook) m_page_view_hook(config.label, view);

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
            auto pending = std::make_shared<PendingReply>(*ctx->shell, webkit_script_message_reply_ref(reply));
            auto answer = [pending](std::string text) { pending->send(std::move(text)); };
            std::string text;
            // The whole string, NULs included: read as a C string, a message would end at its first
            // NUL and the JSON before it would be taken for the message.
            if (jsc_value_is_string(message)) {
                if (GBytes* bytes = jsc_value_to_string_as_bytes(message)) {
                    gsize size = 0;
                    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                    text.assign(data ? data : "", size);
                    g_bytes_unref(bytes);
                }
            }
            ctx->shell->handle_page_message(ctx->label, ctx->view, text, std::move(answer));
            return TRUE;
        })),
        message_context, [](gpointer data, GClosure*) { delete static_cast<MessageContext*>(data); }, GConnectFlags(0));

    // A navigation or a reload replaces the page, and with it the listeners it registered. A page's
    // messages come after its load has committed, so the new page's listeners are never dropped.
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK((+[](WebKitWebView*, WebKitLoadEvent event, MessageContext* ctx) {
            if (event == WEBKIT_LOAD_COMMITTED) ctx->shell->m_listeners.page_replaced(ctx->label);
        })),
        new MessageContext{this, config.label, view},
        [](gpointer data, GClosure*) { delete static_cast<MessageContext*>(data); }, GConnectFlags(0));

    // Our windows show our pages only: any navigation away from the app origin is refused.
    g_signal_connect(
        view, "decide-policy",
        G_CALLBACK(
            (+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) -> gboolean {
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
    return view;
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
        reply(encode_page_reply(
            handle_shell_command(m_context.capability, caller, parsed->command, parsed->args_json, *this)));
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
    if (m_command_hook && m_command_hook(call)) return;
    if (!m_setup.command_handler || !m_setup.command_handler(call))
        reply(encode_page_reply({false, json_quote("Command " + parsed->command + " not found")}));
}

std::expected<void, std::string> GtkShell::emit(std::string_view event, std::string payload_json) {
    post([this, name = std::string(event), payload = std::move(payload_json)] { deliver("", name, payload); });
    return {};
}

std::expected<void, std::string> GtkShell::emit_to(std::string_view window_label, std::string_view event,
                                                   std::string payload_json) {
    // An empty label would mean every window to deliver.
    if (window_label.empty()) return {};
    post([this, target = std::string(window_label), name = std::string(event), payload = std::move(payload_json)] {
        deliver(target, name, payload);
    });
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

void GtkShell::emit_event(std::string_view target, std::string event, std::string payload_json) {
    deliver(target, event, payload_json);
}

void GtkShell::add_listener(std::string_view window_label, std::string_view event, uint64_t id) {
    if (auto held = m_listeners.add(window_label, event, id); !held.empty())
        deliver_held_deep_links(std::string(window_label), std::move(held));
}

void GtkShell::remove_listener(std::string_view window_label, uint64_t id) { m_listeners.remove(window_label, id); }

std::expected<void, std::string> GtkShell::open_url(const std::string& url) {
    GAppLaunchContext* launch = launch_context_for_programs(m_cpu_painting_set_here);
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(url.c_str(), launch, &error);
    g_object_unref(launch);
    if (!opened) return std::unexpected(gerror_text(error));
    return {};
}

}  // namespace vusk::shell::gtk
