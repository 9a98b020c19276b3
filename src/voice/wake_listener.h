#pragma once

// Voice wake: an endless background thread that records short clips, has the backend transcribe
// them and, when a transcript holds the wake phrase, announces a wake and starts a conversation.
// It polls; nothing wakes it early. The only state it keeps between passes is its cool-down.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/app_settings.h"
#include "voice/wav.h"

namespace vusk::voice {

inline constexpr uint32_t WAKE_CLIP_SECS = 2;
// After the phrase was heard, this much signed-in time passes before the next clip.
inline constexpr std::chrono::seconds WAKE_COOLDOWN{12};
inline constexpr std::chrono::milliseconds WAKE_COOLDOWN_STEP{200};
inline constexpr std::chrono::seconds WAKE_SIGNED_OUT_WAIT{2};
inline constexpr std::chrono::seconds WAKE_DISABLED_WAIT{1};
inline constexpr std::chrono::seconds WAKE_ATTEMPT_PAUSE{4};

// Lower-case ASCII letters and digits, words separated by one blank, no blank at either end.
// Pure; safe from any thread.
std::string normalize_wake_text(std::string_view text);

// Whether the normalised transcript contains the normalised phrase, or the phrase with its product
// word in the other form ("zorvane" and "zorvan" stand for each other). A phrase that normalises
// to nothing never matches. Plain substring tests: word boundaries do not count. Pure.
bool match_wake_phrase(std::string_view transcript, std::string_view phrase);

// What the listener waits and records with. The program's are a thread sleep and record_clip on
// the default microphone; tests pass their own so that passes take no real time.
struct WakeListenerHooks {
    std::function<void(std::chrono::nanoseconds)> sleep;
    std::function<std::expected<WavBytes, std::string>(core::App&, uint32_t seconds)> record_clip;
};
WakeListenerHooks default_wake_listener_hooks();

// The listener's thread body, one pass at a time. Use it on one thread only.
class WakeListener {
public:
    explicit WakeListener(core::App& app, WakeListenerHooks hooks = default_wake_listener_hooks());

    // One pass, from the sign-in check to the one sleep that ends it: 2 s signed out, a 200 ms step
    // of the cool-down, 1 s with voice wake off, or the pause of 4 s after an attempt.
    void pass();
    [[noreturn]] void run();

    std::chrono::nanoseconds cooldown() const { return m_cooldown; }

private:
    void attempt(const core::AppSettings& settings);

    core::App& m_app;
    WakeListenerHooks m_hooks;
    std::chrono::nanoseconds m_cooldown{0};
};

[[noreturn]] void run_wake_listener(core::App& app, WakeListenerHooks hooks = default_wake_listener_hooks());

// Starts run_wake_listener on a thread of the application handle; the program never joins it.
// When no thread can be started the program stops with "failed to spawn thread".
void spawn_wake_listener(core::App& app);

}  // namespace vusk::voice
