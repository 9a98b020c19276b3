#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cursor.h"
#include "shell/shell.h"

namespace vusk::fakes {

// A window that records what was done to it. Thread-safe.
class FakeWindow final : public shell::Window {
public:
    explicit FakeWindow(std::string label) : m_label(std::move(label)) {}

    std::string label() const override { return m_label; }
    std::expected<void, std::string> show() override;
    std::expected<void, std::string> hide() override;
    std::expected<void, std::string> set_focus() override;
    std::expected<void, std::string> return_focus() override;
    std::expected<bool, std::string> is_visible() override;
    std::expected<void, std::string> set_size(uint32_t width, uint32_t height) override;
    std::expected<void, std::string> set_position(int32_t x, int32_t y) override;
    std::expected<std::optional<shell::Monitor>, std::string> current_monitor() override;
    void on_window_event(std::function<void(shell::WindowEvent&)> handler) override;

    // Test side.
    bool visible() const;
    bool focused() const;
    std::pair<uint32_t, uint32_t> size() const;
    std::pair<int32_t, int32_t> position() const;
    std::vector<std::string> calls() const;  // "show", "hide", "focus", "return focus", "size WxH", "position X,Y"
    void clear_calls();
    // Delivers a window event to the handler, as the shell would; answers whether the close went through.
    bool send_event(shell::WindowEventKind kind);
    bool has_event_handler() const;
    void set_failing(std::optional<std::string> error);  // every operation fails with this text
    void set_monitor(std::optional<shell::Monitor> monitor);

private:
    std::expected<void, std::string> record(std::string call);
    mutable std::mutex m_mutex;
    std::string m_label;
    bool m_visible = false;
    bool m_focused = false;
    uint32_t m_width = 0, m_height = 0;
    int32_t m_x = 0, m_y = 0;
    std::vector<std::string> m_calls;
    std::function<void(shell::WindowEvent&)> m_handler;
    std::optional<std::string> m_failing;
    std::optional<shell::Monitor> m_monitor;
};

struct EmittedEvent {
    std::string name;
    std::string payload_json;
    std::chrono::steady_clock::time_point at{};  // when emit() was called
    std::string target;                          // the one window it was sent to; empty: every window
};

// A shell without a display: windows are FakeWindows, events are recorded, posted work runs inline.
class FakeShell final : public shell::Shell {
public:
    // Creates the windows "main" (visible) and "hud" (hidden) and a configuration folder below `config_root`.
    explicit FakeShell(std::filesystem::path config_root = {});

    std::shared_ptr<shell::Window> window(std::string_view label) override;
    std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;
    std::expected<void, std::string> emit_to(std::string_view window_label, std::string_view event,
                                             std::string payload_json) override;
    std::expected<std::vector<shell::Monitor>, std::string> available_monitors() override;
    std::expected<std::filesystem::path, std::string> app_config_dir() override;
    std::optional<shell::Icon> default_window_icon() override;
    std::expected<std::shared_ptr<shell::Menu>, std::string> create_menu(const std::vector<shell::MenuItem>& items) override;
    std::expected<void, std::string> create_tray(shell::TraySpec spec) override;
    void exit(int code) override;
    void post(std::function<void()> fn) override;

    // Test side.
    std::shared_ptr<FakeWindow> fake_window(std::string_view label);
    void remove_window(std::string_view label);
    std::vector<EmittedEvent> events() const;
    std::vector<std::string> event_names() const;
    void clear_events();
    // Waits until an event of that name has been emitted `count` times; false after the timeout.
    bool wait_for_event(std::string_view name, size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void set_monitors(std::expected<std::vector<shell::Monitor>, std::string> monitors);
    void set_config_dir(std::expected<std::filesystem::path, std::string> dir);
    void set_icon(std::optional<shell::Icon> icon);
    void set_menu_error(std::optional<std::string> error);
    void set_tray_error(std::optional<std::string> error);
    void set_emit_error(std::optional<std::string> error);
    std::optional<int> exit_code() const;
    const std::optional<shell::TraySpec>& tray() const { return m_tray; }
    std::vector<shell::MenuItem> menu_items() const { return m_menu_items; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_event_cv;
    std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> m_windows;
    std::vector<EmittedEvent> m_events;
    std::expected<std::vector<shell::Monitor>, std::string> m_monitors;
    std::expected<std::filesystem::path, std::string> m_config_dir;
    std::optional<shell::Icon> m_icon;
    std::optional<std::string> m_menu_error, m_tray_error, m_emit_error;
    std::optional<shell::TraySpec> m_tray;
    std::vector<shell::MenuItem> m_menu_items;
    std::optional<int> m_exit_code;
};

// A cursor at a settable point, or failing.
class FakeCursor final : public platform::Cursor {
public:
    std::expected<platform::Point, std::string> position() override;
    void set(std::expected<platform::Point, std::string> point);

private:
    std::mutex m_mutex;
    std::expected<platform::Point, std::string> m_point = platform::Point{0, 0};
};

// A fresh temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace vusk::fakes
