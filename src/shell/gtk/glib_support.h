#pragma once

// Helpers shared by the files of the GTK shell; not part of its interface.

#include <glib-object.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "shell/gtk/gtk_shell.h"

namespace vusk::shell::gtk {

inline constexpr const char* APP_SCHEME = "app";
inline constexpr const char* APP_ORIGIN = "app://localhost";
inline constexpr auto MAIN_THREAD_WAIT = std::chrono::seconds(5);

template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// The error's message, or "unknown error"; frees the error.
inline std::string gerror_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Whether a page address belongs to the program's own origin.
inline bool is_own_page(const char* uri) {
    if (!uri) return false;
    std::string_view view(uri);
    return view.starts_with(std::string(APP_ORIGIN) + "/") || view == APP_ORIGIN;
}

// Runs fn on the main loop and waits for its result. The main thread itself runs it directly.
template <typename R>
R run_on_main(GtkShell& shell, std::function<R()> fn) {
    if (shell.is_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = task->get_future();
    shell.post([task] { (*task)(); });
    if (future.wait_for(MAIN_THREAD_WAIT) != std::future_status::ready)
        return R(std::unexpect, "the main loop did not answer");
    return future.get();
}

}  // namespace vusk::shell::gtk
