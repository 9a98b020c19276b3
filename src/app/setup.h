#pragma once

#include <expected>
#include <string>

#include "core/app.h"
#include "shell/shell.h"

namespace vusk::app {

inline constexpr const char* PRODUCT_NAME = "Zorvane Vusk";

// The shell's setup routine, run once on the main thread after both windows exist.
std::expected<void, std::string> setup_app(core::App& app);

// The tray menu's handler: "show", "hide" and "quit"; any other id does nothing. Main thread.
void handle_tray_menu(core::App& app, const std::string& item_id);

// Window-event handler of window `main`: a close request hides the window instead.
void hide_main_on_close(core::App& app, shell::WindowEvent& event);

}  // namespace vusk::app
