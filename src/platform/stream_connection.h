#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace vusk::platform {

// A byte stream to a server: TCP for an http:// URL, TLS over TCP for an https:// one (peer and host
// verified by the system's trust store), through a tunnel where a proxy is to be crossed (each
// implementation says which proxy settings it follows). Non-blocking: a read or write does what it can at once.
// One thread at a time uses a connection; dropping it closes the transport at once, without waiting
// for the peer.
class StreamConnection {
public:
    virtual ~StreamConnection() = default;
    // The bytes now waiting, up to the buffer's size; 0 when none are. An error when the peer has
    // closed the stream ("closed") or it failed.
    virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
    // How many of the bytes were taken; 0 when the stream cannot take any now, and then the next
    // write must begin with the same bytes (the caller keeps what was not taken at the front).
    virtual std::expected<std::size_t, std::string> write(std::span<const char> bytes) = 0;
    // Waits at most `timeout` until the stream can be read (or, with `for_write`, written too).
    virtual void wait(bool for_write, std::chrono::milliseconds timeout) = 0;
};

// Opens stream connections. Safe from any thread.
class StreamConnector {
public:
    virtual ~StreamConnector() = default;
    // Blocks until the connection (with its TLS handshake) is up, `timeout` has run out, or
    // `abandoned` turns true (it is asked every few milliseconds).
    virtual std::expected<std::unique_ptr<StreamConnection>, std::string> connect(
        const std::string& url, std::chrono::milliseconds timeout, const std::function<bool()>& abandoned) = 0;
};

}  // namespace vusk::platform
