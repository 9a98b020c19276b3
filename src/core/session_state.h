#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vusk::core {

// The keep-capturing switch of one recording or conversation session.
using RecordingFlag = std::shared_ptr<std::atomic<bool>>;

// The process-wide values, each behind its own guard. No two guards are ever held together, and
// none but `history_mutex` is held while emitting, typing, sleeping or doing I/O.
struct SessionState {
    std::atomic<bool> AUTHENTICATED{false};
    std::atomic<bool> CANCELLED{false};

    std::mutex access_token_mutex;
    std::optional<std::string> ACCESS_TOKEN;

    std::mutex session_secret_mutex;
    std::optional<std::string> SESSION_SECRET;

    std::mutex active_session_mutex;
    RecordingFlag ACTIVE_SESSION;

    // Serialises history appends with each other and with clears. The one guard that is held
    // across file I/O: an append keeps it from its load to the end of its save.
    std::mutex history_mutex;
};

// The session values the main page hands over after a sign-in. Each function is safe from any
// thread; a lock is held only while the value is replaced or copied.

// A copy of ACCESS_TOKEN; none when no token is set.
std::optional<std::string> get_access_token(SessionState& state);
// An empty token clears ACCESS_TOKEN; any other text (blanks too) is stored as received.
void set_access_token(SessionState& state, std::string token);

// A copy of SESSION_SECRET; none until a secret has been set.
std::optional<std::string> get_session_secret(SessionState& state);
// Stores the secret as received; an empty secret is stored as an empty text, not as none.
void set_session_secret(SessionState& state, std::string secret);

}  // namespace vusk::core
