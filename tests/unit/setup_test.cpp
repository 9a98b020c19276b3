/*
 * Tests for application setup and the tray menu. setup_app looks up the HUD window first, then
 * builds the tray menu and icon, hooks the main window's close request and places the HUD hidden.
 * handle_tray_menu acts on the clicked item's id. Each test builds its own FakeApp and reads back
 * what the fake shell recorded.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include "fakes/fake_app.h"

using namespace vusk;
using fakes::FakeApp;

namespace {

// The work area is 40 pixels shorter than the screen, and the HUD's expected position below is
// measured from the work area, not the full height.
shell::Monitor screen() {
    shell::Monitor m;
    m.name = "screen";
    m.width = 1920;
    m.height = 1080;
    m.work_width = 1920;
    m.work_height = 1040;
    return m;
}

}  // namespace

TEST(SetupApp, BuildsTheTrayAndHooksTheMainWindow) {
    FakeApp f;
    f.shell.set_monitors(std::vector<shell::Monitor>{screen()});
    ASSERT_TRUE(app::setup_app(f.app));

    const auto& tray = f.shell.tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id, "tray");
    EXPECT_EQ(tray->tooltip, "Zorvane Vusk");
    EXPECT_TRUE(tray->menu_on_left_click);
    EXPECT_EQ(tray->icon.width, 32u);
    // 4096 bytes is 32 by 32 pixels at four bytes each.
    EXPECT_EQ(tray->icon.rgba.size(), 4096u);
    std::vector<std::string> menu;
    for (const auto& item : f.shell.menu_items())
        menu.push_back(item.kind == shell::MenuItem::Kind::Separator ? "---" : item.id + ":" + item.text);
    EXPECT_EQ(menu, (std::vector<std::string>{"show:Show Zorvane Vusk", "hide:Hide window", "---", "quit:Quit"}));
    EXPECT_TRUE(f.shell.fake_window("main")->has_event_handler());
    EXPECT_FALSE(f.shell.fake_window("hud")->has_event_handler());
    // Placed compact at the bottom centre of the work area, and hidden: nobody is signed in.
    EXPECT_EQ(f.hud()->size(), (std::pair<uint32_t, uint32_t>{80, 32}));
    // 920 is (1920−80)/2, which centres the HUD. 998 is 1040−32−10, which leaves 10 pixels between
    // the HUD and the bottom of the work area.
    EXPECT_EQ(f.hud()->position(), (std::pair<int32_t, int32_t>{920, 998}));
    EXPECT_FALSE(f.hud()->visible());
    EXPECT_EQ(f.background.size(), 2u);  // the wake-word listener and the HUD follow thread
}

TEST(SetupApp, Failures) {
    struct Case {
        const char* name;
        std::function<void(FakeApp&)> arrange;
        std::string error;
    } cases[] = {
        {"no hud", [](FakeApp& f) { f.shell.remove_window("hud"); }, "hud window not found in config"},
        {"menu", [](FakeApp& f) { f.shell.set_menu_error("no menus here"); }, "tray menu: no menus here"},
        {"icon", [](FakeApp& f) { f.shell.set_icon(std::nullopt); }, "missing default window icon"},
        {"tray", [](FakeApp& f) { f.shell.set_tray_error("no tray host"); }, "tray icon: no tray host"},
    };
    // Each failure aborts setup with its exact text and leaves no tray behind.
    for (const auto& c : cases) {
        FakeApp f;
        c.arrange(f);
        auto result = app::setup_app(f.app);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_FALSE(f.shell.tray()) << c.name;
    }
}

TEST(SetupApp, NoHudStopsBeforeAnythingElse) {
    FakeApp f;
    f.shell.remove_window("hud");
    ASSERT_FALSE(app::setup_app(f.app));
    // Neither the menu items nor the close hook exist, so the HUD lookup comes before both.
    EXPECT_TRUE(f.shell.menu_items().empty());
    EXPECT_FALSE(f.shell.fake_window("main")->has_event_handler());
}

TEST(SetupApp, WithoutMainWindowThereIsNoCloseHook) {
    FakeApp f;
    f.shell.remove_window("main");
    // A missing main window is not an error; setup just has no window to hook.
    EXPECT_TRUE(app::setup_app(f.app));
}

TEST(TrayMenu, Actions) {
    FakeApp f;
    auto main_window = f.shell.fake_window("main");
    auto hud = f.hud();

    // Tray actions work without setup_app having run. "hide" hides both windows.
    app::handle_tray_menu(f.app, "hide");
    EXPECT_FALSE(main_window->visible());
    EXPECT_FALSE(hud->visible());

    main_window->clear_calls();
    hud->clear_calls();
    app::handle_tray_menu(f.app, "show");
    // The main window is shown and then focused, in that order.
    EXPECT_EQ(main_window->calls(), (std::vector<std::string>{"show", "focus"}));
    EXPECT_EQ(hud->calls(), (std::vector<std::string>{"show"}));  // shown, never moved or resized

    // Ids must match exactly. Other case, a trailing space, empty text and the tray's own id do
    // nothing, so exit_code stays empty.
    for (const char* other : {"Show", "quit ", "", "tray"}) app::handle_tray_menu(f.app, other);
    EXPECT_FALSE(f.shell.exit_code());

    app::handle_tray_menu(f.app, "quit");
    // "quit" exits with code 0.
    EXPECT_EQ(f.shell.exit_code(), 0);
}

TEST(TrayMenu, FailuresAndMissingWindowsAreDropped) {
    FakeApp f;
    f.shell.fake_window("main")->set_failing("gone");
    f.shell.remove_window("hud");
    // Errors from a failing window and lookups of removed windows are dropped; reaching SUCCEED is
    // the check.
    app::handle_tray_menu(f.app, "show");
    app::handle_tray_menu(f.app, "hide");
    f.shell.remove_window("main");
    app::handle_tray_menu(f.app, "show");
    SUCCEED();
}

TEST(CloseToHide, MainIsHiddenInsteadOfClosed) {
    FakeApp f;
    ASSERT_TRUE(app::setup_app(f.app));
    auto main_window = f.shell.fake_window("main");
    ASSERT_TRUE(main_window->visible());
    // send_event answers false for the close request, and the window ends up hidden.
    EXPECT_FALSE(main_window->send_event(shell::WindowEventKind::CloseRequested));
    EXPECT_FALSE(main_window->visible());
    // Other events pass untouched.
    EXPECT_TRUE(main_window->send_event(shell::WindowEventKind::Destroyed));
}
