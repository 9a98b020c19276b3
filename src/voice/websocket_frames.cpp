#include "voice/websocket_frames.h"

#include <openssl/evp.h>

#include <algorithm>

#include "support/base64.h"
#include "support/utf8.h"

namespace vusk::voice {

namespace {

// The fixed string that RFC 6455 appends to the client key before hashing.
constexpr std::string_view WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Case folds only ASCII A to Z; every other byte must match exactly.
bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Trims spaces and tabs only, the white space allowed around header names and values.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// How long the header that `header` begins is, once its first two bytes are in.
size_t header_length(std::string_view header) {
    // The low 7 bits of byte 1 choose the extended length: 126 adds 2 bytes and 127 adds 8, so
    // 0x81 0x7E means a 4-byte header. No mask key is counted because masked server frames are
    // rejected.
    const uint8_t length = static_cast<uint8_t>(header[1]) & 0x7f;
    return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0);
}

}  // namespace

std::expected<WebSocketTarget, std::string> parse_websocket_url(std::string_view url) {
    // Bytes at 0x80 and above pass, so UTF-8 in the URL is allowed.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::unexpected(std::string("invalid relay URL"));
    // Schemes are case-insensitive.
    std::string scheme;
    // substr clamps, so a URL shorter than the prefix simply fails to match.
    if (same_letters(url.substr(0, 5), "ws://")) scheme = "http";
    else if (same_letters(url.substr(0, 6), "wss://")) scheme = "https";
    else return std::unexpected(std::string("the relay URL is not ws:// or wss://"));
    // The prefix test above guarantees "://" is present.
    std::string_view rest = url.substr(url.find("://") + 3);
    const size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == rest.npos ? std::string_view() : rest.substr(end);
    if (const size_t fragment = tail.find('#'); fragment != tail.npos) tail = tail.substr(0, fragment);
    const std::string_view host = authority.substr(authority.rfind('@') == authority.npos ? 0 : authority.rfind('@') + 1);
    if (host.empty() || host.starts_with(':')) return std::unexpected(std::string("the relay URL has no host"));
    WebSocketTarget target;
    target.connect_url = scheme + "://" + std::string(host) + "/";
    target.host = std::string(host);
    // An empty tail becomes "/", and a bare query "?x" becomes "/?x".
    target.request_uri = tail.empty() || tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
    return target;
}

// The key goes in as given, with no Origin or subprotocol header offered.
std::string handshake_request(const WebSocketTarget& target, std::string_view key) {
    std::string request = "GET " + target.request_uri + " HTTP/1.1\r\n";
    request += "Host: " + target.host + "\r\n";
    request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + std::string(key) + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n\r\n";
    return request;
}

std::string websocket_accept(std::string_view key) {
    const std::string joined = std::string(key) + std::string(WEBSOCKET_GUID);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A digest failure yields an empty string.
    if (EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
    return support::base64_encode(std::span<const uint8_t>(digest, length));
}

std::expected<void, std::string> check_handshake_answer(std::string_view head, std::string_view key) {
    const size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    // The error quotes at most 200 characters of the status line.
    if (!status_line.starts_with("HTTP/1.1 101") && !status_line.starts_with("HTTP/1.0 101"))
        return std::unexpected("the relay did not accept the connection: " +
                               support::lossy_utf8_prefix(status_line, 200));
    bool upgrade = false;
    bool connection = false;
    bool accepted = false;
    // Header lines start after the status line; a head without CRLF has none.
    std::string_view lines = line_end == head.npos ? std::string_view() : head.substr(line_end + 2);
    while (!lines.empty()) {
        const size_t next = lines.find("\r\n");
        const std::string_view line = lines.substr(0, next);
        lines = next == lines.npos ? std::string_view() : lines.substr(next + 2);
        const size_t colon = line.find(':');
        // Lines without a colon, such as the closing empty line, are skipped.
        if (colon == line.npos) continue;
        const std::string_view name = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        // If Upgrade or Sec-WebSocket-Accept repeats, the last one decides. Connection stays true
        // once any of its tokens matches.
        if (same_letters(name, "upgrade")) upgrade = same_letters(value, "websocket");
        else if (same_letters(name, "connection")) {
            // A list of tokens, one of which is "upgrade".
            std::string_view tokens = value;
            while (!tokens.empty() && !connection) {
                const size_t comma = tokens.find(',');
                // "keep-alive, Upgrade" fails on the first token and matches on the second.
                connection = same_letters(trim(tokens.substr(0, comma)), "upgrade");
                tokens = comma == tokens.npos ? std::string_view() : tokens.substr(comma + 1);
            }
        } else if (same_letters(name, "sec-websocket-accept")) accepted = value == websocket_accept(key);
    }
    if (!upgrade || !connection || !accepted) return std::unexpected(std::string("the relay's handshake is not valid"));
    return {};
}

// Byte 0 is FIN plus the opcode. Byte 1 always has the mask bit set. The reserve covers the
// largest header: 2 bytes, 8 of length and 4 of mask.
std::string client_frame(Opcode opcode, std::string_view payload, std::array<uint8_t, 4> mask) {
    std::string frame;
    frame.reserve(payload.size() + 14);
    frame.push_back(static_cast<char>(0x80 | static_cast<uint8_t>(opcode)));
    const uint64_t length = payload.size();
    if (length < 126) {
        frame.push_back(static_cast<char>(0x80 | length));
    } else if (length < 65536) {
        // A 300-byte text payload starts 0x81 0xFE 0x01 0x2C; the length is big-endian.
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(length >> 8));
        frame.push_back(static_cast<char>(length));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(length >> shift));
    }
    for (uint8_t byte : mask) frame.push_back(static_cast<char>(byte));
    // The four mask bytes repeat over the payload.
    for (size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i & 3]));
    return frame;
}

std::expected<std::vector<ServerEvent>, std::string> ServerFrameReader::feed(std::string_view bytes) {
    std::vector<ServerEvent> events;
    // Stores the reason so that every later feed returns it without reading.
    auto fail = [this](std::string text) -> std::expected<std::vector<ServerEvent>, std::string> {
        m_failed = std::move(text);
        return std::unexpected(m_failed);
    };
    if (!m_failed.empty()) return std::unexpected(m_failed);
    size_t at = 0;
    while (at < bytes.size() || (m_in_frame && m_payload_left == 0)) {
        if (!m_in_frame) {
            // Bytes are taken one at a time until two are in and then until the full header length
            // is reached.
            while (at < bytes.size() && (m_header.size() < 2 || m_header.size() < header_length(m_header)))
                m_header.push_back(bytes[at++]);
            // A header split across calls waits here for the next feed.
            if (m_header.size() < 2 || m_header.size() < header_length(m_header)) break;
            const auto first = static_cast<uint8_t>(m_header[0]);
            const auto second = static_cast<uint8_t>(m_header[1]);
            const uint8_t opcode = first & 0x0f;
            m_frame_fin = (first & 0x80) != 0;
            if (first & 0x70) return fail("the relay sent a frame with reserved bits");
            if (second & 0x80) return fail("the relay sent a masked frame");
            uint64_t length = second & 0x7f;
            // The extended length is big-endian, 16 or 64 bits.
            if (length == 126) length = (uint64_t{static_cast<uint8_t>(m_header[2])} << 8) | static_cast<uint8_t>(m_header[3]);
            if (length == 127) {
                length = 0;
                for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<uint8_t>(m_header[i]);
            }
            m_header.clear();
            // Opcodes 8 to 15 are control frames: they must be unfragmented and at most 125 bytes.
            // They may arrive between the fragments of a message without disturbing it.
            if (opcode & 0x08) {
                if (!m_frame_fin || length > 125) return fail("the relay sent a malformed control frame");
                if (opcode != 0x8 && opcode != 0x9 && opcode != 0xA) return fail("the relay sent an unknown control frame");
                // A Pong is read in full but produces no event.
                m_control = opcode;
                m_control_payload.clear();
            } else {
                m_control = 0;
                if (opcode == 0x0) {
                    if (!m_in_message) return fail("the relay sent a continuation without a message");
                } else if (opcode == 0x1 || opcode == 0x2) {
                    if (m_in_message) return fail("the relay started a message inside another");
                    m_in_message = true;
                    // The first frame's opcode decides text or binary for the whole message.
                    m_message_text = opcode == 0x1;
                    m_dropping = false;
                    m_dropped = 0;
                    m_message.clear();
                } else {
                    return fail("the relay sent an unknown data frame");
                }
                // The room left is max minus what is kept. With max 1000, 900 kept and a 150-byte
                // frame, 150 > 100, so dropping starts with m_dropped at 900. The swap frees the
                // buffer, and later fragments only add to the count.
                if (!m_dropping && length > m_max_message - std::min<uint64_t>(m_max_message, m_message.size())) {
                    m_dropping = true;
                    m_dropped = m_message.size();
                    std::string().swap(m_message);
                }
            }
            m_payload_left = length;
            m_in_frame = true;
        }
        // Only the bytes at hand are taken; the rest of the payload comes in later calls.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(m_payload_left, bytes.size() - at));
        const std::string_view part = bytes.substr(at, take);
        if (m_control) m_control_payload.append(part);
        else if (m_dropping) m_dropped += take;
        else m_message.append(part);
        at += take;
        m_payload_left -= take;
        if (m_payload_left > 0) break;
        m_in_frame = false;
        if (m_control) {
            if (m_control == 0x8) {
                // Bytes after a Close in this call are not read.
                events.push_back({ServerEvent::Kind::Close, std::move(m_control_payload)});
                // Nothing after a Close counts.
                return events;
            }
            if (m_control == 0x9) events.push_back({ServerEvent::Kind::Ping, std::move(m_control_payload)});
            m_control_payload.clear();
            continue;
        }
        // A non-final data frame waits for its continuation.
        if (!m_frame_fin) continue;
        m_in_message = false;
        if (m_dropping) {
            // The count includes the bytes kept before the limit was crossed.
            events.push_back({ServerEvent::Kind::Dropped, {}, m_dropped});
            continue;
        }
        // UTF-8 is checked only on the whole message, because fragments may split a character.
        if (m_message_text && !support::is_valid_utf8(m_message)) return fail("the relay sent text that is not UTF-8");
        events.push_back({m_message_text ? ServerEvent::Kind::Text : ServerEvent::Kind::Binary, std::move(m_message)});
        m_message.clear();
    }
    return events;
}

}  // namespace vusk::voice
