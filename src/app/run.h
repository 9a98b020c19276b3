#pragma once

#include <optional>
#include <span>

#include "core/app.h"
#include "shell/asset_table.h"
#include "shell/runner.h"

namespace vusk::app {

// Builds the application context on a thread of its own with an 8 MiB stack, then runs the shell
// with the setup routine and the command dispatcher. Returns the process exit code: the shell's
// on a normal end, 101 after a fatal start-up failure (with a line on stderr).
int run(core::App& app, shell::ShellRunner& runner, std::span<const shell::EmbeddedAsset> assets,
        std::optional<shell::Icon> icon);

}  // namespace vusk::app
