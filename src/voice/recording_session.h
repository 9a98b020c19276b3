#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/app.h"

namespace vusk::voice {

// Starts a recording session in the given mode; refused while another session runs.
std::expected<void, std::string> start_recording(core::App& app, std::string_view mode);

// Stops the running session, if any.
std::expected<void, std::string> stop_recording(core::App& app);

// Starts a hands-free session when none runs, otherwise stops the running one.
void toggle_hands_free(core::App& app);

// Sends the `wake` event with the given source ("hotkey", "voice").
void emit_wake(core::App& app, std::string_view source);

}  // namespace vusk::voice
