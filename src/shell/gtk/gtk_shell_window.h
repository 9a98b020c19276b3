#pragma once

// The window handle of one configured window, as the native side and the pages use it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/keyboard_focus.h"
#include "shell/gtk/x_window_geometry.h"
#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;

namespace vusk::shell::gtk {

// The Window operations are safe from any thread (see Window); the others run on the main thread.
class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkShell& shell, std::string label);

    std::string label() const override { return m_label; }
    std::expected<void, std::string> show() override;
    std::expected<void, std::string> hide() override;
    std::expected<void, std::string> set_focus() override;
    std::expected<void, std::string> return_focus() override;
    std::expected<bool, std::string> is_visible() override;
    std::expected<void, std::string> set_size(uint32_t width, uint32_t height) override;
    std::expected<void, std::string> set_position(int32_t x, int32_t y) override;
    std::expected<std::optional<Monitor>, std::string> current_monitor() override;
    void on_window_event(std::function<void(WindowEvent&)> handler) override;

    // Main thread. Whether the handler prevented the close.
    bool handle_close_request();
    // Main thread.
    void destroyed();
    // Main thread. The X window has a new size (a configure event, in logical pixels).
    void x_window_configured(GtkWidget* w, int width, int height);
    // Main thread. The window has just got the keyboard (a focus-in event).
    void focus_came_in(GtkWidget* w);

private:
    GtkWidget* widget() const;
    std::expected<void, std::string> on_window(std::function<void(GtkWidget*)> op);

    GtkShell& m_shell;
    std::string m_label;
    std::atomic<bool> m_destroyed{false};
    std::shared_ptr<XWindowGeometry> m_geometry;  // main thread only
    FocusReturn m_focus_return;                   // main thread only
    std::mutex m_mutex;
    std::function<void(WindowEvent&)> m_handler;
};

}  // namespace vusk::shell::gtk
