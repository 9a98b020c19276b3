#pragma once

#include <curl/curl.h>

namespace vusk::platform::curl {

// What a libcurl handle is used for; the two uses differ in what they let libcurl speak.
enum class CurlUse {
    // One request and its answer, read by libcurl itself.
    Request,
    // A connection handed over raw after the connect (connect-only mode); the caller speaks on it.
    Stream,
};

// Tells a fresh easy handle what both curl backends agree on: how it reaches the server (the
// proxy), which HTTP it may speak, and whom it trusts. Every backend sets these here and nowhere
// else, so an HTTP request and the relay's stream reach the same server the same way. False when
// libcurl refuses an option.
//
// Proxies: the environment's settings, as libcurl reads them, and nothing else (the desktop's own
// proxy settings are not read):
// - `http_proxy` for http:// servers (only in lower case: libcurl ignores `HTTP_PROXY`, which a
//   CGI-style host may set from a request header);
// - `https_proxy` or `HTTPS_PROXY` for https:// servers;
// - `all_proxy` or `ALL_PROXY` for either, when the scheme's own is not set;
// - `no_proxy` or `NO_PROXY`: hosts, domains (a leading dot optional), addresses or address ranges
//   (CIDR), comma-separated, reached directly; "*" turns every proxy off.
// A proxy URL may be http:// (the default) or https://, with user and password in it.
//
// Safe from any thread, for a handle that thread owns.
[[nodiscard]] bool apply_connection_options(CURL* handle, CurlUse use);

}  // namespace vusk::platform::curl
