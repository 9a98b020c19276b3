/*
 * Maps AppSettings and HudHotkeys to JSON through field tables and keeps settings.json in the app
 * config folder. get_settings resolves the path, creating the folder, then reads, checks UTF-8,
 * decodes and normalises; load_settings_or_default and get_hud_hotkey wrap it and return defaults
 * on any failure. save_settings checks the chords, replaces the file atomically, then emits
 * settings_updated.
 */
#include "core/settings_store.h"

#include <array>
#include <system_error>
#include <utility>

#include "support/file_io.h"
#include "support/json_writer.h"
#include "support/utf8.h"

namespace vusk::core {

namespace json = support::json;

// Entry order sets the key order when encoding and the position of each field in a positional
// array; the count 9 must match the entries.
const json::Record<AppSettings, 9> kAppSettingsRecord{
    "AppSettings",
    {
        json::field<&AppSettings::apiBaseUrl>("apiBaseUrl"),
        json::field<&AppSettings::pushToTalkHotkey>("pushToTalkHotkey"),
        json::field<&AppSettings::handsFreeHotkey>("handsFreeHotkey"),
        json::field<&AppSettings::autoApply>("autoApply"),
        json::field<&AppSettings::handsFreeEnabled>("handsFreeEnabled"),
        json::field<&AppSettings::voiceWakeEnabled>("voiceWakeEnabled"),
        json::field<&AppSettings::overlayEnabled>("overlayEnabled"),
        json::field<&AppSettings::wakePhrase>("wakePhrase"),
        json::field<&AppSettings::wakeHotkey>("wakeHotkey"),
    },
};

const json::Record<HudHotkeys, 3> kHudHotkeysRecord{
    "HudHotkeys",
    {
        json::field<&HudHotkeys::pushToTalkHotkey>("pushToTalkHotkey"),
        json::field<&HudHotkeys::handsFreeHotkey>("handsFreeHotkey"),
        json::field<&HudHotkeys::handsFreeEnabled>("handsFreeEnabled"),
    },
};

AppSettings default_settings() { return AppSettings{}; }

AppSettings normalize_settings(AppSettings settings) {
    const AppSettings defaults = default_settings();
    // Only these four fields fall back to defaults; a blank apiBaseUrl stays blank.
    for (auto member : {&AppSettings::pushToTalkHotkey, &AppSettings::handsFreeHotkey, &AppSettings::wakeHotkey,
                        &AppSettings::wakePhrase}) {
        if (support::is_blank(settings.*member)) settings.*member = defaults.*member;
    }
    return settings;
}

// The folder is created on every call, so each read of the settings also creates it when absent.
std::expected<std::filesystem::path, std::string> resolve_settings_path(App& app) {
    auto dir = app.shell.app_config_dir();
    if (!dir) return std::unexpected("resolve app config dir: " + dir.error());
    if (auto made = support::create_private_directories(*dir); !made)
        return std::unexpected("create config dir: " + made.error().message());
    return *dir / "settings.json";
}

std::expected<AppSettings, std::string> parse_settings_json(std::string_view text) {
    // The defaults are the starting record, so any key absent from the text keeps its default
    // value.
    return json::decode(text, kAppSettingsRecord, json::Source::Document, default_settings());
}

std::string settings_file_text(const AppSettings& settings) {
    return json::encode(settings, kAppSettingsRecord, json::Layout::Pretty);
}

std::string settings_json(const AppSettings& settings) {
    return json::encode(settings, kAppSettingsRecord, json::Layout::Compact);
}

std::string hud_hotkeys_json(const HudHotkeys& hotkeys) {
    return json::encode(hotkeys, kHudHotkeysRecord, json::Layout::Compact);
}

std::expected<AppSettings, std::string> get_settings(App& app) {
    auto path = resolve_settings_path(app);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    (void)std::filesystem::status(*path, ec);
    // When status reports an error, a missing file included, the defaults are returned without
    // reading.
    if (ec) return default_settings();
    auto bytes = support::read_file(*path);
    if (!bytes) return std::unexpected("read settings: " + bytes.error().message());
    // Invalid UTF-8 is an error here, not a fall-back to defaults.
    if (!support::is_valid_utf8(*bytes)) return std::unexpected("read settings: stream did not contain valid UTF-8");
    auto settings = parse_settings_json(*bytes);
    if (!settings) return std::unexpected("parse settings: " + settings.error());
    // Normalising after the decode means a blank chord stored in the file reads back as its
    // default.
    return normalize_settings(std::move(*settings));
}

AppSettings load_settings_or_default(App& app) {
    auto settings = get_settings(app);
    // Read, UTF-8 and parse errors are all dropped here without a trace.
    return settings ? std::move(*settings) : default_settings();
}

HudHotkeys hud_hotkeys_of(const AppSettings& settings) {
    return {settings.pushToTalkHotkey, settings.handsFreeHotkey, settings.handsFreeEnabled};
}

std::expected<void, std::string> save_settings(App& app, const AppSettings& settings,
                                               const HotkeyValidator& validate_hotkey) {
    // With an empty validator, every chord is saved unchecked.
    if (validate_hotkey) {
        const std::array<std::pair<std::string_view, const std::string*>, 3> chords{{
            {"Push-to-talk", &settings.pushToTalkHotkey},
            {"Wake", &settings.wakeHotkey},
            {"Hands-free", &settings.handsFreeHotkey},
        }};
        for (const auto& [label, chord] : chords) {
            auto trimmed = support::trim_unicode_white_space(*chord);
            // Blank chords skip the check, are written blank, and read back as defaults through
            // normalize_settings.
            if (trimmed.empty()) continue;
            // The first failing chord stops the save before any write, checked in the order
            // push-to-talk, wake, hands-free; for example "Wake: " followed by the validator's
            // text.
            if (auto ok = validate_hotkey(trimmed); !ok) return std::unexpected(std::string(label) + ": " + ok.error());
        }
    }

    auto path = resolve_settings_path(app);
    if (!path) return std::unexpected(path.error());
    // The record is written as received, not normalised.
    if (auto written = support::replace_file_atomically(*path, settings_file_text(settings)); !written)
        return std::unexpected("write settings: " + written.error().message());

    // The event carries the values as the page sent them, keys in sorted order. A failure to
    // deliver it does not undo the save.
    json::ObjectWriter payload(json::Layout::Compact);
    payload.add("handsFreeEnabled", settings.handsFreeEnabled);
    payload.add("handsFreeHotkey", settings.handsFreeHotkey);
    payload.add("pushToTalkHotkey", settings.pushToTalkHotkey);
    (void)app.shell.emit("settings_updated", std::move(payload).finish());
    return {};
}

// Each call reads and parses the file afresh.
HudHotkeys get_hud_hotkey(App& app) { return hud_hotkeys_of(load_settings_or_default(app)); }

}  // namespace vusk::core
