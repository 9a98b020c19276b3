#include "shell/capability.h"

#include <algorithm>
#include <array>

namespace vusk::shell {

namespace {

// The modules the shell knows of, whether or not the capability grants any of their commands.
constexpr std::array<std::string_view, 12> known_modules = {"app",    "event",     "image",  "menu",
                                                            "path",   "resources", "tray",   "webview",
                                                            "window", "deep-link", "opener", "global-shortcut"};

std::string_view module_of(std::string_view command) {
    constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix)) return {};
    command.remove_prefix(prefix.size());
    auto bar = command.find('|');
    if (bar == std::string_view::npos || bar + 1 >= command.size()) return {};
    return command.substr(0, bar);
}

bool matches(std::string_view pattern, std::string_view text) {
    if (pattern.ends_with('*')) return text.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == text;
}

// A URL never holds blanks or control characters (C0, DEL and, UTF-8 encoded, C1) unescaped; one
// that does is refused whatever its prefix, so a text that only starts like a web address cannot
// reach the system's handler.
bool has_blank_or_control(std::string_view url) {
    for (size_t i = 0; i < url.size(); ++i) {
        const auto byte = static_cast<unsigned char>(url[i]);
        if (byte <= 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(url[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

}  // namespace

std::expected<void, std::string> check_shell_command(const Capability& capability, std::string_view command,
                                                     const Caller& caller, bool provided) {
    const std::string not_found = "Command " + std::string(command) + " not found";
    const std::string denied = "Command " + std::string(command) + " not allowed by ACL";
    std::string_view module = module_of(command);
    if (module.empty() || std::find(known_modules.begin(), known_modules.end(), module) == known_modules.end())
        return std::unexpected(not_found);

    const bool granted =
        std::find(capability.granted.begin(), capability.granted.end(), command) != capability.granted.end();
    const bool window_covered = std::find(capability.windows.begin(), capability.windows.end(), caller.window_label) !=
                                capability.windows.end();
    if (!granted || !window_covered || !caller.own_origin) return std::unexpected(denied);
    if (!provided) return std::unexpected(not_found);
    return {};
}

std::expected<void, std::string> check_opener_scope(const Capability& capability, std::string_view url) {
    if (!has_blank_or_control(url))
        for (const auto& pattern : capability.opener_scope)
            if (matches(pattern, url)) return {};
    return std::unexpected("Not allowed to open url " + std::string(url));
}

}  // namespace vusk::shell
