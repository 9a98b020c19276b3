#include "app/shortcuts.h"

#include <cstdio>
#include <set>
#include <vector>

#include "app/shortcut_settings.h"
#include "core/hotkeys.h"
#include "voice/recording_session.h"

namespace vusk::app {

namespace {

struct ShortcutBinding {
    std::string_view label;
    std::string core::AppSettings::*chord;
    std::string_view shortcut_id;
};

constexpr ShortcutBinding shortcut_table[] = {
    {"Wake", &core::AppSettings::wakeHotkey, "wake-hotkey"},
    {"Push-to-talk", &core::AppSettings::pushToTalkHotkey, "push-to-talk"},
    {"Hands-free", &core::AppSettings::handsFreeHotkey, "hands-free"},
};

bool is_already_registered(const std::string& error) { return error.find("already registered") != std::string::npos; }

std::string row_error(const ShortcutBinding& row, std::string_view chord, const std::string& error) {
    return std::string(row.label) + " shortcut (" + std::string(chord) + "): " + error;
}

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::expected<void, std::string> register_shortcuts(core::App& app) {
    (void)app.shortcuts.unregister_all();
    const core::AppSettings settings = shortcut_settings(app);
    std::set<std::string> registered;
    std::vector<std::string> errors;

    for (const auto& row : shortcut_table) {
        const std::string_view chord = trim_blanks(settings.*row.chord);
        auto form = core::normalize_hotkey(chord);
        if (!form) {
            errors.push_back(row_error(row, chord, form.error()));
            continue;
        }
        // An earlier row already owns this chord; it keeps acting as that row's shortcut.
        if (!registered.insert(*form).second) continue;

        auto handler = [&app, id = std::string(row.shortcut_id)](platform::ShortcutState state) {
            handle_shortcut(id, app, state);
        };
        auto result = app.shortcuts.register_chord(*form, handler);
        if (!result && is_already_registered(result.error())) {
            if (auto parsed = app.shortcuts.parse(*form)) (void)app.shortcuts.unregister(*parsed);
            result = app.shortcuts.register_chord(*form, handler);
        }
        if (result) continue;
        if (is_already_registered(result.error())) {
            std::fprintf(stderr,
                         "Warning: %.*s shortcut (%s) still already registered after retry. It may be in use by "
                         "another application.\n",
                         static_cast<int>(row.label.size()), row.label.data(), form->c_str());
        } else {
            errors.push_back(row_error(row, *form, result.error()));
        }
    }

    if (errors.empty()) return {};
    std::string joined;
    for (const auto& error : errors) joined += (joined.empty() ? "" : "; ") + error;
    return std::unexpected(joined);
}

void handle_shortcut(std::string_view shortcut_id, core::App& app, platform::ShortcutState state) {
    if (!app.state.AUTHENTICATED.load()) return;

    if (state == platform::ShortcutState::Released) {
        if (shortcut_id != "hands-free") (void)voice::stop_recording(app);
        return;
    }

    auto hud = app.shell.window("hud");
    if (hud) (void)hud->show();
    bool started = false;
    if (shortcut_id == "hands-free") {
        if (shortcut_settings(app).handsFreeEnabled) started = voice::toggle_hands_free(app);
    } else if (shortcut_id == "wake-hotkey") {
        voice::emit_wake(app, "hotkey");
        started = voice::start_recording(app, "wake-hotkey").has_value();
    } else if (shortcut_id == "push-to-talk") {
        started = voice::start_recording(app, "push-to-talk").has_value();
    }
    // The HUD takes the keyboard for the session the press started, so that its page hears the
    // keys (Escape) meanwhile. A press that starts none (hands-free off, a stop, a refused start)
    // leaves them with the window the user types in: taken and given back, a window manager could
    // hand them to the HUD after all, and everything typed next would be lost.
    if (started && hud) (void)hud->set_focus();
}

}  // namespace vusk::app
