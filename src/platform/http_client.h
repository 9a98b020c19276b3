#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vusk::platform {

// One POST request. Every request gets a client of its own: nothing (connection, TLS session) is
// kept from one request to the next.
struct HttpRequest {
    std::string url;
    // Sent exactly as given, in this order: names and values are not trimmed or folded.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole request, from connecting to the last byte of the answer.
    std::chrono::milliseconds timeout{120'000};
    // How much of an answer's body is read, so that no peer can fill the memory. A success answer
    // (2xx) with a longer body fails with a body error; of any other answer only the first
    // `max_error_body` bytes are kept, and the rest is not read.
    std::size_t max_body = std::size_t{16} << 20;
    std::size_t max_error_body = std::size_t{64} << 10;
};

struct HttpResponse {
    long status = 0;
    // The body, or why it could not be read in full once the answer's head had arrived (the
    // connection broke off, the time limit ran out).
    std::expected<std::string, std::string> body;
};

enum class HttpErrorKind {
    // No client could be set up for the request.
    setup,
    // The request could not be sent or no answer head arrived: invalid URL, refused connection,
    // TLS failure, the time limit.
    send,
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::send;
    std::string description;
};

// A blocking HTTP client. Safe from any thread; every call is an independent request and blocks
// its caller until the answer is in, or the request's time limit has run out.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Any status is an answer; an error only when no answer head arrived.
    virtual std::expected<HttpResponse, HttpError> send(const HttpRequest& request) = 0;
};

}  // namespace vusk::platform
