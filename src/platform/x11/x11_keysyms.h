#pragma once

#include <optional>
#include <string_view>

namespace vusk::platform::x11 {

// The X keysym of a key by its canonical code name ("KeyA", "Period", "MediaPlay"), as the chord
// parser names keys.
std::optional<unsigned long> keysym_for_key(std::string_view code);

}  // namespace vusk::platform::x11
