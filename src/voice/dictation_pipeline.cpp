/*
 * Turns a finished dictation WAV into delivered text. The recording is transcribed with the stored
 * settings and access token. A blank transcript ends the work silently. Otherwise the text may be
 * typed into the focused application after the HUD is hidden, is added to the history, and is
 * announced as `transcript_final`. Finally the HUD visibility is updated from freshly loaded
 * settings.
 */
#include "voice/dictation_pipeline.h"

#include <thread>

#include "core/hud_placement.h"
#include "core/session_state.h"
#include "core/settings_store.h"
#include "support/time_text.h"
#include "support/utf8.h"
#include "voice/events.h"
#include "voice/history_store.h"
#include "voice/transcription_client.h"
#include "voice/wav.h"

namespace vusk::voice {

uint64_t count_words(std::string_view text) {
    uint64_t words = 0;
    bool in_word = false;
    // next_code_point always moves `at` forward by at least one byte, so the loop ends. A
    // malformed byte reads as U+FFFD, which is not white space, so it counts as part of a word.
    // For example, "a  b" plus U+00A0 plus "c" gives 3 words, since U+00A0 is white space.
    for (size_t at = 0; at < text.size();) {
        const bool white = support::is_unicode_white_space(support::next_code_point(text, at));
        if (!white && !in_word) ++words;
        in_word = !white;
    }
    return words;
}

HistoryEntry make_history_entry(std::string text, double duration_secs) {
    HistoryEntry entry;
    entry.id = support::unix_millis_text(std::chrono::system_clock::now());
    entry.wordCount = count_words(text);
    entry.text = std::move(text);
    entry.createdAt = support::rfc3339_utc(std::chrono::system_clock::now());
    entry.durationSecs = duration_secs;
    return entry;
}

std::expected<void, std::string> inject_text(core::App& app, std::string_view text) {
    // Empty text returns before any keyboard simulator is created.
    if (text.empty()) return {};
    auto keyboard = app.keyboards.create();
    if (!keyboard) return std::unexpected("keyboard init: " + keyboard.error());
    auto typed = (*keyboard)->type_text(text);
    // The simulator is released before the typing result is checked, so it goes away on both
    // success and failure.
    keyboard->reset();
    if (!typed) return std::unexpected("keyboard inject: " + typed.error());
    return {};
}

void finish_recording(core::App& app, std::vector<uint8_t> wav) {
    const auto settings = core::load_settings_or_default(app);
    const double duration_secs = wav_duration_secs(wav);
    const std::string token = core::get_access_token(app.state).value_or("");

    auto transcript = transcribe_wav(app.http, settings.apiBaseUrl, wav, token);
    // The audio is released once the transcript is in hand, before typing and history writes.
    wav.clear();
    wav.shrink_to_fit();
    if (!transcript) {
        send_text_event(app, "error", "message", transcript.error());
        return;
    }
    if (support::is_blank(*transcript)) return;

    if (settings.autoApply) {
        if (auto hud = app.shell.window("hud")) {
            (void)hud->hide();
            std::this_thread::sleep_for(HUD_HIDE_PAUSE);
        }
        (void)inject_text(app, *transcript);
    }

    (void)append_history_entry(app, make_history_entry(*transcript, duration_secs));
    send_text_event(app, "transcript_final", "text", *transcript);
    // Settings are loaded again here rather than reused, so the HUD follows any change made during
    // the transcription.
    core::update_hud_visibility(app, core::load_settings_or_default(app));
}

}  // namespace vusk::voice
