#include "voice/wake_listener.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include "core/session_state.h"
#include "core/settings_store.h"
#include "support/unicode_case.h"
#include "voice/capture.h"
#include "voice/recording_session.h"
#include "voice/transcription_client.h"

namespace vusk::voice {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_kept_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    for (size_t at = 0;;) {
        const size_t found = text.find(from, at);
        if (found == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, found - at)).append(to);
        at = found + from.size();
    }
}

constexpr std::string_view LONG_PRODUCT_WORD = "zorvane";
constexpr std::string_view SHORT_PRODUCT_WORD = "zorvan";

}  // namespace

std::string normalize_wake_text(std::string_view text) {
    // Lower-case first: a character may turn into several, some of them kept ("İ" gives "i").
    const std::string lower = support::lowercase_unicode(text);
    std::string out;
    bool pending_blank = false;
    for (char c : lower) {
        if (is_ascii_space(c)) {
            pending_blank = !out.empty();
        } else if (is_kept_word_char(c)) {
            if (pending_blank) out.push_back(' ');
            pending_blank = false;
            out.push_back(c);
        }
        // Everything else is dropped without leaving a gap, so "Hey-Zorvane" reads "heyzorvane".
    }
    return out;
}

bool match_wake_phrase(std::string_view transcript, std::string_view phrase) {
    const std::string t = normalize_wake_text(transcript);
    const std::string p = normalize_wake_text(phrase);
    if (p.empty()) return false;
    if (t.find(p) != std::string::npos) return true;
    std::string alt;
    if (p.find(LONG_PRODUCT_WORD) != std::string::npos)
        alt = replace_all(p, LONG_PRODUCT_WORD, SHORT_PRODUCT_WORD);
    else if (p.find(SHORT_PRODUCT_WORD) != std::string::npos)
        alt = replace_all(p, SHORT_PRODUCT_WORD, LONG_PRODUCT_WORD);
    else
        return false;
    return t.find(alt) != std::string::npos;
}

WakeListenerHooks default_wake_listener_hooks() {
    return {
        [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
        [](core::App& app, uint32_t seconds) { return record_clip(app, seconds); },
    };
}

WakeListener::WakeListener(core::App& app, WakeListenerHooks hooks) : m_app(app), m_hooks(std::move(hooks)) {}

void WakeListener::pass() {
    // Signed out, the cool-down waits where it is: it runs down only while someone is signed in.
    if (!m_app.state.AUTHENTICATED.load()) {
        m_hooks.sleep(WAKE_SIGNED_OUT_WAIT);
        return;
    }
    if (m_cooldown > std::chrono::nanoseconds::zero()) {
        m_hooks.sleep(WAKE_COOLDOWN_STEP);
        m_cooldown =
            std::max(m_cooldown - std::chrono::nanoseconds(WAKE_COOLDOWN_STEP), std::chrono::nanoseconds::zero());
        return;
    }
    const core::AppSettings settings = core::load_settings_or_default(m_app);
    if (!settings.voiceWakeEnabled) {
        m_hooks.sleep(WAKE_DISABLED_WAIT);
        return;
    }
    // Whatever goes wrong in an attempt costs only that attempt; this thread must never end.
    try {
        attempt(settings);
    } catch (const std::exception&) {
    }
    m_hooks.sleep(WAKE_ATTEMPT_PAUSE);
}

void WakeListener::attempt(const core::AppSettings& settings) {
    const std::string phrase = settings.wakePhrase;
    const std::string api_base_url = settings.apiBaseUrl;

    auto wav = m_hooks.record_clip(m_app, WAKE_CLIP_SECS);
    if (!wav) return;

    const std::string token = core::get_access_token(m_app.state).value_or("");
    const auto transcript = transcribe_wav(m_app.http, api_base_url, *wav, token);
    if (!transcript || !match_wake_phrase(*transcript, phrase)) return;

    emit_wake(m_app, "voice");
    // Refused while signed out or while another session runs; the wake stands either way.
    (void)start_conversation_capture(m_app);
    m_cooldown = WAKE_COOLDOWN;
}

void WakeListener::run() {
    while (true) pass();
}

void run_wake_listener(core::App& app, WakeListenerHooks hooks) { WakeListener(app, std::move(hooks)).run(); }

void spawn_wake_listener(core::App& app) {
    try {
        app.start_thread([&app] { run_wake_listener(app); });
    } catch (const std::system_error& e) {
        std::cerr << (std::string("failed to spawn thread: ") + e.what() + "\n") << std::flush;
        // Other threads may be running already, so skip the static destructors.
        std::_Exit(101);
    }
}

}  // namespace vusk::voice
