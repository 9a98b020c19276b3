/*
 * Splits a chord on '+', trims each piece and sorts it into one of four modifier flags or the list
 * of keys, mapping each key to a fixed name. normalize_hotkey rebuilds the chord from those flags
 * in a fixed order plus the single key, and validate_hotkey runs that rebuilt form through the
 * supplied chord parser.
 */
#include "core/hotkeys.h"

#include <array>
#include <optional>
#include <vector>

#include "support/utf8.h"

namespace vusk::core {

namespace {

// Lowers ASCII letters only; every other byte, UTF-8 sequences included, passes through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

enum Modifier { Ctrl, Alt, Shift, Super, ModifierCount };

// Expects an already lowered word and matches it exactly, so an unknown spelling such as "ctl" is
// treated as a key.
std::optional<Modifier> modifier_of(std::string_view lower) {
    static constexpr std::array<std::pair<std::string_view, Modifier>, 11> words{{
        {"ctrl", Ctrl},
        {"control", Ctrl},
        {"alt", Alt},
        {"option", Alt},
        {"shift", Shift},
        {"super", Super},
        {"meta", Super},
        {"cmd", Super},
        {"command", Super},
        {"win", Super},
        {"windows", Super},
    }};
    for (const auto& [word, modifier] : words)
        if (word == lower) return modifier;
    return std::nullopt;
}

// Examples: "period" or "." gives "Period", "a" gives "KeyA", "7" gives "Digit7", and any other
// text keeps its spelling with only a lowercase first ASCII letter raised, so "f5" gives "F5". The
// caller never passes an empty part, so name[0] exists.
std::string key_name(std::string_view part) {
    const std::string lower = ascii_lower(part);
    if (lower == "period") return "Period";
    if (lower == "comma") return "Comma";
    if (lower == "space") return "Space";
    if (lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z')
        return std::string("Key") + static_cast<char>(lower[0] - 'a' + 'A');
    if (lower.size() == 1 && lower[0] >= '0' && lower[0] <= '9') return "Digit" + lower;
    if (lower == ".") return "Period";
    if (lower == ",") return "Comma";
    std::string name(part);
    if (name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

}  // namespace

std::expected<std::string, std::string> normalize_hotkey(std::string_view chord) {
    std::array<bool, ModifierCount> present{};
    std::vector<std::string> keys;
    // The bound is inclusive so the piece after the last '+' is read; empty pieces from "++" or a
    // trailing '+' are skipped, so "Ctrl++" has no key.
    for (size_t start = 0; start <= chord.size();) {
        size_t plus = chord.find('+', start);
        if (plus == std::string_view::npos) plus = chord.size();
        const std::string_view part = support::trim_unicode_white_space(chord.substr(start, plus - start));
        start = plus + 1;
        if (part.empty()) continue;
        // A repeated modifier only sets its flag again, so "Ctrl+Control+A" gives "ctrl+KeyA".
        if (auto modifier = modifier_of(ascii_lower(part)))
            present[*modifier] = true;
        else
            keys.push_back(key_name(part));
    }
    if (keys.empty()) return std::unexpected("hotkey must include one non-modifier key (not only modifiers)");
    if (keys.size() > 1) return std::unexpected("only one non-modifier key is allowed in a global shortcut");

    static constexpr std::array<std::string_view, ModifierCount> spelled{"ctrl", "alt", "shift", "super"};
    std::string form;
    // Example: "shift + Control + ." sets Ctrl and Shift and keeps key "Period", giving
    // "ctrl+shift+Period".
    for (int m = 0; m < ModifierCount; ++m)
        if (present[m]) form.append(spelled[m]).push_back('+');
    return form + keys.front();
}

std::expected<void, std::string> validate_hotkey(std::string_view chord, const platform::ChordParser& parser) {
    auto form = normalize_hotkey(chord);
    if (!form) return std::unexpected(form.error());
    // The parser sees the normalised form, and its error is reported with that form.
    if (auto parsed = parser(*form); !parsed) return std::unexpected("invalid hotkey " + *form + ": " + parsed.error());
    return {};
}

}  // namespace vusk::core
