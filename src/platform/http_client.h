#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vusk::platform {

struct HttpRequest {
    std::string method = "POST";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole request, from connecting to the last byte of the answer.
    std::chrono::milliseconds timeout{120'000};
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// A blocking HTTP client. Safe from any thread; every call is an independent request.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // An error only when no answer arrived (connection, TLS, time limit...); any status is an answer.
    virtual std::expected<HttpResponse, std::string> send(const HttpRequest& request) = 0;
};

}  // namespace vusk::platform
