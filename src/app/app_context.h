#pragma once

#include <optional>
#include <span>

#include "shell/app_context.h"

namespace vusk::app {

// The fixed configuration of the program: identity, the two windows, the capability of both pages,
// the deep-link scheme, the web UI files and the default window icon. Reads nothing at run time.
shell::AppContext build_app_context(std::span<const shell::EmbeddedAsset> assets, std::optional<shell::Icon> icon);

}  // namespace vusk::app
