#pragma once

// The client's side of the WebSocket protocol (RFC 6455) that the realtime relay link speaks: the
// opening handshake, the frames it sends, and a reader of the frames the server sends. Pure; safe
// from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vusk::voice {

// A ws:// or wss:// URL taken apart: what to connect to (an http:// or https:// URL of the host and
// port) and what the handshake names.
struct WebSocketTarget {
    std::string connect_url;
    std::string host;         // the Host header: host, and port when the URL gives one
    std::string request_uri;  // path and query, "/" at least
};

// Fails for any other scheme, a URL without a host, or one holding white space or controls.
std::expected<WebSocketTarget, std::string> parse_websocket_url(std::string_view url);

// The opening handshake's request, with the (base64) key it offers.
std::string handshake_request(const WebSocketTarget& target, std::string_view key);

// The Sec-WebSocket-Accept value a server answers the key with.
std::string websocket_accept(std::string_view key);

// Reads the server's handshake answer once its head is complete (ends with an empty line): nothing
// when it is a 101 that accepts `key`, else why not.
std::expected<void, std::string> check_handshake_answer(std::string_view head, std::string_view key);

enum class Opcode : uint8_t { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

// One complete client frame (FIN set, masked with `mask`).
std::string client_frame(Opcode opcode, std::string_view payload, std::array<uint8_t, 4> mask);

// What the reader found in the server's bytes.
struct ServerEvent {
    enum class Kind { Text, Binary, Ping, Close, Dropped } kind;
    // The message (Text, Binary) or the ping's payload.
    std::string payload;
    // For Dropped: how many bytes of the message went unread.
    uint64_t dropped = 0;
};

// Takes the server's bytes as they come and returns what they complete. A message longer than
// `max_message` is not kept: its bytes are passed over as they arrive and it comes out as
// Dropped. A protocol fault (a masked or reserved frame, a control frame that is fragmented or
// long, a continuation without a start, text that is not UTF-8) fails the reader for good.
class ServerFrameReader {
public:
    explicit ServerFrameReader(std::size_t max_message) : m_max_message(max_message) {}

    std::expected<std::vector<ServerEvent>, std::string> feed(std::string_view bytes);

private:
    std::size_t m_max_message;
    std::string m_header;         // the bytes of a frame header not yet complete
    uint64_t m_payload_left = 0;  // of the frame being read
    bool m_in_frame = false;
    bool m_frame_fin = false;
    uint8_t m_control = 0;        // the opcode of the control frame being read, or 0
    std::string m_control_payload;
    bool m_in_message = false;    // a fragmented message has started
    bool m_message_text = false;
    bool m_dropping = false;      // the current message is over the limit
    uint64_t m_dropped = 0;
    std::string m_message;
    std::string m_failed;
};

}  // namespace vusk::voice
