#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/http_client.h"

namespace vusk::platform::curl {

// The HTTP client over libcurl's easy interface: one easy handle per request, dropped before
// `send` returns. HTTP and HTTPS only, peer and host verified by the system's trust store, a proxy
// of the environment followed (apply_connection_options says which settings count), no redirects
// followed, no compression asked for; an answer body is read up to the request's limits and no
// further. Safe from any thread.
class CurlHttpClient final : public HttpClient {
public:
    // Initialises libcurl for the process on the first call.
    static std::expected<std::unique_ptr<CurlHttpClient>, std::string> create();

    std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override;

private:
    CurlHttpClient() = default;
};

}  // namespace vusk::platform::curl
