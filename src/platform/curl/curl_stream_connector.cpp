/*
 * Opens a raw byte stream with libcurl and wraps it for the caller. connect sets up an easy handle
 * in connect-only mode with the shared connection options. curl_easy_perform then resolves,
 * connects and completes any proxy tunnel and TLS handshake, checking the abandoned callback
 * through the progress hook as it goes. The socket libcurl ended up with is handed, together with
 * the handle, to CurlStreamConnection, which owns both from then on. Reads and writes go through
 * that same handle and never block: a result of 0 means "try again", and wait polls the socket
 * until then.
 */
#include "platform/curl/curl_stream_connector.h"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>

#include "platform/curl/curl_options.h"

namespace vusk::platform::curl {

namespace {

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

class CurlStreamConnection final : public StreamConnection {
public:
    CurlStreamConnection(EasyHandle handle, curl_socket_t socket) : m_handle(std::move(handle)), m_socket(socket) {}

    // CURLE_AGAIN gives 0, meaning no data yet. A successful read of zero bytes into a non-empty
    // buffer means the peer closed, and is reported as the error "closed".
    std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
        size_t count = 0;
        const CURLcode code = curl_easy_recv(m_handle.get(), buffer.data(), buffer.size(), &count);
        if (code == CURLE_AGAIN) return 0;
        if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
        if (count == 0 && !buffer.empty()) return std::unexpected(std::string("closed"));
        return count;
    }

    // TLS takes a write it could not finish only when it is offered again from the same place, and a
    // caller's buffer moves as it grows: the bytes are written from a copy of the connection's own,
    // which stays as it is until libcurl has taken them.
    std::expected<std::size_t, std::string> write(std::span<const char> bytes) override {
        // A fresh write copies at most MAX_WRITE bytes. While bytes are pending, the next offer
        // must start with those same bytes and may be longer. For example: 40000 bytes are
        // offered, 16384 are copied, and libcurl takes 10000. Then 6384 stay pending, and the
        // caller's next offer, starting from its byte 10000, must begin with them.
        if (m_pending.empty()) {
            m_pending.assign(bytes.data(), std::min(bytes.size(), MAX_WRITE));
        } else if (bytes.size() < m_pending.size() || !std::equal(m_pending.begin(), m_pending.end(), bytes.begin())) {
            return std::unexpected(std::string("a write that took nothing was not offered again"));
        }
        // An empty offer with nothing pending returns 0 without calling libcurl.
        if (m_pending.empty()) return 0;
        size_t count = 0;
        const CURLcode code = curl_easy_send(m_handle.get(), m_pending.data(), m_pending.size(), &count);
        if (code == CURLE_AGAIN) return 0;
        if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
        // Only the bytes libcurl took are dropped, and the same count is reported to the caller.
        m_pending.erase(0, count);
        return count;
    }

    // Always waits for input as well, so a wait for writing also wakes when data arrives. The poll
    // result is ignored: the call just returns on readiness, error or timeout, and the caller then
    // retries.
    void wait(bool for_write, std::chrono::milliseconds timeout) override {
        pollfd entry{m_socket, static_cast<short>(POLLIN | (for_write ? POLLOUT : 0)), 0};
        (void)poll(&entry, 1, static_cast<int>(timeout.count()));
    }

private:
    // One TLS record's worth.
    static constexpr std::size_t MAX_WRITE = 16 * 1024;

    EasyHandle m_handle;
    curl_socket_t m_socket;
    // The bytes of the write libcurl has not taken yet; the caller offers them again first.
    std::string m_pending;
};

// A nonzero return makes libcurl abort the transfer, so once abandoned() returns true,
// curl_easy_perform in connect fails.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

}  // namespace

std::expected<std::unique_ptr<StreamConnection>, std::string> CurlStreamConnector::connect(
    const std::string& url, std::chrono::milliseconds timeout, const std::function<bool()>& abandoned) {
    EasyHandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return std::unexpected(std::string("failed to set up the connection"));
    char detail[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    bool options_ok = apply_connection_options(h, CurlUse::Stream);
    auto set = [&](CURLoption option, auto value) {
        options_ok = options_ok && curl_easy_setopt(h, option, value) == CURLE_OK;
    };
    set(CURLOPT_ERRORBUFFER, detail);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_CONNECT_ONLY, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, &abandoned);
    // Any refused option ends the connect before anything is sent.
    if (!options_ok) return std::unexpected(std::string("failed to set up the connection"));
    // The message prefers libcurl's detail buffer and falls back to the code's generic text.
    if (const CURLcode code = curl_easy_perform(h); code != CURLE_OK)
        return std::unexpected(*detail ? std::string(detail) : std::string(curl_easy_strerror(code)));
    // The socket is kept only so that wait can poll it; the handle itself still does all the
    // reading and writing.
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
        return std::unexpected(std::string("no connection"));
    return std::make_unique<CurlStreamConnection>(std::move(handle), socket);
}

}  // namespace vusk::platform::curl
