#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "voice/history_entry.h"

namespace vusk::voice {

// The pause between hiding the HUD and typing, so the focus is back in the user's application.
inline constexpr std::chrono::milliseconds HUD_HIDE_PAUSE{150};

// Turns one finished dictation into text: transcribes it, types it when autoApply is on, stores
// it in the history and announces it with `transcript_final`. Runs on the recording thread; every
// failure becomes the `error` event or is dropped.
void finish_recording(core::App& app, std::vector<uint8_t> wav);

// Types the text into the focused application through a fresh keyboard simulator.
// Errors: "keyboard init: {error}", "keyboard inject: {error}".
std::expected<void, std::string> inject_text(core::App& app, std::string_view text);

// Words of a text: maximal runs of characters without the Unicode White_Space property.
uint64_t count_words(std::string_view text);

// The history entry of a transcript, with the clock read twice (id, then createdAt).
HistoryEntry make_history_entry(std::string text, double duration_secs);

}  // namespace vusk::voice
