/*
 * Checks where the HUD window is placed and when it is shown. hud_placement turns a monitor's work
 * area and scale factor into a size, a margin and a top-left point: centred across the work area,
 * with the margin between the window and the bottom edge. find_monitor_under_cursor picks a
 * monitor from the cursor position, and position_hud combines the two, sending size and then
 * position to the window held by FakeApp. update_hud_visibility shows or hides the window from
 * sign-in state and settings. follow_step moves it only when the cursor's monitor name changes,
 * and spawn_hud_follow_thread keeps doing this on a thread started through app.start_thread.
 */
#include "core/hud_placement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "fakes/fake_app.h"

using namespace vusk;
using core::HudForm;
using core::HudPlacement;
using shell::Monitor;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr uint32_t U32_MAX = std::numeric_limits<uint32_t>::max();
constexpr int32_t I32_MAX = std::numeric_limits<int32_t>::max();

// The work area equals the whole rectangle, so each geometry case depends only on these numbers
// and the scale.
Monitor work_area(double scale, int32_t x, int32_t y, uint32_t width, uint32_t height) {
    Monitor m;
    m.x = x, m.y = y, m.width = width, m.height = height;
    m.work_x = x, m.work_y = y, m.work_width = width, m.work_height = height;
    m.scale_factor = scale;
    return m;
}

// Sets no scale factor; the fixture tests below still expect the 1.0 worked values, such as
// 450x450 at 735,580 on main.
Monitor screen(std::optional<std::string> name, int32_t x, int32_t y, uint32_t width, uint32_t height) {
    Monitor m;
    m.name = std::move(name);
    m.x = x, m.y = y, m.width = width, m.height = height;
    // A panel along the bottom, so work area and whole rectangle differ.
    m.work_x = x, m.work_y = y, m.work_width = width, m.work_height = height - 40;
    return m;
}

// Renders a placement as the two calls the window records, size before position, so expected call
// lists can be built from hud_placement instead of written out.
std::vector<std::string> placed(const HudPlacement& p) {
    return {"size " + std::to_string(p.width) + "x" + std::to_string(p.height),
            "position " + std::to_string(p.x) + "," + std::to_string(p.y)};
}

struct GeometryCase {
    const char* what;
    Monitor monitor;
    HudForm form;
    HudPlacement expected;
};

TEST(HudPlacement, GeometryPerMonitorAndForm) {
    // With a NaN or negative scale the sizes become 0 and the signed margin keeps the sign, so
    // -1.0 gives a margin of -10 and y = 1040 + 10 = 1050. Huge and infinite scales clamp the
    // sizes to U32_MAX and the margin to I32_MAX. At -1e12 the margin is INT32_MIN, and 1040 +
    // 2147483648 = 2147484688 wraps to -2147482608.
    const GeometryCase cases[] = {
        // The worked values.
        {"1.0 compact", work_area(1.0, 0, 0, 1920, 1040), HudForm::Compact, {80, 32, 10, 920, 998}},
        {"1.0 expanded", work_area(1.0, 0, 0, 1920, 1040), HudForm::Expanded, {450, 450, 10, 735, 580}},
        {"1.25 compact", work_area(1.25, 0, 0, 1920, 1032), HudForm::Compact, {100, 40, 12, 910, 980}},
        {"1.25 expanded", work_area(1.25, 0, 0, 1920, 1032), HudForm::Expanded, {562, 562, 12, 679, 458}},
        {"1.5 expanded, odd surplus", work_area(1.5, 0, 0, 1920, 1032), HudForm::Expanded, {675, 675, 15, 622, 342}},
        {"1.75 compact, above and right",
         work_area(1.75, 1920, -200, 2560, 1400),
         HudForm::Compact,
         {140, 56, 17, 3130, 1127}},
        {"left of the main monitor", work_area(1.0, -1920, 0, 1920, 1040), HudForm::Compact, {80, 32, 10, -1000, 998}},
        {"narrower than the window", work_area(1.0, 0, 0, 400, 1040), HudForm::Expanded, {450, 450, 10, -25, 580}},
        // Beyond the worked values.
        {"1.75 expanded", work_area(1.75, 0, 0, 1920, 1040), HudForm::Expanded, {787, 787, 17, 566, 236}},
        {"lower than the window reaches past the top",
         work_area(1.0, 0, 100, 1920, 300),
         HudForm::Expanded,
         {450, 450, 10, 735, -60}},
        {"negative surplus truncates toward zero",
         work_area(1.0, 0, 0, 79, 1040),
         HudForm::Compact,
         {80, 32, 10, 0, 998}},
        {"NaN scale", work_area(NaN, 0, 0, 1920, 1040), HudForm::Compact, {0, 0, 0, 960, 1040}},
        {"negative scale", work_area(-1.0, 0, 0, 1920, 1040), HudForm::Compact, {0, 0, -10, 960, 1050}},
        // 0xFFFFFFFF read as signed is -1, so the surplus is 1921; the bottom sum wraps.
        {"huge scale saturates and wraps",
         work_area(1e12, 0, 0, 1920, 1040),
         HudForm::Compact,
         {U32_MAX, U32_MAX, I32_MAX, 960, -2147482606}},
        {"infinite scale",
         work_area(Inf, 0, 0, 1920, 1040),
         HudForm::Expanded,
         {U32_MAX, U32_MAX, I32_MAX, 960, -2147482606}},
        {"huge negative scale",
         work_area(-1e12, 0, 0, 1920, 1040),
         HudForm::Compact,
         {0, 0, std::numeric_limits<int32_t>::min(), 960, -2147482608}},
    };
    // Comparing whole placements also checks the margin, which placed() leaves out.
    for (const auto& c : cases) EXPECT_EQ(core::hud_placement(c.monitor, c.form), c.expected) << c.what;
}

// Points are tested against the whole rectangle with its right and bottom edges excluded: -1,1079
// is the last pixel of left, and 1920,0 hits nothing. Main wins over the identical mirror only
// because it comes earlier in the list.
TEST(HudPlacement, MonitorUnderCursorUsesWholeRectangleInListOrder) {
    fakes::FakeApp f;
    const Monitor left = screen("left", -1920, 0, 1920, 1080);
    const Monitor main = screen("main", 0, 0, 1920, 1080);
    const Monitor mirror = screen("mirror", 0, 0, 1920, 1080);
    // Its right edge wraps below its left edge, so it holds no point at all.
    const Monitor wrapping = screen("wrapping", I32_MAX - 999, 0, 2000, 1080);
    f.shell.set_monitors(std::vector{left, main, mirror, wrapping});

    const struct {
        platform::Point point;
        std::optional<std::string> expected;
    } cases[] = {
        {{-1920, 0}, "left"},
        {{-1, 1079}, "left"},
        {{0, 0}, "main"},
        {{1919, 1079}, "main"},
        {{10, 1060}, "main"},  // in the panel, outside the work area
        {{1920, 0}, std::nullopt},
        {{0, 1080}, std::nullopt},
        {{-1921, 5}, std::nullopt},
        {{0, -1}, std::nullopt},
        {{I32_MAX - 500, 10}, std::nullopt},
    };
    for (const auto& c : cases) {
        f.cursor.set(c.point);
        const auto found = core::find_monitor_under_cursor(f.app);
        EXPECT_EQ(found ? found->name : std::nullopt, c.expected) << c.point.x << "," << c.point.y;
    }

    // A cursor error, or a failed monitor list, yields no monitor at all.
    f.cursor.set(std::unexpected("no pointer"));
    EXPECT_FALSE(core::find_monitor_under_cursor(f.app));
    f.cursor.set(platform::Point{5, 5});
    f.shell.set_monitors(std::unexpected("no screens"));
    EXPECT_FALSE(core::find_monitor_under_cursor(f.app));
}

// Two side-by-side 1920x1080 monitors, left at -1920 and main at the origin, each with a 40-pixel
// panel.
class PositionHud : public ::testing::Test {
protected:
    fakes::FakeApp f;
    Monitor left = screen("left", -1920, 0, 1920, 1080);
    Monitor main = screen("main", 0, 0, 1920, 1080);

    void SetUp() override { f.shell.set_monitors(std::vector{left, main}); }
};

TEST_F(PositionHud, PlacesOnTheMonitorUnderTheCursor) {
    f.cursor.set(platform::Point{-100, 500});
    ASSERT_TRUE(core::position_hud(f.app, HudForm::Compact));
    EXPECT_EQ(f.hud()->calls(), placed(core::hud_placement(left, HudForm::Compact)));

    f.hud()->clear_calls();
    f.cursor.set(platform::Point{100, 500});
    ASSERT_TRUE(core::position_hud(f.app, HudForm::Expanded));
    // Main's work area is 1920x1040 at the origin, so the expanded form lands on the 1.0 worked
    // values.
    EXPECT_EQ(f.hud()->calls(), (std::vector<std::string>{"size 450x450", "position 735,580"}));
}

// When the cursor is over no monitor, or its position can't be read, the window's own monitor is
// used instead.
TEST_F(PositionHud, FallsBackToTheWindowsOwnMonitor) {
    f.hud()->set_monitor(left);
    f.cursor.set(platform::Point{5000, 5000});
    ASSERT_TRUE(core::position_hud(f.app, HudForm::Compact));
    EXPECT_EQ(f.hud()->calls(), placed(core::hud_placement(left, HudForm::Compact)));

    f.hud()->clear_calls();
    f.cursor.set(std::unexpected("no pointer"));
    ASSERT_TRUE(core::position_hud(f.app, HudForm::Compact));
    EXPECT_EQ(f.hud()->calls(), placed(core::hud_placement(left, HudForm::Compact)));
}

TEST_F(PositionHud, NoMonitorFoundLeavesTheWindowAlone) {
    // The cursor is outside both monitors and the window has no monitor set, so nothing is found.
    f.cursor.set(platform::Point{5000, 5000});
    auto result = core::position_hud(f.app, HudForm::Expanded);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No monitor found");

    // A failing monitor query of the window counts the same.
    f.hud()->set_monitor(main);
    f.hud()->set_failing("window gone");
    result = core::position_hud(f.app, HudForm::Compact);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No monitor found");
    // A size still at 0,0 shows that no size call reached the window.
    EXPECT_EQ(f.hud()->size(), (std::pair<uint32_t, uint32_t>{0, 0}));
}

TEST_F(PositionHud, WindowFailuresAreDroppedAndAMissingWindowIsANoOp) {
    f.cursor.set(platform::Point{100, 500});
    // Every window call fails, yet position_hud still succeeds: the cursor already picked main,
    // and the size and position errors are dropped while the calls are still recorded.
    f.hud()->set_failing("busy");
    ASSERT_TRUE(core::position_hud(f.app, HudForm::Compact));
    EXPECT_EQ(f.hud()->calls(), (std::vector<std::string>{"size 80x32", "position 920,998"}));

    // With the window gone, position_hud succeeds even with an empty monitor list.
    f.shell.remove_window("hud");
    f.shell.set_monitors(std::vector<Monitor>{});
    EXPECT_TRUE(core::position_hud(f.app, HudForm::Compact));
}

// The HUD is shown, then given a compact placement, only when signed in with the overlay on; every
// other combination just hides it. Nothing is written to stderr while window calls succeed.
TEST_F(PositionHud, VisibilityFollowsSignInAndOverlaySetting) {
    f.cursor.set(platform::Point{100, 500});
    const std::vector<std::string> shown_and_placed{"show", "size 80x32", "position 920,998"};
    const struct {
        bool authenticated, overlay;
        std::vector<std::string> calls;
    } cases[] = {
        {true, true, shown_and_placed},
        {true, false, {"hide"}},
        {false, true, {"hide"}},
        {false, false, {"hide"}},
    };
    for (const auto& c : cases) {
        f.hud()->clear_calls();
        f.app.state.AUTHENTICATED = c.authenticated;
        core::AppSettings settings;
        settings.overlayEnabled = c.overlay;
        ::testing::internal::CaptureStderr();
        core::update_hud_visibility(f.app, settings);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(f.hud()->calls(), c.calls) << c.authenticated << c.overlay;
    }
}

TEST_F(PositionHud, ShowAndHideFailuresGoToStderr) {
    f.cursor.set(platform::Point{100, 500});
    f.hud()->set_failing("no display");
    // Default settings lead to a show below, so the overlay is on by default.
    core::AppSettings settings;

    f.app.state.AUTHENTICATED = true;
    ::testing::internal::CaptureStderr();
    core::update_hud_visibility(f.app, settings);
    // A failed show or hide is only logged, with the "[Production]" prefix and the window's
    // message.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Production] Failed to show HUD: no display\n");
    // A failed show still places the window.
    EXPECT_EQ(f.hud()->calls(), (std::vector<std::string>{"show", "size 80x32", "position 920,998"}));

    f.app.state.AUTHENTICATED = false;
    ::testing::internal::CaptureStderr();
    core::update_hud_visibility(f.app, settings);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Production] Failed to hide HUD: no display\n");

    // A missing window is skipped with nothing logged.
    f.shell.remove_window("hud");
    ::testing::internal::CaptureStderr();
    core::update_hud_visibility(f.app, settings);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// follow_step keeps the last monitor name in the caller's string. Starting from an empty name,
// main counts as a change and the window gets a compact placement.
TEST_F(PositionHud, FollowStepMovesOnlyWhenTheMonitorNameChanges) {
    std::string last;
    f.cursor.set(platform::Point{100, 500});
    core::follow_step(f.app, last);
    EXPECT_EQ(last, "main");
    EXPECT_EQ(f.hud()->calls(), placed(core::hud_placement(main, HudForm::Compact)));

    // An expanded HUD on the same monitor, or the cursor outside every monitor: nothing moves and
    // the name stays.
    f.cursor.set(platform::Point{1800, 10});
    ASSERT_TRUE(core::position_hud(f.app, HudForm::Expanded));
    f.hud()->clear_calls();
    core::follow_step(f.app, last);
    f.cursor.set(platform::Point{9000, 10});
    core::follow_step(f.app, last);
    EXPECT_EQ(last, "main");
    EXPECT_TRUE(f.hud()->calls().empty());

    // The expanded HUD is brought back to the compact form on the new monitor.
    f.cursor.set(platform::Point{-5, 10});
    core::follow_step(f.app, last);
    EXPECT_EQ(last, "left");
    EXPECT_EQ(f.hud()->calls(), placed(core::hud_placement(left, HudForm::Compact)));
}

TEST_F(PositionHud, FollowStepDuringASessionRemembersButDoesNotMove) {
    std::string last = "main";
    // While ACTIVE_SESSION holds true, follow_step records the new name but does not move the
    // window. Once the session ends, the monitor it moved to during the session no longer counts
    // as a change.
    f.app.state.ACTIVE_SESSION = std::make_shared<std::atomic<bool>>(true);
    f.cursor.set(platform::Point{-5, 10});
    core::follow_step(f.app, last);
    EXPECT_EQ(last, "left");
    EXPECT_TRUE(f.hud()->calls().empty());

    // After the session the HUD stays until the monitor changes again.
    f.app.state.ACTIVE_SESSION.reset();
    core::follow_step(f.app, last);
    EXPECT_TRUE(f.hud()->calls().empty());
    f.cursor.set(platform::Point{5, 10});
    core::follow_step(f.app, last);
    EXPECT_EQ(f.hud()->calls(), placed(core::hud_placement(main, HudForm::Compact)));
}

// Unnamed monitors never count as a change: last stays empty and no call reaches the window,
// however often the cursor crosses between them.
TEST_F(PositionHud, FollowStepBetweenUnnamedMonitorsMovesNothing) {
    f.shell.set_monitors(
        std::vector{screen(std::nullopt, -1920, 0, 1920, 1080), screen(std::nullopt, 0, 0, 1920, 1080)});
    std::string last;
    for (int x : {-5, 5, -5}) {
        f.cursor.set(platform::Point{x, 10});
        core::follow_step(f.app, last);
    }
    EXPECT_EQ(last, "");
    EXPECT_TRUE(f.hud()->calls().empty());
}

TEST(HudFollowThread, MovesTheHiddenHudToTheCursorsMonitor) {
    // The thread is detached and never ends, so its application handle must outlive the test; its
    // folder goes when the test program ends.
    static auto* f = new fakes::FakeApp;
    // Keeping the path in a static lets the atexit lambda use it without a capture, which
    // std::atexit's plain function pointer requires.
    static const std::filesystem::path folder = f->dir.path();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
    const Monitor left = screen("left", -1920, 0, 1920, 1080);
    const Monitor main = screen("main", 0, 0, 1920, 1080);
    f->shell.set_monitors(std::vector{left, main});
    f->cursor.set(platform::Point{100, 100});
    // start_thread starts a real detached thread, so the follow loop runs alongside the checks
    // below.
    f->app.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    core::spawn_hud_follow_thread(f->app);

    // Polls every 20 ms for up to 10 seconds until the window sits at that monitor's compact
    // position, then reports whether it got there.
    const auto wait_for_position = [&](const Monitor& monitor) {
        const auto expected = core::hud_placement(monitor, HudForm::Compact);
        const std::pair target{expected.x, expected.y};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (f->hud()->position() != target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return f->hud()->position() == target;
    };
    ASSERT_TRUE(wait_for_position(main));
    f->cursor.set(platform::Point{-100, 100});
    ASSERT_TRUE(wait_for_position(left));
    // The window is moved and sized to the compact form without ever being shown.
    EXPECT_EQ(f->hud()->size(), (std::pair<uint32_t, uint32_t>{80, 32}));
    EXPECT_FALSE(f->hud()->visible());
}

}  // namespace
