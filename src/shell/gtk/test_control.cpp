/*
 * Serves a line-based JSON control socket for tests and adds the test-only command and page hooks
 * to the shell. Each accepted client gets a Connection that lives as long as its chain of reads:
 * read_next waits for one line, and handle answers it with exactly one line before calling
 * read_next again. A client's requests are therefore taken strictly one after another. An eval
 * request resumes the chain only from its script's completion callback, so the next line is not
 * read before the page has answered. The chain ends, and the Connection is freed, when a read
 * yields no line.
 */
#include "shell/gtk/test_control.h"

#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

namespace vusk::shell::gtk {

namespace {

using nlohmann::json;

// Owned by its read chain. The shell is borrowed, while connection and input each hold one
// reference that is released when the chain ends.
struct Connection {
    GtkShell* shell;
    GSocketConnection* connection;
    GDataInputStream* input;
};

// Writes the whole reply plus its newline and flushes at once, so a client reading line by line
// gets each answer as it is sent; stream errors go to nullptr and are not reported.
void send_line(Connection* c, const json& reply) {
    const std::string line = reply.dump() + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->connection));
    g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(out, nullptr, nullptr);
}

// Declared ahead because handle and read_next call each other.
void read_next(Connection* c);

json failure(const std::string& error) {
    json reply = json::object();
    reply["ok"] = false;
    reply["error"] = error;
    return reply;
}

json success() {
    json reply = json::object();
    reply["ok"] = true;
    return reply;
}

void handle(Connection* c, const std::string& line) {
    // With exceptions off, malformed text gives a discarded value instead of a throw; valid JSON
    // that is not an object, such as [1] or 42, is refused as well.
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        send_line(c, failure("bad request"));
        return read_next(c);
    }
    // A request without op gets the empty string and falls through to "unknown op".
    const std::string op = request.value("op", "");
    if (op == "eval") {
        WebKitWebView* view = c->shell->web_view(request.value("window", ""));
        if (!view) {
            send_line(c, failure("no such window"));
            return read_next(c);
        }
        const std::string js = request.value("js", "");
        // The js text is the body of the function and -1 means it is NUL-terminated; the nullptr
        // arguments give no arguments, the default world, no source URI and no cancellable. The
        // Connection rides along as callback data and stays alive because its read chain is paused
        // until the callback.
        webkit_web_view_call_async_javascript_function(
            view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* conn = static_cast<Connection*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                // A null result means the call failed; its GError message becomes the reply, or
                // "failed" when there is no GError.
                if (!value) {
                    send_line(conn, failure(error ? error->message : "failed"));
                    if (error) g_error_free(error);
                } else {
                    json parsed = nullptr;
                    // undefined has no JSON form, so a body that returns nothing answers
                    // "value":null; JSON text that fails to parse also ends as null through the
                    // discarded check below.
                    if (!jsc_value_is_undefined(value)) {
                        char* text = jsc_value_to_json(value, 0);
                        parsed = json::parse(text ? text : "null", nullptr, false);
                        g_free(text);
                    }
                    json reply = success();
                    reply["value"] = parsed.is_discarded() ? json(nullptr) : parsed;
                    send_line(conn, reply);
                    g_object_unref(value);
                }
                // Only now is the next request read, whatever the outcome of the call.
                read_next(conn);
            },
            c);
        return;
    }
    if (op == "tray") {
        GtkWidget* item = c->shell->tray_menu_item(request.value("item", ""));
        if (!item) {
            send_line(c, failure("no such item"));
        } else {
            // The reply is sent before the item is activated, so the client has its answer before
            // the item's handler runs, even a handler that ends the program.
            send_line(c, success());
            gtk_menu_item_activate(GTK_MENU_ITEM(item));
        }
        return read_next(c);
    }
    if (op == "close") {
        WebKitWebView* view = c->shell->web_view(request.value("window", ""));
        if (!view) {
            send_line(c, failure("no such window"));
        } else {
            // Closing the toplevel emits delete-event as a window manager's close would, so the
            // window's own close handling still decides whether it goes.
            gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
            send_line(c, success());
        }
        return read_next(c);
    }
    send_line(c, failure("unknown op"));
    read_next(c);
}

void read_next(Connection* c) {
    g_data_input_stream_read_line_async(
        c->input, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* conn = static_cast<Connection*>(data);
            gsize length = 0;
            char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
            if (!line) {
                g_object_unref(conn->input);
                g_object_unref(conn->connection);
                delete conn;
                return;
            }
            std::string text(line, length);
            g_free(line);
            handle(conn, text);
        },
        c);
}

}  // namespace

// The control socket itself opens only from the started hook; the command and page hooks are set
// at once.
void install_test_control(GtkShell& shell) {
    // A command answered late, the way the typing command answers: from a thread of its own that
    // hands the answer to the main loop when its time is up, or answers there itself.
    shell.set_command_hook([&shell](CommandCall& call) {
        // Returning false leaves every other command unclaimed here.
        if (call.name != "test_answer_later") return false;
        json args = json::parse(call.args_json, nullptr, false);
        // Unparsable or non-object arguments count as an empty object, so ms is 0 and the value is
        // null.
        if (!args.is_object()) args = json::object();
        const unsigned ms = args.value("ms", 0u);
        const bool from_worker = args.value("from_worker", false);
        // The value is kept as JSON text: {"ms":50,"value":[1,2]} is answered with "[1,2]" after
        // 50 ms, and a missing value is answered with "null".
        std::string value = args.contains("value") ? args["value"].dump() : "null";
        // The detached thread owns the moved resolver and holds the shell by reference, so the
        // shell must outlive the sleep.
        std::thread([&shell, ms, from_worker, value = std::move(value), resolve = std::move(call.resolve)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            if (from_worker) {
                resolve(value);
                resolve = nullptr;  // its last reference goes here too
            } else {
                // post moves the resolver to the main loop, so the answer is given there and the
                // resolver is destroyed there too.
                shell.post([resolve = std::move(resolve), value = std::move(value)] { resolve(value); });
            }
        }).detach();
        return true;
    });
    // Only a set, non-empty variable adds a script.
    if (const char* script = std::getenv("VUSK_TEST_PAGE_SCRIPT"); script && *script) shell.add_page_script(script);
    // A slow start of the main page: its first navigation is decided only this many ms later.
    if (const char* hold = std::getenv("VUSK_TEST_HOLD_MAIN_NAVIGATION_MS"); hold && *hold) {
        // Text that is not a number gives 0, which still defers the decision to a zero-ms timeout
        // on the main loop.
        const unsigned ms = static_cast<unsigned>(std::strtoul(hold, nullptr, 10));
        shell.set_page_view_hook([ms](const std::string& label, WebKitWebView* view) {
            // Only the window labelled "main" is held; the views of other windows keep the default
            // policy handling.
            if (label != "main") return;
            g_signal_connect(view, "decide-policy",
                             G_CALLBACK((+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                             gpointer data) -> gboolean {
                                 // This flag is shared by every call of the function, so only the
                                 // first navigation action it ever sees is held. Later actions and
                                 // other decision types return FALSE and get the default handling.
                                 static bool held = false;
                                 if (held || type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                                 held = true;
                                 // Returning TRUE tells WebKit the decision is handled here. The
                                 // extra reference keeps the decision alive until the timeout uses
                                 // it ms later and drops that reference.
                                 g_timeout_add(GPOINTER_TO_UINT(data), [](gpointer d) -> gboolean {
                                     webkit_policy_decision_use(WEBKIT_POLICY_DECISION(d));
                                     g_object_unref(d);
                                     return G_SOURCE_REMOVE;
                                 }, g_object_ref(decision));
                                 return TRUE;
                             })),
                             GUINT_TO_POINTER(ms));
        });
    }
    shell.set_started_hook([&shell] {
        const char* path = std::getenv("VUSK_TEST_CONTROL");
        // Without the variable no socket is opened.
        if (!path || !*path) return;
        GSocketService* service = g_socket_service_new();
        GSocketAddress* address = g_unix_socket_address_new(path);
        GError* error = nullptr;
        // A failed bind is only printed; the service is still started below.
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                           G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
            g_printerr("test control: %s\n", error->message);
            g_error_free(error);
        }
        g_object_unref(address);
        g_signal_connect(service, "incoming",
                         G_CALLBACK((+[](GSocketService*, GSocketConnection* connection, GObject*, GtkShell* self) -> gboolean {
                             // The extra reference keeps the connection alive after this handler
                             // returns, and the Connection owns it until read_next frees it.
                             // Returning TRUE claims the connection.
                             auto* c = new Connection{self, G_SOCKET_CONNECTION(g_object_ref(connection)), nullptr};
                             c->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
                             read_next(c);
                             return TRUE;
                         })),
                         &shell);
        g_socket_service_start(service);
    });
}

}  // namespace vusk::shell::gtk
