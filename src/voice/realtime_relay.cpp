/*
 * Runs each relay link on its own thread. open_relay_link parses the URL, registers the link and
 * asks any other links the registry returns to close. It then starts a thread that runs run_link,
 * reports "error" and "close" and forgets the link. run_link connects and sends the WebSocket
 * handshake, then loops: it turns queued uplink text into masked frames, flushes output, reads
 * relay bytes up to a cap per turn, and hands frames down as events. Page calls reach the thread
 * only through the shared Link: the uplink queue under its mutex, and close_asked.
 */
#include "voice/realtime_relay.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "support/base64.h"
#include "support/json_writer.h"
#include "voice/websocket_frames.h"

namespace vusk::voice {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view EVENT = "realtime_link";
constexpr std::size_t MAX_HANDSHAKE_ANSWER = 16 * 1024;
constexpr auto POLL_INTERVAL = 20ms;
// Read at most this much per turn of the loop, so the uplink and a close are seen between reads.
constexpr std::size_t READ_PER_TURN = 256 * 1024;

using Link = core::RelayLink;

// An empty key adds no third field, so "open" and "close" carry only link and type. Emit failures
// are ignored.
void send_event(core::App& app, const Link& link, std::string_view type, std::string_view key = {},
                std::string_view value = {}) {
    support::json::ObjectWriter payload(support::json::Layout::Compact);
    payload.add("link", link.id);
    payload.add("type", type);
    if (!key.empty()) payload.add(key, value);
    // Reply frames are large and many: the other page has no use for them.
    (void)app.shell.emit_to(link.window, EVENT, std::move(payload).finish());
}

// Every client frame gets a fresh four-byte mask, since WebSocket client frames must be masked.
std::array<uint8_t, 4> random_mask() {
    std::array<uint8_t, 4> mask{};
    (void)RAND_bytes(mask.data(), static_cast<int>(mask.size()));
    return mask;
}

// 16 random bytes in base64, 24 characters, for the handshake key that check_handshake_answer
// verifies.
std::string random_key() {
    std::array<uint8_t, 16> key{};
    (void)RAND_bytes(key.data(), static_cast<int>(key.size()));
    return support::base64_encode(key);
}

// Writes as much of `out` as the stream takes now.
std::expected<void, std::string> flush(platform::StreamConnection& stream, std::string& out) {
    // A zero-byte write means the stream takes no more for now; the rest stays in `out` for a
    // later turn.
    while (!out.empty()) {
        auto written = stream.write(out);
        if (!written) return std::unexpected(written.error());
        if (*written == 0) break;
        out.erase(0, *written);
    }
    return {};
}

// The link's life on its own thread: connect, handshake, then frames both ways until the end.
// Returns the error to report, empty when there is none.
std::string run_link(core::App& app, Link& link, const WebSocketTarget& target) {
    const auto started = Clock::now();
    // Handed to connect so that a close or the open timeout stops the attempt. The timeout runs
    // from `started`, so it covers connect and handshake together.
    auto abandoned = [&] { return link.close_asked.load() || Clock::now() - started > RELAY_OPEN_TIMEOUT; };
    if (!app.streams) return "relay: no connections here";
    auto connection = app.streams->connect(target.connect_url, RELAY_OPEN_TIMEOUT, abandoned);
    if (!connection) return link.close_asked ? "closed before the relay answered" : "relay: " + connection.error();
    platform::StreamConnection& stream = **connection;

    const std::string key = random_key();
    std::string out = handshake_request(target, key);
    std::string in;
    size_t head_end = std::string::npos;
    char buffer[16 * 1024];
    while (head_end == std::string::npos) {
        if (link.close_asked) return "closed before the relay answered";
        if (Clock::now() - started > RELAY_OPEN_TIMEOUT) return "relay: no answer to the handshake";
        if (auto flushed = flush(stream, out); !flushed) return "relay: " + flushed.error();
        auto read = stream.read(buffer);
        if (!read) return "relay: " + read.error();
        in.append(buffer, *read);
        head_end = in.find("\r\n\r\n");
        // 16 KiB received without the blank line ending the headers fails the link.
        if (head_end == std::string::npos && in.size() > MAX_HANDSHAKE_ANSWER)
            return "relay: handshake answer too long";
        if (*read == 0 && head_end == std::string::npos) stream.wait(!out.empty(), POLL_INTERVAL);
    }
    // Only the head, up to and including the blank line, is checked; any bytes after it are
    // already frames, fed to take below.
    if (auto accepted = check_handshake_answer(std::string_view(in).substr(0, head_end + 4), key); !accepted)
        return accepted.error();
    // Set before "open" is sent; until then send_relay_text drops text.
    link.open = true;
    send_event(app, link, "open");

    ServerFrameReader reader(RELAY_MAX_MESSAGE);
    const auto opened = Clock::now();
    uint64_t received = 0;
    bool close_sent = false;
    bool peer_closed = false;
    std::optional<Clock::time_point> close_deadline;
    std::string error;
    // Takes the relay's bytes; false once the link must end.
    auto take = [&](std::string_view bytes) {
        received += bytes.size();
        const double seconds = std::chrono::duration<double>(Clock::now() - opened).count();
        // Total bytes against elapsed time: ten seconds after opening, the limit is (60 + 10) ×
        // 48,000 = 3,360,000 bytes.
        if (static_cast<double>(received) > (RELAY_AHEAD_S + seconds) * RELAY_BYTES_PER_S) {
            error = "relay: it sends far more audio than can be played";
            return false;
        }
        auto events = reader.feed(bytes);
        if (!events) {
            error = "relay: " + events.error();
            return false;
        }
        for (auto& event : *events) {
            switch (event.kind) {
                case ServerEvent::Kind::Text:
                    // Once close is asked, nothing but "close" reaches the page.
                    if (!link.close_asked) send_event(app, link, "message", "text", event.payload);
                    break;
                case ServerEvent::Kind::Binary:
                    if (!link.close_asked) {
                        const auto* data = reinterpret_cast<const uint8_t*>(event.payload.data());
                        send_event(app, link, "message", "binary",
                                   support::base64_encode(std::span<const uint8_t>(data, event.payload.size())));
                    }
                    break;
                case ServerEvent::Kind::Ping:
                    if (!close_sent) out += client_frame(Opcode::Pong, event.payload, random_mask());
                    break;
                // The relay's Close is answered once, unless one was already sent, and ends the
                // loop.
                case ServerEvent::Kind::Close:
                    if (!close_sent) out += client_frame(Opcode::Close, {}, random_mask());
                    close_sent = true;
                    peer_closed = true;
                    return false;
                case ServerEvent::Kind::Dropped:
                    break;
            }
        }
        return true;
    };
    bool going = take(std::string_view(in).substr(head_end + 4));
    while (going) {
        {
            std::lock_guard lock(link.mutex);
            // Under the lock, the queue is moved into frames and emptied. Text is dropped once a
            // Close is sent or while `out` holds RELAY_MAX_UPLINK_QUEUE bytes or more.
            for (auto& text : link.uplink)
                if (!close_sent && out.size() < RELAY_MAX_UPLINK_QUEUE)
                    out += client_frame(Opcode::Text, text, random_mask());
            link.uplink.clear();
            link.uplink_bytes = 0;
        }
        // The page's close is sent once, and it starts the wait for the relay's answer.
        if (link.close_asked && !close_sent) {
            // The page's close: no code, no reason.
            out += client_frame(Opcode::Close, {}, random_mask());
            close_sent = true;
            close_deadline = Clock::now() + RELAY_CLOSE_WAIT;
        }
        if (auto flushed = flush(stream, out); !flushed) {
            error = "relay: " + flushed.error();
            break;
        }
        // Past the deadline the link ends whether or not the relay answered.
        if (close_deadline && Clock::now() >= *close_deadline) break;
        size_t read_now = 0;
        // Reads until nothing is waiting, until READ_PER_TURN is reached, or until take asks the
        // link to end.
        while (going && read_now < READ_PER_TURN) {
            auto read = stream.read(buffer);
            if (!read) {
                error =
                    read.error() == "closed" ? "relay: the connection ended without a close" : "relay: " + read.error();
                going = false;
                break;
            }
            if (*read == 0) break;
            read_now += *read;
            going = take(std::string_view(buffer, *read));
        }
        // No wait after a capped turn, since more data is likely waiting.
        if (going && read_now < READ_PER_TURN) stream.wait(!out.empty(), POLL_INTERVAL);
    }
    // The relay's own close is answered before the transport goes.
    if (peer_closed && error.empty()) {
        const auto deadline = Clock::now() + RELAY_CLOSE_WAIT;
        // Gives the answering Close up to RELAY_CLOSE_WAIT to leave before the transport is
        // dropped.
        while (!out.empty() && Clock::now() < deadline) {
            if (!flush(stream, out)) break;
            if (!out.empty()) stream.wait(true, POLL_INTERVAL);
        }
    }
    connection->reset();
    // After opening, a close the page asked for reports no error; before opening, the early
    // returns carry their own text.
    return link.close_asked ? std::string() : error;
}

}  // namespace

std::expected<void, std::string> open_relay_link(core::App& app, std::string id, std::string url, std::string window) {
    auto target = parse_websocket_url(url);
    if (!target) return std::unexpected(target.error());
    auto link = std::make_shared<Link>();
    link->id = std::move(id);
    link->window = std::move(window);
    // One conversation at a time: a link its page has lost (a reload) ends with the next one.
    for (const auto& other : app.relay_links.add(link)) other->close_asked = true;
    // The lambda holds a shared_ptr, so the Link outlives its registry entry. open is cleared
    // before the events, and forget comes last.
    auto body = [&app, link, target = std::move(*target)] {
        const std::string error = run_link(app, *link, target);
        link->open = false;
        if (!error.empty()) send_event(app, *link, "error", "message", error);
        send_event(app, *link, "close");
        app.relay_links.forget(link);
    };
    try {
        app.start_thread(std::move(body));
    } catch (const std::system_error&) {
        // When no thread starts, the link is forgotten without any event; the caller gets the
        // error.
        app.relay_links.forget(link);
        return std::unexpected(std::string("relay: cannot start the link's thread"));
    }
    return {};
}

void send_relay_text(core::App& app, std::string_view id, std::string text) {
    auto link = app.relay_links.find(id);
    if (!link || !link->open || link->close_asked) return;
    std::lock_guard lock(link->mutex);
    // The queue's byte budget: 1,000,000 queued plus 100,000 comes to 1,100,000, which is over
    // 1,048,576, so that text is dropped.
    if (link->uplink_bytes + text.size() > RELAY_MAX_UPLINK_QUEUE) return;
    link->uplink_bytes += text.size();
    link->uplink.push_back(std::move(text));
}

void close_relay_link(core::App& app, std::string_view id) {
    // Only the flag is set; the link's thread sees it on its next turn and sends the Close.
    if (auto link = app.relay_links.find(id)) link->close_asked = true;
}

}  // namespace vusk::voice
