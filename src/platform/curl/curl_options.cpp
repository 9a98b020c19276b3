#include "platform/curl/curl_options.h"

namespace vusk::platform::curl {

bool apply_connection_options(CURL* handle, CurlUse use) {
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
    // Requests and streams run on worker threads; libcurl must not use signals for its time limits.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // The system's trust store, the one file Debian's libcurl is built to read (and the web view
    // reads too), verifies both the server and an https:// proxy; no option here widens it.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (use == CurlUse::Stream) {
        // The stream carries the caller's own HTTP/1.1 upgrade. Offered "h2" in the TLS handshake,
        // a front end that takes it leaves an HTTP/2 connection, which libcurl's raw send cannot
        // write to (it crashes); the offer is held to "http/1.1".
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // Through an HTTP proxy the stream must be a tunnel to the server (CONNECT), also for an
        // http:// server: without it libcurl hands over its socket to the proxy itself, and the
        // caller's request would reach the proxy as if it were the server.
        set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    }
    // A request lets libcurl choose its HTTP version (HTTP/2 where TLS offers it) and sends http://
    // requests to a proxy as absolute URLs, https:// ones through CONNECT: libcurl reads the answer
    // itself, whatever it speaks.
    return ok;
}

}  // namespace vusk::platform::curl
