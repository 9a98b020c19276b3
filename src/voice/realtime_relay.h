#pragma once

// The realtime relay link of a voice conversation, held on the native side for the HUD page: a
// WebSocket to the backend's relay that carries the page's uplink text frames up and hands the
// relay's frames down to the page as "realtime_link" events, sent to the window of the page that
// opened the link and to no other.
//
// The web view's own WebSocket cannot be trusted with a relay that misbehaves: its network
// process reads a socket's frames in one loop for as long as more are waiting, so a relay that
// sends faster than that loop reads holds the whole network process (every page's requests, the
// page's Close) for as long as it goes on. Here the link has a thread of its own, and it answers
// for the three things a conversation needs whatever the relay does:
// - its end ends the connection: a Close is sent, and the transport is dropped when the relay has
//   not answered it within RELAY_CLOSE_WAIT (at once while the link is still being set up);
// - the downlink is bounded: a relay that sends more than RELAY_AHEAD_S of reply audio ahead of
//   the clock is broken, and its link is ended; a message longer than RELAY_MAX_MESSAGE is
//   passed over unread;
// - a relay that does not complete the handshake within RELAY_OPEN_TIMEOUT fails the link.
//
// Events, each {"link": id, "type": ...}: "open"; "message" with "text" (a text frame) or
// "binary" (base64 of a binary frame); "error" with "message"; "close", always last. A link that
// ends before it opened, asked to or not, sends "error" before "close"; an open link asked to
// close sends nothing more but "close".
//
// Thread safety: the three calls are safe from any thread; each link runs on a thread of its own
// started through `app.start_thread`.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/app.h"

namespace vusk::voice {

inline constexpr std::chrono::milliseconds RELAY_OPEN_TIMEOUT{10'000};
inline constexpr std::chrono::milliseconds RELAY_CLOSE_WAIT{1'000};
// Reply audio is 16-bit PCM at 16,000 Hz: 32,000 bytes a second, a third more as base64 text.
inline constexpr double RELAY_BYTES_PER_S = 32'000 * 1.5;
inline constexpr double RELAY_AHEAD_S = 60;
inline constexpr std::size_t RELAY_MAX_MESSAGE = std::size_t{2} << 20;
// Uplink text waiting for a relay that does not read it; later frames are dropped.
inline constexpr std::size_t RELAY_MAX_UPLINK_QUEUE = std::size_t{1} << 20;

// Opens the link `link` (the page's own name for it) to a ws:// or wss:// URL for the page in the
// window labelled `window`. Answers at once; the link reports through its events, to that window.
// An error text when no link can be started.
std::expected<void, std::string> open_relay_link(core::App& app, std::string link, std::string url, std::string window);

// Sends one text frame on an open link; dropped when the link is not open (yet or any more).
void send_relay_text(core::App& app, std::string_view link, std::string text);

// Ends the link, whatever its state; nothing when there is no such link.
void close_relay_link(core::App& app, std::string_view link);

}  // namespace vusk::voice
