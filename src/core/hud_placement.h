#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/app_settings.h"
#include "shell/shell.h"

namespace vusk::core {

struct LogicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Sizes and the margin in logical pixels; the monitor's scale factor turns them into physical ones.
inline constexpr LogicalSize HUD_COMPACT_SIZE{80, 32};
inline constexpr LogicalSize HUD_EXPANDED_SIZE{450, 450};
inline constexpr uint32_t HUD_BOTTOM_MARGIN = 10;
inline constexpr std::chrono::milliseconds HUD_FOLLOW_INTERVAL{250};

// Compact while idle; expanded only when the HUD page asks for it.
enum class HudForm { Compact, Expanded };

// Where the HUD goes on one monitor, all in physical pixels.
struct HudPlacement {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t margin = 0;
    int32_t x = 0;
    int32_t y = 0;

    bool operator==(const HudPlacement&) const = default;
};

// Bottom centre of the monitor's work area. Pure; every sum wraps in 32 bits, so far-off or
// degenerate monitors give defined (if odd) coordinates rather than undefined behaviour.
HudPlacement hud_placement(const shell::Monitor& monitor, HudForm form);

// The functions below are safe from any thread: window operations are marshalled by the shell.

// Sizes and places window "hud" on the monitor under the cursor, or else on the window's own
// monitor. A missing window is not an error; failed size or position changes are dropped.
// Fails with "No monitor found".
std::expected<void, std::string> position_hud(App& app, HudForm form);

// The first monitor, in the shell's order, whose whole rectangle holds the cursor.
std::optional<shell::Monitor> find_monitor_under_cursor(App& app);

// Shows the HUD and places it compact while a user is signed in and the overlay is enabled;
// hides it otherwise. Show and hide failures are written to stderr.
void update_hud_visibility(App& app, const AppSettings& settings);

// Starts the detached follow thread. Ends the process if the thread cannot be started.
void spawn_hud_follow_thread(App& app);

// One look of the follow thread: when the cursor's monitor has another name than `last_name`,
// remembers it and, unless a session runs, places the HUD compact there.
void follow_step(App& app, std::string& last_name);

// The follow thread's body.
[[noreturn]] void follow_cursor_monitor(App& app, std::chrono::milliseconds interval = HUD_FOLLOW_INTERVAL);

}  // namespace vusk::core
