#pragma once

// The user settings in settings.json. There is no cache: every reader reads and parses the file
// afresh, so a saved value reaches each reader at its next read. The store takes no lock; its only
// writer is save_settings, which replaces the file atomically.
//
// Thread safety: every function is safe from any thread. get_settings and save_settings are
// command bodies and run on the main thread; load_settings_or_default is also called from
// shortcut, recording and listener threads.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/app_settings.h"
#include "support/json_reader.h"

namespace vusk::core {

// The field table of AppSettings: JSON keys and array positions, in file order.
extern const support::json::Record<AppSettings, 9> kAppSettingsRecord;
extern const support::json::Record<HudHotkeys, 3> kHudHotkeysRecord;

AppSettings default_settings();

// The three chords and the wake phrase, when blank, replaced by their defaults.
AppSettings normalize_settings(AppSettings settings);

// The settings file's path. Creates the configuration folder.
std::expected<std::filesystem::path, std::string> resolve_settings_path(App& app);

// Parses the text of a settings file (object or positional array, missing fields defaulted).
std::expected<AppSettings, std::string> parse_settings_json(std::string_view text);

// The settings file's bytes: two-space indented object, keys in field order, no final newline.
std::string settings_file_text(const AppSettings& settings);

// The record, compact, keys in field order, as the pages receive it.
std::string settings_json(const AppSettings& settings);
std::string hud_hotkeys_json(const HudHotkeys& hotkeys);

// The stored settings, normalised; the defaults when there is no file.
std::expected<AppSettings, std::string> get_settings(App& app);

// The stored settings, normalised, or the defaults on any failure. Never fails, never reports.
AppSettings load_settings_or_default(App& app);

// Checks one chord (already trimmed); an error text names what is wrong with it.
using HotkeyValidator = std::function<std::expected<void, std::string>(std::string_view chord)>;

// Checks the chords, writes the record as received and sends `settings_updated`. Re-registering
// the shortcuts and re-applying the HUD's visibility are the caller's next steps.
// An empty validator checks nothing.
std::expected<void, std::string> save_settings(App& app, const AppSettings& settings,
                                               const HotkeyValidator& validate_hotkey);

HudHotkeys hud_hotkeys_of(const AppSettings& settings);
HudHotkeys get_hud_hotkey(App& app);

}  // namespace vusk::core
