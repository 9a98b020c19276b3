/*
 * Each getter copies its optional under that value's own mutex. Each setter swaps the new value in
 * with std::exchange inside a short lock, so the old string is destroyed after the lock is
 * released.
 */
#include "core/session_state.h"

#include <utility>

namespace vusk::core {

std::optional<std::string> get_access_token(SessionState& state) {
    std::lock_guard lock(state.access_token_mutex);
    return state.ACCESS_TOKEN;
}

void set_access_token(SessionState& state, std::string token) {
    std::optional<std::string> next;
    // An empty token leaves next as none, which clears ACCESS_TOKEN.
    if (!token.empty()) next = std::move(token);
    std::optional<std::string> previous;
    {
        std::lock_guard lock(state.access_token_mutex);
        previous = std::exchange(state.ACCESS_TOKEN, std::move(next));
    }
    // The previous token is released here, outside the lock.
}

std::optional<std::string> get_session_secret(SessionState& state) {
    std::lock_guard lock(state.session_secret_mutex);
    return state.SESSION_SECRET;
}

void set_session_secret(SessionState& state, std::string secret) {
    std::optional<std::string> previous;
    {
        std::lock_guard lock(state.session_secret_mutex);
        // Unlike the token, an empty secret is stored as an empty string.
        previous = std::exchange(state.SESSION_SECRET, std::move(secret));
    }
}

}  // namespace vusk::core
