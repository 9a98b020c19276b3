#include "core/hud_placement.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <system_error>
#include <thread>

namespace vusk::core {

namespace {

// Float to unsigned 32-bit: the fraction is dropped, NaN and negatives give 0, too large saturates.
uint32_t saturate_u32(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

// Float to signed 32-bit, toward zero, saturating; NaN gives 0.
int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Two's-complement wrapping without signed overflow: the arithmetic happens on unsigned values and
// the conversion back to signed is modular.
int32_t as_i32(uint32_t v) { return static_cast<int32_t>(v); }
int32_t wrap_add(int32_t a, int32_t b) { return as_i32(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t wrap_sub(int32_t a, int32_t b) { return as_i32(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

bool holds(const shell::Monitor& m, platform::Point p) {
    const int32_t right = wrap_add(m.x, as_i32(m.width));
    const int32_t bottom = wrap_add(m.y, as_i32(m.height));
    return m.x <= p.x && p.x < right && m.y <= p.y && p.y < bottom;
}

void write_line(const std::string& line) {
    // One insertion per line so that lines from several threads do not interleave.
    std::cerr << (line + "\n") << std::flush;
}

}  // namespace

HudPlacement hud_placement(const shell::Monitor& monitor, HudForm form) {
    const LogicalSize logical = form == HudForm::Expanded ? HUD_EXPANDED_SIZE : HUD_COMPACT_SIZE;
    const double s = monitor.scale_factor;
    HudPlacement p;
    p.width = saturate_u32(logical.width * s);
    p.height = saturate_u32(logical.height * s);
    p.margin = saturate_i32(HUD_BOTTOM_MARGIN * s);

    // Integer division truncates toward zero, so an odd surplus leaves the extra pixel on the right.
    const int32_t surplus = wrap_sub(as_i32(monitor.work_width), as_i32(p.width));
    p.x = wrap_add(monitor.work_x, surplus / 2);
    p.y = wrap_sub(wrap_add(monitor.work_y, as_i32(monitor.work_height)), wrap_add(as_i32(p.height), p.margin));
    return p;
}

std::optional<shell::Monitor> find_monitor_under_cursor(App& app) {
    const auto point = app.cursor.position();
    if (!point) return std::nullopt;
    const auto monitors = app.shell.available_monitors();
    if (!monitors) return std::nullopt;
    for (const auto& m : *monitors)
        if (holds(m, *point)) return m;
    return std::nullopt;
}

std::expected<void, std::string> position_hud(App& app, HudForm form) {
    const auto window = app.shell.window("hud");
    if (!window) return {};

    auto monitor = find_monitor_under_cursor(app);
    if (!monitor) {
        // The cursor can sit outside every monitor (a gap between screens); the HUD then stays on
        // the monitor it is already on.
        auto own = window->current_monitor();
        if (own) monitor = std::move(*own);
    }
    if (!monitor) return std::unexpected("No monitor found");

    const HudPlacement p = hud_placement(*monitor, form);
    (void)window->set_size(p.width, p.height);
    (void)window->set_position(p.x, p.y);
    return {};
}

void update_hud_visibility(App& app, const AppSettings& settings) {
    const auto window = app.shell.window("hud");
    if (!window) return;

    if (app.state.AUTHENTICATED.load() && settings.overlayEnabled) {
        if (auto shown = window->show(); !shown) write_line("[Production] Failed to show HUD: " + shown.error());
        (void)position_hud(app, HudForm::Compact);
    } else {
        if (auto hidden = window->hide(); !hidden) write_line("[Production] Failed to hide HUD: " + hidden.error());
    }
}

void follow_step(App& app, std::string& last_name) {
    const auto monitor = find_monitor_under_cursor(app);
    if (!monitor) return;
    std::string name = monitor->name.value_or(std::string{});
    if (name == last_name) return;
    // Remembered even when a session keeps the HUD in place, so the HUD does not jump once the
    // session ends; it moves at the next change of monitor.
    last_name = std::move(name);

    bool session_running = false;
    {
        std::lock_guard lock(app.state.active_session_mutex);
        session_running = static_cast<bool>(app.state.ACTIVE_SESSION);
    }
    if (!session_running) (void)position_hud(app, HudForm::Compact);
}

void follow_cursor_monitor(App& app, std::chrono::milliseconds interval) {
    std::string last_name;
    for (;;) {
        follow_step(app, last_name);
        std::this_thread::sleep_for(interval);
    }
}

void spawn_hud_follow_thread(App& app) {
    try {
        app.start_thread([&app] { follow_cursor_monitor(app); });
    } catch (const std::system_error& e) {
        write_line(std::string("Failed to start the HUD follow thread: ") + e.what());
        // Start-up failures end the process with 101; other threads may be running, so skip the
        // static destructors.
        std::_Exit(101);
    }
}

}  // namespace vusk::core
