#include "voice/recording_session.h"

#include <exception>

#include "core/settings_store.h"
#include "voice/capture.h"
#include "voice/dictation_pipeline.h"
#include "voice/events.h"

namespace vusk::voice {

namespace {

enum class SessionKind { Dictation, Conversation };

std::expected<void, std::string> start_session(core::App& app, std::string_view mode, SessionKind kind) {
    auto& state = app.state;
    if (!state.AUTHENTICATED.load()) return std::unexpected("Not authenticated");

    auto flag = std::make_shared<std::atomic<bool>>(true);
    {
        std::lock_guard lock(state.active_session_mutex);
        if (state.ACTIVE_SESSION) return std::unexpected("recording is already active");
        state.ACTIVE_SESSION = flag;
        // A cancel belongs to the session that was running when it was asked for. It is cleared
        // only once this dictation holds the slot, so a refused start leaves a pending cancel of
        // the running dictation alone, and no cancel meant for an earlier one reaches this one.
        if (kind == SessionKind::Dictation) state.CANCELLED.store(false);
    }

    set_listening(app, Listening::Started, mode);

    std::string why;
    try {
        if (kind == SessionKind::Dictation)
            app.start_thread([&app, flag, mode = std::string(mode)] { run_recording(app, flag, mode); });
        else
            app.start_thread([&app, flag] { run_conversation_capture(app, flag); });
        return {};
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown error";
    }
    // No thread will end this session: end it here, as a failed capture would.
    send_text_event(app, "error", "message", "mic: " + why);
    set_listening(app, Listening::Stopped, mode);
    clear_active_session(app);
    return std::unexpected("cannot start the recording thread: " + why);
}

}  // namespace

std::expected<void, std::string> start_recording(core::App& app, std::string_view mode) {
    return start_session(app, mode, SessionKind::Dictation);
}

std::expected<void, std::string> start_conversation_capture(core::App& app) {
    return start_session(app, "conversation", SessionKind::Conversation);
}

std::expected<void, std::string> hud_start_recording(core::App& app) { return start_recording(app, "hud-click"); }

std::expected<void, std::string> stop_recording(core::App& app) {
    std::lock_guard lock(app.state.active_session_mutex);
    if (!app.state.ACTIVE_SESSION) return std::unexpected("no active recording session");
    // The slot keeps the flag until the session's capture has ended, so a second stop during the
    // tail also succeeds.
    app.state.ACTIVE_SESSION->store(false);
    return {};
}

std::expected<void, std::string> cancel_recording(core::App& app) {
    app.state.CANCELLED.store(true);
    return stop_recording(app);
}

bool toggle_hands_free(core::App& app) {
    bool idle = false;
    {
        std::lock_guard lock(app.state.active_session_mutex);
        idle = !app.state.ACTIVE_SESSION;
    }
    if (idle) return start_recording(app, "hands-free").has_value();
    (void)stop_recording(app);
    return false;
}

void clear_active_session(core::App& app) {
    core::RecordingFlag released;
    {
        std::lock_guard lock(app.state.active_session_mutex);
        released = std::exchange(app.state.ACTIVE_SESSION, nullptr);
    }
}

void set_listening(core::App& app, Listening state, std::string_view mode) {
    if (state == Listening::Started) {
        if (auto hud = app.shell.window("hud")) (void)hud->show();
        send_text_event(app, "listening_started", "mode", mode);
        send_text_event(app, "listening_phase", "phase", "user");
        return;
    }
    (void)app.shell.emit("listening_stopped", "{}");
    const auto settings = core::load_settings_or_default(app);
    auto hud = app.shell.window("hud");
    if (!hud) return;
    // The chord's press gave the HUD the keyboard for the session; whatever follows its end (a
    // transcript typed, an error, nothing at all), what the user types next goes to the window they
    // were in. Before a hide: hiding the focused HUD would leave the focus to the window manager's
    // choice, or with none, to the root window.
    (void)hud->return_focus();
    if (!settings.overlayEnabled) (void)hud->hide();
}

void emit_wake(core::App& app, std::string_view source) { send_text_event(app, "wake", "source", source); }

void run_recording(core::App& app, core::RecordingFlag flag, std::string mode, uint32_t max_secs) {
    auto wav = record_until_stopped(app, flag, max_secs);
    flag.reset();
    if (!wav) {
        send_text_event(app, "error", "message", "mic: " + wav.error());
        set_listening(app, Listening::Stopped, mode);
        clear_active_session(app);
        return;
    }
    set_listening(app, Listening::Stopped, mode);
    clear_active_session(app);
    if (app.state.CANCELLED.load()) return;
    finish_recording(app, std::move(*wav));
}

void run_conversation_capture(core::App& app, core::RecordingFlag flag, uint32_t max_secs) {
    auto streamed = stream_conversation_audio(flag, max_secs, app);
    flag.reset();
    if (!streamed) send_text_event(app, "error", "message", "mic stream: " + streamed.error());
    set_listening(app, Listening::Stopped, "conversation");
    clear_active_session(app);
}

}  // namespace vusk::voice
