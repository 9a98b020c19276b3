#pragma once

#include "platform/stream_connection.h"

namespace vusk::platform::curl {

// Stream connections over libcurl's easy interface in its connect-only mode: libcurl resolves,
// connects, verifies and shakes hands (proxies from the environment included), then hands the raw
// stream over. Needs libcurl initialised for the process (CurlHttpClient::create does it).
class CurlStreamConnector final : public StreamConnector {
public:
    std::expected<std::unique_ptr<StreamConnection>, std::string> connect(
        const std::string& url, std::chrono::milliseconds timeout, const std::function<bool()>& abandoned) override;
};

}  // namespace vusk::platform::curl
