#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/chord_parser.h"

namespace vusk::core {

// Turns a chord in display form ("Ctrl+Shift+Period", "shift + Control + .") into the registration
// form the shortcut service reads ("ctrl+shift+Period"): the modifiers present in the order ctrl,
// alt, shift, super, then the key name. Pure.
std::expected<std::string, std::string> normalize_hotkey(std::string_view chord);

// Checks that a chord normalises and that the shortcut service's parser accepts the result.
// Registers nothing.
std::expected<void, std::string> validate_hotkey(std::string_view chord, const platform::ChordParser& parser);

}  // namespace vusk::core
