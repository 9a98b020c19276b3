/*
 * Implements the display-free shell fakes. FakeWindow keeps visibility, focus, size and position
 * and logs each state-changing call. FakeShell holds named windows, records emitted events and
 * wakes waiters on a condition variable, and returns whatever the setters scripted for monitors,
 * config folder, icon, menu and tray. FakeCursor returns a settable point or error, and TempDir
 * makes and removes a uniquely named folder. Most members lock their object's mutex, so tests may
 * read state while the code under test runs on other threads.
 */
#include "fakes/fake_shell.h"

#include <unistd.h>

#include <random>

namespace vusk::fakes {

// Callers already hold m_mutex. The call is logged before the failure check, so calls() also shows
// attempts that failed, and each caller changes its state only when this returns success.
std::expected<void, std::string> FakeWindow::record(std::string call) {
    m_calls.push_back(std::move(call));
    if (m_failing) return std::unexpected(*m_failing);
    return {};
}

std::expected<void, std::string> FakeWindow::show() {
    std::lock_guard lock(m_mutex);
    auto r = record("show");
    if (r) m_visible = true;
    return r;
}

std::expected<void, std::string> FakeWindow::hide() {
    std::lock_guard lock(m_mutex);
    auto r = record("hide");
    if (r) m_visible = false;
    return r;
}

std::expected<void, std::string> FakeWindow::set_focus() {
    std::lock_guard lock(m_mutex);
    auto r = record("focus");
    if (r) m_focused = true;
    return r;
}

std::expected<void, std::string> FakeWindow::return_focus() {
    std::lock_guard lock(m_mutex);
    auto r = record("return focus");
    if (r) m_focused = false;
    return r;
}

// Queries share the scripted failure but log nothing, so calls() holds only state-changing calls.
std::expected<bool, std::string> FakeWindow::is_visible() {
    std::lock_guard lock(m_mutex);
    if (m_failing) return std::unexpected(*m_failing);
    return m_visible;
}

std::expected<void, std::string> FakeWindow::set_size(uint32_t width, uint32_t height) {
    std::lock_guard lock(m_mutex);
    auto r = record("size " + std::to_string(width) + "x" + std::to_string(height));
    if (r) m_width = width, m_height = height;
    return r;
}

std::expected<void, std::string> FakeWindow::set_position(int32_t x, int32_t y) {
    std::lock_guard lock(m_mutex);
    auto r = record("position " + std::to_string(x) + "," + std::to_string(y));
    if (r) m_x = x, m_y = y;
    return r;
}

std::expected<std::optional<shell::Monitor>, std::string> FakeWindow::current_monitor() {
    std::lock_guard lock(m_mutex);
    if (m_failing) return std::unexpected(*m_failing);
    return m_monitor;
}

void FakeWindow::on_window_event(std::function<void(shell::WindowEvent&)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

bool FakeWindow::visible() const {
    std::lock_guard lock(m_mutex);
    return m_visible;
}
bool FakeWindow::focused() const {
    std::lock_guard lock(m_mutex);
    return m_focused;
}
std::pair<uint32_t, uint32_t> FakeWindow::size() const {
    std::lock_guard lock(m_mutex);
    return {m_width, m_height};
}
std::pair<int32_t, int32_t> FakeWindow::position() const {
    std::lock_guard lock(m_mutex);
    return {m_x, m_y};
}
std::vector<std::string> FakeWindow::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}
void FakeWindow::clear_calls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}
bool FakeWindow::has_event_handler() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_handler);
}
void FakeWindow::set_failing(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_failing = std::move(error);
}
void FakeWindow::set_monitor(std::optional<shell::Monitor> monitor) {
    std::lock_guard lock(m_mutex);
    m_monitor = std::move(monitor);
}

// The handler is copied under the lock and run after the lock is released, so a handler that calls
// back into this window, which locks the same non-recursive mutex, does not deadlock. With no
// handler the event is untouched and the answer is true.
bool FakeWindow::send_event(shell::WindowEventKind kind) {
    std::function<void(shell::WindowEvent&)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
    }
    shell::WindowEvent event(kind);
    if (handler) handler(event);
    return !event.close_prevented();
}

FakeShell::FakeShell(std::filesystem::path config_root)
    : m_monitors(std::vector<shell::Monitor>{}), m_config_dir(std::filesystem::path{}) {
    auto main_window = std::make_shared<FakeWindow>("main");
    main_window->show();
    // show() makes main visible; clearing the log afterwards keeps that setup call out of calls().
    main_window->clear_calls();
    m_windows.emplace("main", main_window);
    m_windows.emplace("hud", std::make_shared<FakeWindow>("hud"));
    if (!config_root.empty()) m_config_dir = config_root / "com.zorvane.vusk";
    // The default icon is 32 by 32, with a 32 * 32 * 4 = 4096-byte buffer filled with 0xFF.
    m_icon = shell::Icon{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0xFF)};
}

std::shared_ptr<shell::Window> FakeShell::window(std::string_view label) { return fake_window(label); }

// The map's transparent comparator lets the string_view label be looked up directly; an unknown or
// removed label gives nullptr, here and through window().
std::shared_ptr<FakeWindow> FakeShell::fake_window(std::string_view label) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

void FakeShell::remove_window(std::string_view label) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_windows.find(label); it != m_windows.end()) m_windows.erase(it);
}

// With an emit error set, nothing is recorded and no waiter is woken. The event keeps an empty
// target, meaning every window, while emit_to() fills the target in.
std::expected<void, std::string> FakeShell::emit(std::string_view event, std::string payload_json) {
    std::lock_guard lock(m_mutex);
    if (m_emit_error) return std::unexpected(*m_emit_error);
    m_events.push_back({std::string(event), std::move(payload_json), std::chrono::steady_clock::now()});
    m_event_cv.notify_all();
    return {};
}

std::expected<void, std::string> FakeShell::emit_to(std::string_view window_label, std::string_view event,
                                                    std::string payload_json) {
    std::lock_guard lock(m_mutex);
    if (m_emit_error) return std::unexpected(*m_emit_error);
    m_events.push_back(
        {std::string(event), std::move(payload_json), std::chrono::steady_clock::now(), std::string(window_label)});
    m_event_cv.notify_all();
    return {};
}

std::expected<std::vector<shell::Monitor>, std::string> FakeShell::available_monitors() {
    std::lock_guard lock(m_mutex);
    return m_monitors;
}

std::expected<std::filesystem::path, std::string> FakeShell::app_config_dir() {
    std::lock_guard lock(m_mutex);
    return m_config_dir;
}

std::optional<shell::Icon> FakeShell::default_window_icon() {
    std::lock_guard lock(m_mutex);
    return m_icon;
}

// The items are kept for menu_items() and a new default Menu is returned; on a scripted error the
// previous items stay.
std::expected<std::shared_ptr<shell::Menu>, std::string> FakeShell::create_menu(const std::vector<shell::MenuItem>& items) {
    std::lock_guard lock(m_mutex);
    if (m_menu_error) return std::unexpected(*m_menu_error);
    m_menu_items = items;
    return std::make_shared<shell::Menu>();
}

std::expected<void, std::string> FakeShell::create_tray(shell::TraySpec spec) {
    std::lock_guard lock(m_mutex);
    if (m_tray_error) return std::unexpected(*m_tray_error);
    m_tray = std::move(spec);
    return {};
}

// Only the code is recorded; nothing stops, and later calls keep working.
void FakeShell::exit(int code) {
    std::lock_guard lock(m_mutex);
    m_exit_code = code;
}

// Runs the work at once on the caller's thread, before post() returns.
void FakeShell::post(std::function<void()> fn) { fn(); }

std::vector<EmittedEvent> FakeShell::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<std::string> FakeShell::event_names() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& e : m_events) names.push_back(e.name);
    return names;
}

void FakeShell::clear_events() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

// Counts every matching event still in the log, including those emitted before the call, so call
// clear_events() first to wait only for new ones; a count of 0 is met at once.
bool FakeShell::wait_for_event(std::string_view name, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_event_cv.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const auto& e : m_events) n += e.name == name;
        return n >= count;
    });
}

void FakeShell::set_monitors(std::expected<std::vector<shell::Monitor>, std::string> monitors) {
    std::lock_guard lock(m_mutex);
    m_monitors = std::move(monitors);
}
void FakeShell::set_config_dir(std::expected<std::filesystem::path, std::string> dir) {
    std::lock_guard lock(m_mutex);
    m_config_dir = std::move(dir);
}
void FakeShell::set_icon(std::optional<shell::Icon> icon) {
    std::lock_guard lock(m_mutex);
    m_icon = std::move(icon);
}
void FakeShell::set_menu_error(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_menu_error = std::move(error);
}
void FakeShell::set_tray_error(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_tray_error = std::move(error);
}
void FakeShell::set_emit_error(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_emit_error = std::move(error);
}
std::optional<int> FakeShell::exit_code() const {
    std::lock_guard lock(m_mutex);
    return m_exit_code;
}

// Returns whatever set() stored last: Point{0, 0} until then, or the scripted error.
std::expected<platform::Point, std::string> FakeCursor::position() {
    std::lock_guard lock(m_mutex);
    return m_point;
}
void FakeCursor::set(std::expected<platform::Point, std::string> point) {
    std::lock_guard lock(m_mutex);
    m_point = std::move(point);
}

// The name joins the process id with a random number so that concurrent test processes and several
// folders in one process are unlikely to collide; create_directories throws if the folder cannot
// be made.
TempDir::TempDir() {
    std::random_device rd;
    m_path = std::filesystem::temp_directory_path() /
             ("vusk-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace vusk::fakes
