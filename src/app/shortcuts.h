#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/app.h"
#include "platform/shortcut_service.h"

namespace vusk::app {

// (Re)registers the wake, push-to-talk and hands-free chords from the stored settings: everything
// registered before is removed first. A row that fails does not stop the others. The errors of all
// rows are joined with "; ". Must not run inside a shortcut handler.
std::expected<void, std::string> register_shortcuts(core::App& app);

// The handler bound to every registered chord, with the shortcut id of its row ("wake-hotkey",
// "push-to-talk", "hands-free"). Runs on the service's threads while it holds its table lock, so it
// returns quickly and never registers anything. Ignores every failure.
void handle_shortcut(std::string_view shortcut_id, core::App& app, platform::ShortcutState state);

}  // namespace vusk::app
