/*
 * Runs the shell's one-time setup and serves the tray menu and main window callbacks. setup_app
 * checks that the HUD window exists, places the HUD and applies its visibility, registers
 * shortcuts, builds the tray with its menu and the default icon, turns a close of the main window
 * into a hide, and starts the wake listener and HUD follow threads. A missing HUD, a failed menu,
 * a missing icon or a failed tray ends setup with an error; a shortcut failure only prints a
 * warning.
 */
#include "app/setup.h"

#include <cstdio>

#include "app/shortcuts.h"
#include "core/hud_placement.h"
#include "core/settings_store.h"
#include "voice/wake_listener.h"

namespace vusk::app {

namespace {

const std::vector<shell::MenuItem>& tray_menu_items() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<shell::MenuItem> items = {
        {shell::MenuItem::Kind::Text, "show", "Show Zorvane Vusk"},
        {shell::MenuItem::Kind::Text, "hide", "Hide window"},
        {shell::MenuItem::Kind::Separator, "", ""},
        {shell::MenuItem::Kind::Text, "quit", "Quit"},
    };
    return items;
}

}  // namespace

std::expected<void, std::string> setup_app(core::App& app) {
    if (!app.shell.window("hud")) return std::unexpected("hud window not found in config");

    (void)core::position_hud(app, core::HudForm::Compact);

    // Nobody is signed in yet, so this keeps the HUD hidden.
    core::update_hud_visibility(app, core::load_settings_or_default(app));

    // Shortcuts that cannot be registered do not stop the program; the others keep working.
    if (auto registered = register_shortcuts(app); !registered)
        std::fprintf(stderr, "Warning: Failed to register shortcuts: %s\n", registered.error().c_str());

    auto menu = app.shell.create_menu(tray_menu_items());
    if (!menu) return std::unexpected("tray menu: " + menu.error());

    auto icon = app.shell.default_window_icon();
    if (!icon) return std::unexpected("missing default window icon");

    shell::TraySpec tray;
    tray.id = "tray";
    tray.icon = std::move(*icon);
    tray.tooltip = PRODUCT_NAME;
    tray.menu = std::move(*menu);
    tray.menu_on_left_click = true;
    // The tray callback captures app by reference and passes each menu id to handle_tray_menu.
    tray.on_menu_event = [&app](const std::string& id) { handle_tray_menu(app, id); };
    if (auto created = app.shell.create_tray(std::move(tray)); !created)
        return std::unexpected("tray icon: " + created.error());

    if (auto main_window = app.shell.window("main"))
        main_window->on_window_event([&app](shell::WindowEvent& event) { hide_main_on_close(app, event); });

    // The background threads start last, once the tray exists and setup can no longer return an
    // error.
    voice::spawn_wake_listener(app);
    core::spawn_hud_follow_thread(app);
    return {};
}

void handle_tray_menu(core::App& app, const std::string& item_id) {
    if (item_id == "show") {
        auto main_window = app.shell.window("main");
        // Both windows are shown first and main is focused last, so focus ends on main rather than
        // on the HUD.
        if (main_window) (void)main_window->show();
        if (auto hud = app.shell.window("hud")) (void)hud->show();
        if (main_window) (void)main_window->set_focus();
    } else if (item_id == "hide") {
        if (auto main_window = app.shell.window("main")) (void)main_window->hide();
        if (auto hud = app.shell.window("hud")) (void)hud->hide();
    } else if (item_id == "quit") {
        app.shell.exit(0);
    }
}

void hide_main_on_close(core::App& app, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEventKind::CloseRequested) return;
    // The close is cancelled, so the window is only hidden and the program keeps running in the
    // tray.
    event.prevent_close();
    if (auto main_window = app.shell.window("main")) (void)main_window->hide();
}

}  // namespace vusk::app
