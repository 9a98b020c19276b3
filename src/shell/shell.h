#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vusk::shell {

// A monitor as the desktop reports it. Every value is in physical pixels.
struct Monitor {
    std::optional<std::string> name;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t work_x = 0;
    int32_t work_y = 0;
    uint32_t work_width = 0;
    uint32_t work_height = 0;
    double scale_factor = 1.0;
};

// An image as 8-bit RGBA pixels, rows from the top.
struct Icon {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

enum class WindowEventKind { CloseRequested, Destroyed };

// Handed to a window-event handler on the main thread. A close request goes through unless the
// handler calls prevent_close().
class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : m_kind(kind) {}
    WindowEventKind kind() const { return m_kind; }
    void prevent_close() { m_close_prevented = true; }
    bool close_prevented() const { return m_close_prevented; }

private:
    WindowEventKind m_kind;
    bool m_close_prevented = false;
};

// One window of the shell. Every operation is safe from any thread: asked from another thread it
// is carried out on the main loop and the caller waits for its result. Once the window has been
// destroyed every operation fails with "window destroyed".
class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual std::expected<void, std::string> show() = 0;
    virtual std::expected<void, std::string> hide() = 0;
    virtual std::expected<void, std::string> set_focus() = 0;
    // Gives the keyboard back to the window that had it when set_focus last took it, if this window
    // still has it then (or gets it from that set_focus still); otherwise does nothing. What was
    // taken is given back once.
    virtual std::expected<void, std::string> return_focus() = 0;
    virtual std::expected<bool, std::string> is_visible() = 0;
    // Physical pixels.
    virtual std::expected<void, std::string> set_size(uint32_t width, uint32_t height) = 0;
    virtual std::expected<void, std::string> set_position(int32_t x, int32_t y) = 0;
    // The monitor that holds most of the window, or the nearest one.
    virtual std::expected<std::optional<Monitor>, std::string> current_monitor() = 0;
    // Main thread only. The handler runs on the main thread for every event of this window.
    virtual void on_window_event(std::function<void(WindowEvent&)> handler) = 0;
};

struct MenuItem {
    enum class Kind { Text, Separator };
    Kind kind = Kind::Text;
    std::string id;
    std::string text;
};

// A menu built by the shell, handed to a tray icon.
class Menu {
public:
    virtual ~Menu() = default;
};

struct TraySpec {
    std::string id;
    Icon icon;
    std::string tooltip;
    std::shared_ptr<Menu> menu;
    bool menu_on_left_click = true;
    // Called on the main thread with the id of the chosen item.
    std::function<void(const std::string& item_id)> on_menu_event;
};

// The platform-neutral face of the app shell that the rest of the program sees.
class Shell {
public:
    virtual ~Shell() = default;

    // Any thread. nullptr when no window has that label (never created, or destroyed).
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;

    // Any thread. Sends an app event with a JSON payload to every window.
    virtual std::expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;

    // Any thread. Sends an app event with a JSON payload to the page of one window only; nothing
    // when no window has that label.
    virtual std::expected<void, std::string> emit_to(std::string_view window_label, std::string_view event,
                                                     std::string payload_json) = 0;

    // Any thread. The monitors in the desktop's order.
    virtual std::expected<std::vector<Monitor>, std::string> available_monitors() = 0;

    // Any thread. The per-user configuration folder of the application (not created here).
    virtual std::expected<std::filesystem::path, std::string> app_config_dir() = 0;

    virtual std::optional<Icon> default_window_icon() = 0;

    // Main thread only.
    virtual std::expected<std::shared_ptr<Menu>, std::string> create_menu(const std::vector<MenuItem>& items) = 0;
    // Main thread only.
    virtual std::expected<void, std::string> create_tray(TraySpec spec) = 0;

    // Any thread. Asks the event loop to end; the process then exits with the code.
    virtual void exit(int code) = 0;

    // Any thread. Runs the function on the main loop later.
    virtual void post(std::function<void()> fn) = 0;
};

}  // namespace vusk::shell
