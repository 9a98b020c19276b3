#pragma once

#include "platform/stream_connection.h"

namespace vusk::platform::curl {

// Stream connections over libcurl's easy interface in its connect-only mode: libcurl resolves,
// connects, verifies and shakes hands, then hands the raw stream over. TLS is offered for HTTP/1.1
// only, and a proxy of the environment (apply_connection_options says which settings count) is
// always crossed by a CONNECT tunnel, so the stream reaches the server itself, for http:// and
// https:// alike. Needs libcurl initialised for the process (CurlHttpClient::create does it).
class CurlStreamConnector final : public StreamConnector {
public:
    std::expected<std::unique_ptr<StreamConnection>, std::string> connect(
        const std::string& url, std::chrono::milliseconds timeout, const std::function<bool()>& abandoned) override;
};

}  // namespace vusk::platform::curl
