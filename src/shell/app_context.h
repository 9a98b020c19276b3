#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/asset_table.h"
#include "shell/shell.h"

namespace vusk::shell {

// One configured window. Sizes are logical pixels; the shell scales them by the monitor's factor.
struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool zoom_hotkeys_enabled = false;
};

// The permissions of the pages over the shell's own commands.
struct Capability {
    std::vector<std::string> windows;             // labels, matched exactly
    std::vector<std::string> granted;             // "plugin:module|command"
    std::vector<std::string> opener_scope;        // URL patterns with a trailing "*"
};

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
};

// Everything the shell needs, fixed at build time and read-only once built.
struct AppContext {
    Identity identity;
    std::vector<WindowConfig> windows;
    Capability capability;
    std::vector<std::string> deep_link_schemes;
    std::span<const EmbeddedAsset> assets;
    std::optional<Icon> default_window_icon;
};

}  // namespace vusk::shell
