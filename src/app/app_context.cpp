/*
 * Assembles the program's fixed shell context: identity, a main window and a hidden frameless HUD
 * window, one command grant list shared by both windows, the URL patterns the opener accepts, the
 * deep-link scheme, and the embedded assets and icon passed in. granted_commands expands a table
 * of module names and their command names into one "plugin:module|command" string each. Apart from
 * the assets and the icon, every value is a literal, so nothing is read from disk or from
 * settings.
 */
#include "app/app_context.h"

namespace vusk::app {

namespace {

// Each pair becomes "plugin:<module>|<command>"; module "event" with command "emit" gives
// "plugin:event|emit". The output keeps the table's order, each module's commands in turn.
std::vector<std::string> granted_commands() {
    struct Module {
        const char* name;
        std::vector<const char*> commands;
    };
    const Module modules[] = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                  "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                  "set_text", "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                  "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "hide",
                    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                    "outer_position", "outer_size", "primary_monitor", "scale_factor", "set_focus", "show", "theme",
                    "title"}},
        {"deep-link", {"get_current"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
    };
    std::vector<std::string> out;
    for (const auto& module : modules)
        for (const char* command : module.commands) out.push_back(std::string("plugin:") + module.name + "|" + command);
    return out;
}

}  // namespace

shell::AppContext build_app_context(std::span<const shell::EmbeddedAsset> assets, std::optional<shell::Icon> icon) {
    shell::AppContext context;
    context.identity = {"Zorvane Vusk", "0.1.4", "com.zorvane.vusk",
                        "Zorvane Vusk — dictation + realtime voice (Deepgram + Inworld)"};

    shell::WindowConfig main_window;
    main_window.label = "main";
    main_window.url = "index.html";
    main_window.title = "Zorvane Vusk";
    main_window.width = 800;
    main_window.height = 630;
    main_window.center = true;

    // The HUD starts hidden, frameless, transparent, without shadow or taskbar entry, above other
    // windows and on every workspace; other code decides when to show it.
    shell::WindowConfig hud;
    hud.label = "hud";
    hud.url = "hud.html";
    hud.title = "";
    hud.width = 80;
    hud.height = 120;
    hud.resizable = false;
    hud.visible = false;
    hud.decorations = false;
    hud.transparent = true;
    hud.shadow = false;
    hud.always_on_top = true;
    hud.visible_on_all_workspaces = true;
    hud.skip_taskbar = true;

    context.windows = {main_window, hud};
    // The capability names the two window labels set above, and both pages get the same granted
    // list.
    context.capability.windows = {"main", "hud"};
    context.capability.granted = granted_commands();
    // The opener scope lists patterns for web, mail and phone links.
    context.capability.opener_scope = {"http://*", "https://*", "mailto:*", "tel:*"};
    context.deep_link_schemes = {"zorvane"};
    // A std::span does not own its data, so the asset storage must outlive the context.
    context.assets = assets;
    context.default_window_icon = std::move(icon);
    return context;
}

}  // namespace vusk::app
