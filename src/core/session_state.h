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
// none is held while emitting, typing, sleeping or doing I/O.
struct SessionState {
    std::atomic<bool> AUTHENTICATED{false};
    std::atomic<bool> CANCELLED{false};

    std::mutex access_token_mutex;
    std::optional<std::string> ACCESS_TOKEN;

    std::mutex session_secret_mutex;
    std::optional<std::string> SESSION_SECRET;

    std::mutex active_session_mutex;
    RecordingFlag ACTIVE_SESSION;
};

}  // namespace vusk::core
