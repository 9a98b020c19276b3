#include "voice/realtime_relay.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_app.h"
#include "platform/curl/curl_http_client.h"
#include "platform/curl/curl_stream_connector.h"
#include "voice/websocket_frames.h"

using namespace vusk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Computes base64 with OpenSSL. EVP_EncodeBlock writes four characters for each started group of
// three bytes, then a NUL, so the buffer gets one extra byte. The returned length leaves out that
// NUL. For a 20-byte SHA-1 digest, 4 * ((20 + 2) / 3) + 1 = 29 bytes are reserved and 28
// characters are kept.
std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

// Builds the Sec-WebSocket-Accept value: SHA-1 of the key joined with the fixed string the
// WebSocket handshake prescribes, then base64. The client checks this against its own key, so a
// wrong value fails every relay test at the handshake.
std::string accept_for(std::string_view key) {
    const std::string joined = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha1(), nullptr);
    return base64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// An unmasked server frame.
std::string server_frame(uint8_t opcode, std::string_view payload, bool fin = true) {
    // The first byte holds FIN in its top bit and the opcode in its low four bits, so a final text
    // frame starts with 0x81. Server frames are never masked, so the mask bit stays clear.
    std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
    // Uses the shortest length form. Up to 125 fits in the byte itself. Up to 65535 takes 126 plus
    // two big-endian bytes, so 300 gives 126, 0x01, 0x2C. Anything larger takes 127 plus eight
    // big-endian bytes.
    if (payload.size() < 126) {
        frame.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() < 65536) {
        frame.push_back(126);
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size()));
    } else {
        frame.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(uint64_t{payload.size()} >> shift));
    }
    return frame + std::string(payload);
}

struct ClientFrame {
    uint8_t opcode = 0;
    bool masked = false;
    std::string payload;
};

// A relay made by hand on 127.0.0.1: one connection, driven step by step by the test, with its own
// reading of the client's frames.
class RelayPeer {
public:
    // Binds port 0 so the kernel picks a free port, then getsockname reads that port back. A
    // backlog of one is enough because each peer takes a single connection.
    RelayPeer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback socket");
        m_port = ntohs(address.sin_port);
    }
    ~RelayPeer() {
        if (m_socket >= 0) ::close(m_socket);
        ::close(m_listener);
    }

    std::string url(std::string_view path = "/realtime?key=k%2B&token=t") const {
        return "ws://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

    // Returns false when no connection arrives within `timeout`; m_socket then stays -1.
    bool accept(std::chrono::milliseconds timeout = 5s) {
        pollfd entry{m_listener, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return false;
        m_socket = ::accept(m_listener, nullptr, nullptr);
        return m_socket >= 0;
    }

    // The handshake request's head.
    std::string read_head() {
        // Reads one byte at a time so that nothing after the blank line is consumed. After five
        // seconds of silence it returns what it has, which may be empty.
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            auto byte = read_bytes(1, 5s);
            if (!byte) return head;
            head += *byte;
        }
        return head;
    }

    void answer_head(const std::string& head) {
        // 19 is the length of "Sec-WebSocket-Key: ", and the key runs up to the CR LF that ends
        // the line.
        const size_t at = head.find("Sec-WebSocket-Key: ") + 19;
        const std::string key = head.substr(at, head.find("\r\n", at) - at);
        write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
              accept_for(key) + "\r\n\r\n");
    }

    // Writes all of `bytes`, or what the client takes before `timeout`; how much went out.
    size_t write(std::string_view bytes, std::chrono::milliseconds timeout = 5s) {
        // Polls for writability in 20 ms steps so the deadline is checked often. MSG_NOSIGNAL
        // turns a closed client into an error return instead of a SIGPIPE. The flood test treats a
        // short count as a sign that the client stopped reading.
        const auto deadline = Clock::now() + timeout;
        size_t sent = 0;
        while (sent < bytes.size() && Clock::now() < deadline) {
            pollfd entry{m_socket, POLLOUT, 0};
            if (::poll(&entry, 1, 20) != 1) continue;
            const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        return sent;
    }

    std::optional<ClientFrame> read_frame(std::chrono::milliseconds timeout = 5s) {
        // Reads the two-byte head, then the big-endian extended length (2 bytes for 126, 8 for
        // 127), then the mask if its bit is set, then the payload. A timeout or close at any step
        // gives nothing.
        auto head = read_bytes(2, timeout);
        if (!head) return std::nullopt;
        ClientFrame frame;
        frame.opcode = static_cast<uint8_t>((*head)[0]) & 0x0f;
        frame.masked = (static_cast<uint8_t>((*head)[1]) & 0x80) != 0;
        uint64_t length = static_cast<uint8_t>((*head)[1]) & 0x7f;
        if (length >= 126) {
            auto extended = read_bytes(length == 126 ? 2 : 8, timeout);
            if (!extended) return std::nullopt;
            length = 0;
            for (char c : *extended) length = (length << 8) | static_cast<uint8_t>(c);
        }
        // The all-zero default mask leaves an unmasked payload unchanged, so one XOR loop serves
        // both cases; i & 3 cycles through the four mask bytes.
        std::string mask(4, '\0');
        if (frame.masked) {
            auto read = read_bytes(4, timeout);
            if (!read) return std::nullopt;
            mask = *read;
        }
        auto payload = read_bytes(static_cast<size_t>(length), timeout);
        if (!payload) return std::nullopt;
        for (size_t i = 0; i < payload->size(); ++i) (*payload)[i] = static_cast<char>((*payload)[i] ^ mask[i & 3]);
        frame.payload = std::move(*payload);
        return frame;
    }

    // How long until the client ends the connection (reads return 0 or fail), reading and dropping
    // what it still sends; nothing when it has not within `timeout`.
    std::optional<std::chrono::milliseconds> time_to_end(std::chrono::milliseconds timeout) {
        // A recv of 0 (orderly close) and a failed recv both count as the end. Data that still
        // arrives is dropped, so the client never blocks on a full buffer.
        const auto start = Clock::now();
        char buffer[4096];
        while (Clock::now() - start < timeout) {
            pollfd entry{m_socket, POLLIN, 0};
            if (::poll(&entry, 1, 20) != 1) continue;
            if (::recv(m_socket, buffer, sizeof buffer, 0) <= 0)
                return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        }
        return std::nullopt;
    }

private:
    // Each recv asks only for the bytes still missing, so reading one frame never takes the start
    // of the next. Returns nothing on timeout, close or error, even if some bytes already arrived.
    std::optional<std::string> read_bytes(size_t count, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        std::string out;
        while (out.size() < count) {
            if (Clock::now() >= deadline) return std::nullopt;
            pollfd entry{m_socket, POLLIN, 0};
            if (::poll(&entry, 1, 20) != 1) continue;
            char buffer[65536];
            const ssize_t n = ::recv(m_socket, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) return std::nullopt;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    int m_listener = -1;
    int m_socket = -1;
    uint16_t m_port = 0;
};

class RealtimeRelay : public ::testing::Test {
protected:
    // Stores the app's threads instead of detaching them. A link thread that never ends would
    // therefore hang at TearDown's join rather than outlive the fixture.
    void SetUp() override {
        ASSERT_TRUE(platform::curl::CurlHttpClient::create().has_value());
        f.app.streams = &streams;
        f.app.start_thread = [this](std::function<void()> body) { threads.emplace_back(std::move(body)); };
    }
    void TearDown() override {
        for (auto& thread : threads) thread.join();
    }

    // The payloads of the link events so far; each went to the opener's window alone.
    std::vector<std::string> link_events() const {
        std::vector<std::string> out;
        for (const auto& event : f.shell.events()) {
            if (event.name != "realtime_link") continue;
            // The target must be the window given to open_relay_link, which is "hud" in every test
            // here.
            EXPECT_EQ(event.target, "hud") << event.payload_json;
            out.push_back(event.payload_json);
        }
        return out;
    }
    bool wait_events(size_t count, std::chrono::milliseconds timeout = 10s) {
        return f.shell.wait_for_event("realtime_link", count, timeout);
    }
    // Waits for the link's last event, "close"; the events then, each cut to its first 120 bytes.
    std::vector<std::string> events_at_close(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto events = link_events();
            // Polls every 10 ms until the last event is a close. Cutting each event to 120 bytes
            // keeps failure output short and lets the flood test match an error by its start.
            // Returns an empty vector if no close comes in time.
            if (!events.empty() && events.back().find(R"("type":"close")") != std::string::npos) {
                for (auto& event : events) event.resize(std::min<size_t>(event.size(), 120));
                return events;
            }
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }
    // Opens link "1" and completes the handshake; returns the request's head.
    std::string open(RelayPeer& peer) {
        EXPECT_TRUE(voice::open_relay_link(f.app, "1", peer.url(), "hud").has_value());
        EXPECT_TRUE(peer.accept());
        std::string head = peer.read_head();
        peer.answer_head(head);
        // The "open" event comes only once the client has accepted the 101 answer.
        EXPECT_TRUE(wait_events(1));
        return head;
    }

    fakes::FakeApp f;
    platform::curl::CurlStreamConnector streams;
    std::vector<std::thread> threads;
};

TEST(WebSocketFrames, HandshakeAndUrls) {
    // The accept value computed for a fixed key must equal the known answer for that key.
    EXPECT_EQ(voice::websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    struct Case {
        std::string url, connect, host, target;
    };
    // The connection URL maps ws to http and wss to https, and the scheme matches in any case. A
    // missing path becomes "/". The query is kept, a fragment is dropped and a doubled slash is
    // kept. URLs with another scheme, an empty host, a space or CR LF are rejected.
    for (const Case& c : std::vector<Case>{
             {"ws://127.0.0.1:4000/realtime?key=a%2B&token=b", "http://127.0.0.1:4000/", "127.0.0.1:4000", "/realtime?key=a%2B&token=b"},
             {"wss://relay.example.com//realtime?key=x", "https://relay.example.com/", "relay.example.com", "//realtime?key=x"},
             {"ws://host?k=1", "http://host/", "host", "/?k=1"},
             {"WSS://Host:8443/r#frag", "https://Host:8443/", "Host:8443", "/r"},
         }) {
        auto target = voice::parse_websocket_url(c.url);
        ASSERT_TRUE(target.has_value()) << c.url;
        EXPECT_EQ(target->connect_url, c.connect);
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->request_uri, c.target);
    }
    for (const char* bad : {"http://host/realtime", "ws:///realtime", "ws://host/a b", "ws://host/\r\nX: y"})
        EXPECT_FALSE(voice::parse_websocket_url(bad).has_value()) << bad;
}

// Feeding the bytes 7 at a time splits heads, lengths and payloads, so the reader must keep state
// between calls. With a limit of 1000, the 300-byte binary passes. "he" and "llo" join into
// "hello", and the ping sent between them comes out first. The 70000-byte message becomes Dropped
// with its size, and "after" still arrives.
TEST(WebSocketFrames, ServerFramesInPiecesFragmentsAndFaults) {
    voice::ServerFrameReader reader(1000);
    const std::string bytes = server_frame(0x2, std::string(300, 'a')) + server_frame(0x1, "he", false) +
                              server_frame(0x9, "p") + server_frame(0x0, "llo") + server_frame(0x2, std::string(70000, 'b')) +
                              server_frame(0x1, "after");
    std::vector<voice::ServerEvent> events;
    for (size_t at = 0; at < bytes.size(); at += 7) {
        auto fed = reader.feed(std::string_view(bytes).substr(at, 7));
        ASSERT_TRUE(fed.has_value()) << fed.error();
        for (auto& event : *fed) events.push_back(std::move(event));
    }
    using Kind = voice::ServerEvent::Kind;
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, Kind::Binary);
    EXPECT_EQ(events[0].payload, std::string(300, 'a'));
    EXPECT_EQ(events[1].kind, Kind::Ping);
    EXPECT_EQ(events[2].kind, Kind::Text);
    EXPECT_EQ(events[2].payload, "hello");
    EXPECT_EQ(events[3].kind, Kind::Dropped);
    EXPECT_EQ(events[3].dropped, 70000u);
    EXPECT_EQ(events[4].payload, "after");

    // Each input is something a server must not send, such as text that is not UTF-8, a
    // continuation with nothing before it, a fragmented ping or an unknown opcode. After one, the
    // reader stays failed.
    for (const std::string& bad : {server_frame(0x1, "\xff"), std::string("\x82\x81\x00\x00\x00\x00\x00", 7),
                                   server_frame(0x0, "x"), server_frame(0x9, "p", false), server_frame(0x3, "x")}) {
        voice::ServerFrameReader faulty(1000);
        EXPECT_FALSE(faulty.feed(bad).has_value());
        EXPECT_FALSE(faulty.feed(server_frame(0x1, "ok")).has_value()) << "failed for good";
    }
}

TEST_F(RealtimeRelay, CarriesBothWaysAndItsCloseEndsTheConnectionWhenTheRelayIgnoresIt) {
    RelayPeer peer;
    const std::string head = open(peer);
    EXPECT_TRUE(head.starts_with("GET /realtime?key=k%2B&token=t HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("Upgrade: websocket\r\n"), std::string::npos);
    EXPECT_EQ(link_events(), std::vector<std::string>{R"({"link":"1","type":"open"})"});

    // The three lengths fall on both sides of the 125-byte limit. The text for the unknown link
    // "other" must go nowhere, so the next three frames read are exactly these.
    const std::string chunk(20000, 'Q');
    for (const std::string& text : {std::string("short"), std::string(200, 'm'), chunk})
        voice::send_relay_text(f.app, "1", text);
    voice::send_relay_text(f.app, "other", "never");
    for (const std::string& text : {std::string("short"), std::string(200, 'm'), chunk}) {
        auto frame = peer.read_frame();
        ASSERT_TRUE(frame.has_value());
        EXPECT_TRUE(frame->masked);
        EXPECT_EQ(frame->opcode, 0x1);
        EXPECT_EQ(frame->payload, text);
    }
    // The two messages become events 2 and 3; binary arrives as base64 and text as an escaped
    // string. The ping makes no event and is answered with a pong that carries the same payload.
    peer.write(server_frame(0x2, std::string("\x01\x00\xff\x7f", 4)) + server_frame(0x1, R"({"audio":"AAA="})") +
               server_frame(0x9, "hi"));
    ASSERT_TRUE(wait_events(3));
    auto pong = peer.read_frame();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->opcode, 0xA);
    EXPECT_EQ(pong->payload, "hi");
    auto events = link_events();
    EXPECT_EQ(events[1], R"({"link":"1","type":"message","binary":"AQD/fw=="})");
    EXPECT_EQ(events[2], R"({"link":"1","type":"message","text":"{\"audio\":\"AAA=\"}"})");

    // The relay never answers the close and goes on sending.
    const auto asked = Clock::now();
    // The client sends an empty close. The peer never answers it and keeps sending, so the client
    // must end the connection itself within RELAY_CLOSE_WAIT plus a second. The late text makes no
    // fifth event.
    voice::close_relay_link(f.app, "1");
    auto close = peer.read_frame();
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->opcode, 0x8);
    EXPECT_EQ(close->payload, "");
    peer.write(server_frame(0x1, "late"));
    ASSERT_TRUE(peer.time_to_end(5s).has_value()) << "the connection stays open";
    EXPECT_LT(Clock::now() - asked, voice::RELAY_CLOSE_WAIT + 1s);
    events = events_at_close();
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back(), R"({"link":"1","type":"close"})");
}

TEST_F(RealtimeRelay, AFloodEndsTheLinkWithAnErrorAndTheConnection) {
    RelayPeer peer;
    open(peer);
    // Each frame is 32000 bytes and each burst holds eight, 256000 bytes. Writing stops when a
    // burst is not taken whole within 200 ms, or after ten seconds.
    const std::string second = server_frame(0x2, std::string(32000, '\x10'));
    std::string burst;
    for (int i = 0; i < 8; ++i) burst += second;
    const auto start = Clock::now();
    size_t sent = 0;
    while (Clock::now() - start < 10s) {
        const size_t n = peer.write(burst, 200ms);
        sent += n;
        if (n < burst.size()) break;
    }
    ASSERT_TRUE(peer.time_to_end(5s).has_value());
    // The link must stop reading well under 64 MiB and report an error just before its close.
    EXPECT_LT(sent, size_t{64} << 20) << "the link read on long after its bound";
    const auto events = events_at_close();
    ASSERT_GE(events.size(), 3u);
    EXPECT_NE(events[events.size() - 2].find(R"("type":"error","message":"relay: it sends far more audio)"), std::string::npos)
        << events[events.size() - 2];
    EXPECT_EQ(events.back(), R"({"link":"1","type":"close"})");
}

TEST_F(RealtimeRelay, AnOversizedMessageIsPassedOverAndTheNextDelivered) {
    RelayPeer peer;
    open(peer);
    // The message is one byte over RELAY_MAX_MESSAGE, so it is skipped without an event, and
    // "next" becomes event 2.
    peer.write(server_frame(0x2, std::string(voice::RELAY_MAX_MESSAGE + 1, 'x')) + server_frame(0x1, "next"));
    ASSERT_TRUE(wait_events(2));
    EXPECT_EQ(link_events()[1], R"({"link":"1","type":"message","text":"next"})");
    voice::close_relay_link(f.app, "1");
}

TEST_F(RealtimeRelay, TheRelaysOwnCloseIsAnsweredAndEndsTheLink) {
    RelayPeer peer;
    open(peer);
    // A close frame from the relay carrying a two-byte status code. The client answers with its
    // own close and ends the connection, and no error event appears.
    peer.write(server_frame(0x8, std::string("\x03\xe8", 2)));
    auto answer = peer.read_frame();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->opcode, 0x8);
    ASSERT_TRUE(peer.time_to_end(5s).has_value());
    EXPECT_EQ(events_at_close(), (std::vector<std::string>{R"({"link":"1","type":"open"})", R"({"link":"1","type":"close"})"}));
}

TEST_F(RealtimeRelay, ARelayThatSaysNothingEndsAtTheCloseOrItsTimeLimit) {
    {
        RelayPeer peer;
        ASSERT_TRUE(voice::open_relay_link(f.app, "1", peer.url(), "hud").has_value());
        ASSERT_TRUE(peer.accept());
        // The handshake is read but never answered. Closing the link still ends the connection
        // within two seconds, with an error event before the close.
        EXPECT_FALSE(peer.read_head().empty());
        voice::close_relay_link(f.app, "1");
        ASSERT_TRUE(peer.time_to_end(2s).has_value());
        auto events = events_at_close();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_NE(events[0].find(R"("type":"error")"), std::string::npos);
        EXPECT_EQ(events[1], R"({"link":"1","type":"close"})");
    }
    // Link 2 starts from an empty event list. Left unanswered, it must end on its own at about
    // RELAY_OPEN_TIMEOUT, with an error that names the handshake.
    f.shell.clear_events();
    RelayPeer peer;
    ASSERT_TRUE(voice::open_relay_link(f.app, "2", peer.url(), "hud").has_value());
    ASSERT_TRUE(peer.accept());
    const auto ended = peer.time_to_end(voice::RELAY_OPEN_TIMEOUT + 5s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_GE(*ended, voice::RELAY_OPEN_TIMEOUT - 1s);
    const auto events = events_at_close();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find("no answer to the handshake"), std::string::npos) << events[0];
}

TEST_F(RealtimeRelay, ALinkThatCannotStartSaysSo) {
    // A URL that is not ws or wss fails at once and starts nothing, so both events that follow
    // belong to link 2, whose refused connection is reported.
    EXPECT_FALSE(voice::open_relay_link(f.app, "1", "https://host/realtime", "hud").has_value());
    // Nobody listens on port 1 here: the connection is refused.
    ASSERT_TRUE(voice::open_relay_link(f.app, "2", "ws://127.0.0.1:1/realtime", "hud").has_value());
    auto events = events_at_close();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find(R"({"link":"2","type":"error","message":"relay: )"), std::string::npos) << events[0];
    EXPECT_EQ(events[1], R"({"link":"2","type":"close"})");
}

}  // namespace
