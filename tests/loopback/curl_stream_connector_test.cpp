#include "platform/curl/curl_stream_connector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/curl/curl_http_client.h"

// The stream connector against real servers on loopback: TLS front ends that offer HTTP/2 or only
// HTTP/1.1 (trusted through tests/tls/with_test_ca), and an HTTP proxy that tunnels. Each server
// answers "ping" with "pong", so a test sees the stream carry bytes both ways.

using namespace vusk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const char* ca_dir() { return std::getenv("VUSK_TEST_CA_DIR"); }

int listen_on_loopback(uint16_t& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback socket");
    port = ntohs(address.sin_port);
    return listener;
}

int connect_to_loopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Waits for `fd` to be readable; false at the bound or when `stop` turns true.
bool readable(int fd, const std::atomic<bool>& stop, std::chrono::milliseconds bound = 5s) {
    const auto deadline = Clock::now() + bound;
    while (!stop && Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 20) == 1) return true;
    }
    return false;
}

// A server on 127.0.0.1 that takes connections one after another on a thread of its own: plain TCP,
// or TLS offering the ALPN protocols `alpn` (in its order of preference, wire format) with the test
// CA's server certificate. It records what each client offered in ALPN and what was chosen.
class EchoServer {
public:
    explicit EchoServer(std::optional<std::string> alpn = std::nullopt) : m_alpn(std::move(alpn)) {
        m_listener = listen_on_loopback(m_port);
        if (m_alpn) {
            m_ctx = SSL_CTX_new(TLS_server_method());
            const std::string dir = ca_dir() ? ca_dir() : "";
            if (!m_ctx || SSL_CTX_use_certificate_chain_file(m_ctx, (dir + "/server.pem").c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(m_ctx, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("no server certificate");
            SSL_CTX_set_alpn_select_cb(m_ctx, &EchoServer::select_alpn, this);
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~EchoServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
        if (m_ctx) SSL_CTX_free(m_ctx);
    }

    uint16_t port() const { return m_port; }
    int connections() const { return m_connections; }
    // The ALPN list of the last client, as "a,b", and the protocol chosen ("" for none).
    std::string offered() const {
        std::lock_guard lock(m_mutex);
        return m_offered;
    }
    std::string chosen() const {
        std::lock_guard lock(m_mutex);
        return m_chosen;
    }

private:
    static int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                           unsigned int in_length, void* user) {
        auto* self = static_cast<EchoServer*>(user);
        std::string offered;
        for (unsigned int at = 0; at < in_length; at += 1u + in[at])
            offered += (offered.empty() ? "" : ",") + std::string(reinterpret_cast<const char*>(in + at + 1), in[at]);
        unsigned char* chosen = nullptr;
        const auto* ours = reinterpret_cast<const unsigned char*>(self->m_alpn->data());
        // The server's order decides, as front ends do: one that offers h2 takes it when offered.
        const int found = SSL_select_next_proto(&chosen, out_length, ours, static_cast<unsigned>(self->m_alpn->size()),
                                                in, in_length);
        std::lock_guard lock(self->m_mutex);
        self->m_offered = offered;
        if (found != OPENSSL_NPN_NEGOTIATED) return SSL_TLSEXT_ERR_ALERT_FATAL;
        *out = chosen;
        self->m_chosen.assign(reinterpret_cast<const char*>(chosen), *out_length);
        return SSL_TLSEXT_ERR_OK;
    }

    void serve() {
        while (!m_stop) {
            if (!readable(m_listener, m_stop, 100ms)) continue;
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) continue;
            ++m_connections;
            if (m_ctx) {
                SSL* ssl = SSL_new(m_ctx);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) == 1) {
                    std::string got;
                    char buffer[64];
                    while (got.size() < 4 && readable(fd, m_stop)) {
                        const int n = SSL_read(ssl, buffer, sizeof buffer);
                        if (n <= 0) break;
                        got.append(buffer, static_cast<size_t>(n));
                    }
                    if (got == "ping") SSL_write(ssl, "pong", 4);
                    SSL_shutdown(ssl);
                }
                SSL_free(ssl);
            } else {
                std::string got;
                char buffer[64];
                while (got.size() < 4 && readable(fd, m_stop)) {
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    got.append(buffer, static_cast<size_t>(n));
                }
                if (got == "ping") (void)::send(fd, "pong", 4, MSG_NOSIGNAL);
            }
            // The client ends the connection; waiting for it keeps the last bytes from a reset.
            (void)readable(fd, m_stop, 2s);
            ::close(fd);
        }
    }

    std::optional<std::string> m_alpn;
    SSL_CTX* m_ctx = nullptr;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::string m_offered;  // under m_mutex
    std::string m_chosen;   // under m_mutex
    std::thread m_thread;
};

// An HTTP proxy that tunnels: it reads a request head, and for "CONNECT 127.0.0.1:PORT" answers
// 200 and carries bytes both ways to that port. It records every head it read (what came first on
// each connection, cut at 200 bytes).
class TunnelProxy {
public:
    TunnelProxy() {
        m_listener = listen_on_loopback(m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~TunnelProxy() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    uint16_t port() const { return m_port; }
    std::vector<std::string> heads() const {
        std::lock_guard lock(m_mutex);
        return m_heads;
    }

private:
    void serve() {
        while (!m_stop) {
            if (!readable(m_listener, m_stop, 100ms)) continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0) continue;
            std::string head;
            char buffer[16384];
            while (head.find("\r\n\r\n") == head.npos && head.size() < 200 && readable(client, m_stop, 2s)) {
                const ssize_t n = ::recv(client, buffer, 1, 0);
                if (n <= 0) break;
                head.append(buffer, 1);
            }
            {
                std::lock_guard lock(m_mutex);
                m_heads.push_back(head);
            }
            unsigned port = 0;
            if (std::sscanf(head.c_str(), "CONNECT 127.0.0.1:%u HTTP/1.1\r\n", &port) == 1) {
                const int server = connect_to_loopback(static_cast<uint16_t>(port));
                const std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
                if (server >= 0 && ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) > 0)
                    pump(client, server, buffer);
                if (server >= 0) ::close(server);
            }
            ::close(client);
        }
    }
    void pump(int a, int b, char (&buffer)[16384]) {
        while (!m_stop) {
            pollfd entries[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(entries, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!entries[i].revents) continue;
                const ssize_t n = ::recv(entries[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || ::send(entries[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
            }
        }
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heads;  // under m_mutex
    std::thread m_thread;
};

// A TLS server that takes one connection, reads nothing for `pause`, then counts what arrives until
// `expected` bytes have (or a bound has passed).
class SlowReader {
public:
    SlowReader(std::size_t expected, std::chrono::milliseconds pause) {
        m_listener = listen_on_loopback(m_port);
        m_ctx = SSL_CTX_new(TLS_server_method());
        const std::string dir = ca_dir() ? ca_dir() : "";
        if (!m_ctx || SSL_CTX_use_certificate_chain_file(m_ctx, (dir + "/server.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_ctx, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("no server certificate");
        m_thread = std::thread([this, expected, pause] {
            std::atomic<bool> never{false};
            if (!readable(m_listener, never)) return;
            const int fd = ::accept(m_listener, nullptr, nullptr);
            SSL* ssl = SSL_new(m_ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                std::this_thread::sleep_for(pause);
                char buffer[65536];
                while (m_received < expected && readable(fd, never, 10s)) {
                    const int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) break;
                    m_received += static_cast<std::size_t>(n);
                }
            }
            SSL_free(ssl);
            ::close(fd);
        });
    }
    ~SlowReader() {
        if (m_thread.joinable()) m_thread.join();
        ::close(m_listener);
        SSL_CTX_free(m_ctx);
    }
    uint16_t port() const { return m_port; }
    // Waits for the server to finish; what it received.
    std::size_t received() {
        m_thread.join();
        return m_received;
    }

private:
    int m_listener = -1;
    uint16_t m_port = 0;
    SSL_CTX* m_ctx = nullptr;
    std::size_t m_received = 0;  // written by the thread, read after its join
    std::thread m_thread;
};

// Sets the proxy variables of the environment for one test, and takes them all away after it.
class ProxyEnvironment {
public:
    ProxyEnvironment(const std::vector<std::pair<const char*, std::string>>& values) {
        clear();
        for (const auto& [name, value] : values) ::setenv(name, value.c_str(), 1);
    }
    ~ProxyEnvironment() { clear(); }
    static void clear() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
    }
};

// Connects to `url`, sends "ping" and waits for "pong"; what came back, or the error.
std::string ping(const std::string& url) {
    platform::curl::CurlStreamConnector connector;
    auto connection = connector.connect(url, 5s, [] { return false; });
    if (!connection) return "error: " + connection.error();
    auto& stream = **connection;
    std::string out = "ping";
    std::string in;
    const auto deadline = Clock::now() + 5s;
    char buffer[64];
    while (in.size() < 4 && Clock::now() < deadline) {
        if (!out.empty()) {
            auto written = stream.write(out);
            if (!written) return "error: " + written.error();
            out.erase(0, *written);
        }
        auto read = stream.read(buffer);
        if (!read) return "error: " + read.error() + " after \"" + in + "\"";
        in.append(buffer, *read);
        if (*read == 0) stream.wait(!out.empty(), 20ms);
    }
    return in;
}

class StreamConnector : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::curl::CurlHttpClient::create().has_value());
        ProxyEnvironment::clear();
        // The test's servers write to clients that may have gone; that must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
    }
    // The TLS cases need the test CA trusted, which tests/tls/with_test_ca arranges as root.
    bool trusted() {
        if (ca_dir()) return true;
        if (std::getenv("CI")) ADD_FAILURE() << "no test CA under CI (run through tests/tls/with_test_ca as root)";
        return false;
    }
};

TEST_F(StreamConnector, TlsFrontEndsWithAndWithoutHttp2) {
    if (!trusted()) GTEST_SKIP() << "the test CA cannot be trusted here";
    struct Case {
        std::string alpn;  // the front end's, wire format
        std::string chosen;
    };
    for (const Case& c : std::vector<Case>{{std::string("\x02h2\x08http/1.1"), "http/1.1"},
                                           {std::string("\x08http/1.1"), "http/1.1"}}) {
        SCOPED_TRACE(c.alpn.size() > 9 ? "h2 and http/1.1" : "http/1.1 only");
        EchoServer server(c.alpn);
        EXPECT_EQ(ping("https://127.0.0.1:" + std::to_string(server.port()) + "/"), "pong");
        // Offered h2, such a front end takes it and leaves a connection the stream cannot speak on.
        EXPECT_EQ(server.offered(), "http/1.1");
        EXPECT_EQ(server.chosen(), c.chosen);
    }
}

// A server that stops reading for a while fills the socket, and a write takes nothing; the writer
// then goes on as the relay link does, with its unsent bytes moved and more added behind them.
TEST_F(StreamConnector, AServerSlowToReadOverTlsGetsEveryByte) {
    if (!trusted()) GTEST_SKIP() << "the test CA cannot be trusted here";
    constexpr std::size_t CHUNK = 20'000;
    constexpr int CHUNKS = 400;
    SlowReader server(CHUNK * CHUNKS, 1500ms);
    platform::curl::CurlStreamConnector connector;
    auto connection =
        connector.connect("https://127.0.0.1:" + std::to_string(server.port()) + "/", 5s, [] { return false; });
    ASSERT_TRUE(connection.has_value()) << connection.error();
    auto& stream = **connection;
    std::string out;
    std::size_t sent = 0;
    int refused = 0;
    const auto deadline = Clock::now() + 30s;
    for (int i = 0; (i < CHUNKS || !out.empty()) && Clock::now() < deadline;) {
        if (i < CHUNKS) out += std::string(CHUNK, static_cast<char>('a' + i++ % 26));
        while (!out.empty()) {
            auto written = stream.write(out);
            ASSERT_TRUE(written.has_value())
                << written.error() << " after " << sent << " bytes, " << refused << " writes that took nothing";
            if (*written == 0) {
                ++refused;
                break;
            }
            sent += *written;
            out.erase(0, *written);
        }
        stream.wait(true, 5ms);
    }
    EXPECT_EQ(sent, CHUNK * CHUNKS);
    EXPECT_GT(refused, 0) << "the server never held the writer back: the test shows nothing";
    EXPECT_EQ(server.received(), CHUNK * CHUNKS);
}

TEST_F(StreamConnector, ThroughAnHttpProxyAlwaysATunnelUnlessNoProxyNamesTheServer) {
    const bool tls = trusted();
    EchoServer plain;
    std::optional<EchoServer> secure;
    if (tls) secure.emplace(std::string("\x02h2\x08http/1.1"));
    struct Case {
        std::string scheme;
        std::vector<std::pair<const char*, std::string>> environment;  // "PROXY" stands for the proxy's URL
        bool through_proxy;
    };
    const std::vector<Case> cases{
        {"http", {{"http_proxy", "PROXY"}}, true},
        {"http", {{"all_proxy", "PROXY"}}, true},
        {"http", {{"http_proxy", "PROXY"}, {"no_proxy", "127.0.0.1"}}, false},
        {"http", {{"http_proxy", "PROXY"}, {"NO_PROXY", "example.com, 127.0.0.0/8"}}, false},
        // libcurl reads http_proxy only in lower case.
        {"http", {{"HTTP_PROXY", "PROXY"}}, false},
        {"https", {{"https_proxy", "PROXY"}}, true},
        {"https", {{"HTTPS_PROXY", "PROXY"}}, true},
        {"https", {{"https_proxy", "PROXY"}, {"no_proxy", "*"}}, false},
        {"https", {{"http_proxy", "PROXY"}}, false},
    };
    for (const Case& c : cases) {
        if (c.scheme == "https" && !tls) continue;
        TunnelProxy proxy;
        std::vector<std::pair<const char*, std::string>> environment;
        for (const auto& [name, value] : c.environment)
            environment.emplace_back(name,
                                     value == "PROXY" ? "http://127.0.0.1:" + std::to_string(proxy.port()) : value);
        ProxyEnvironment set(environment);
        const uint16_t port = c.scheme == "https" ? secure->port() : plain.port();
        const std::string authority = "127.0.0.1:" + std::to_string(port);
        SCOPED_TRACE(c.scheme + " " + c.environment.front().first + (c.environment.size() > 1 ? " + no_proxy" : ""));
        EXPECT_EQ(ping(c.scheme + "://" + authority + "/"), "pong");
        const auto heads = proxy.heads();
        if (c.through_proxy) {
            ASSERT_EQ(heads.size(), 1u);
            EXPECT_TRUE(heads[0].starts_with("CONNECT " + authority + " HTTP/1.1\r\n")) << heads[0];
        } else {
            EXPECT_TRUE(heads.empty()) << heads[0];
        }
    }
    if (!tls) GTEST_SKIP() << "https:// cases left out: the test CA cannot be trusted here";
}

}  // namespace
