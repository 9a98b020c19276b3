#pragma once

#include <functional>
#include <thread>

#include "core/relay_links.h"
#include "core/session_state.h"
#include "platform/audio_input.h"
#include "platform/cursor.h"
#include "platform/http_client.h"
#include "platform/keyboard.h"
#include "platform/shortcut_service.h"
#include "platform/stream_connection.h"
#include "shell/shell.h"

namespace vusk::core {

// The application handle: the shell, the platform services and the process-wide session state.
// The real program builds one from the Linux backends and never destroys it: the process ends
// with its threads still running, so the handle outlives every thread that holds a reference to
// it. Tests build one from fakes and keep or join their threads through `start_thread`.
struct App {
    shell::Shell& shell;
    platform::AudioInput& audio;
    platform::KeyboardFactory& keyboards;
    platform::HttpClient& http;
    platform::ShortcutService& shortcuts;
    platform::Cursor& cursor;
    // The realtime relay link's connections; none in tests that do not reach a relay.
    platform::StreamConnector* streams = nullptr;
    SessionState state{};
    // The realtime relay links now running (voice/realtime_relay.h).
    RelayLinks relay_links{};
    // Starts one of the program's own detached threads: the endless background threads (HUD follow
    // thread, wake-word listener) and the session threads. The program never joins them; a test
    // whose App dies before the process ends keeps or joins them here instead. May throw
    // std::system_error when no thread can be started.
    std::function<void(std::function<void()>)> start_thread = [](std::function<void()> body) {
        std::thread(std::move(body)).detach();
    };
};

}  // namespace vusk::core
