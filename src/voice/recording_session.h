#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/app.h"
#include "voice/capture.h"

namespace vusk::voice {

// At most one session records at a time; its RecordingFlag sits in ACTIVE_SESSION until its
// capture has ended. Every function here is safe from any thread and returns without waiting for
// audio or the network: each session runs on a detached thread of its own.

// Starts a dictation with the given mode. Errors: "Not authenticated", "recording is already active".
std::expected<void, std::string> start_recording(core::App& app, std::string_view mode);

// Starts a conversation (mode "conversation"); errors as start_recording. It does not touch CANCELLED.
std::expected<void, std::string> start_conversation_capture(core::App& app);

// start_recording with mode "hud-click".
std::expected<void, std::string> hud_start_recording(core::App& app);

// Asks the running session to stop. Error: "no active recording session".
std::expected<void, std::string> stop_recording(core::App& app);

// Sets CANCELLED, then stop_recording: the running dictation ends without a transcript.
std::expected<void, std::string> cancel_recording(core::App& app);

// Starts a "hands-free" dictation when no session runs, else stops the running one; errors dropped.
// Answers whether it started a session.
bool toggle_hands_free(core::App& app);

// Empties ACTIVE_SESSION.
void clear_active_session(core::App& app);

// The start or end announcement of a session: HUD and events. Never fails.
enum class Listening { Started, Stopped };
void set_listening(core::App& app, Listening state, std::string_view mode);

// Sends `wake` {"source": source}. Never fails.
void emit_wake(core::App& app, std::string_view source);

// Bodies of the session threads; `max_secs` is MAX_CAPTURE_SECS in the program.
void run_recording(core::App& app, core::RecordingFlag flag, std::string mode, uint32_t max_secs = MAX_CAPTURE_SECS);
void run_conversation_capture(core::App& app, core::RecordingFlag flag, uint32_t max_secs = MAX_CAPTURE_SECS);

}  // namespace vusk::voice
