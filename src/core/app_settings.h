#pragma once

#include <string>

namespace vusk::core {

// The user settings, one record for both sides. Field order is the order of the JSON keys.
struct AppSettings {
    std::string apiBaseUrl = "http://127.0.0.1:4000";
    std::string pushToTalkHotkey = "Ctrl+Shift+Period";
    std::string handsFreeHotkey = "Ctrl+Alt+F";
    bool autoApply = true;
    bool handsFreeEnabled = true;
    bool voiceWakeEnabled = false;
    bool overlayEnabled = true;
    std::string wakePhrase = "hey zorvane";
    std::string wakeHotkey = "Ctrl+Alt+A";

    bool operator==(const AppSettings&) const = default;
};

// The hotkey summary for the HUD page.
struct HudHotkeys {
    std::string pushToTalkHotkey;
    std::string handsFreeHotkey;
    bool handsFreeEnabled = false;

    bool operator==(const HudHotkeys&) const = default;
};

}  // namespace vusk::core
