#include "platform/curl/curl_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/curl/curl_options.h"

namespace vusk::platform::curl {

namespace {

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What the callbacks collect while the transfer runs.
struct Transfer {
    CURL* handle = nullptr;
    std::size_t max_body = 0;
    std::size_t max_error_body = 0;
    std::string body;
    // Set once the head of the final answer (not a 1xx interim one) is complete.
    bool head_complete = false;
    bool success = false;
    // The body went past its limit; the transfer was ended there.
    bool cut = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    const size_t limit = transfer->success ? transfer->max_body : transfer->max_error_body;
    const size_t room = limit - std::min(limit, transfer->body.size());
    if (length > room) {
        transfer->body.append(data, room);
        transfer->cut = true;
        return 0;  // ends the transfer: the rest is never read
    }
    transfer->body.append(data, length);
    return length;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            transfer->head_complete = true;
            transfer->success = status <= 299;
        }
    }
    return size * count;
}

// A line break or NUL would end the header early and let the rest become a header or request of
// its own; such a request is refused rather than sent.
bool header_text_ok(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos; }

bool has_header(const HttpRequest& request, std::string_view name) {
    for (const auto& [header, value] : request.headers) {
        if (header.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) same = (header[i] | 0x20) == (name[i] | 0x20);
        if (same) return true;
    }
    return false;
}

std::string describe(CURLcode code, const char* detail) {
    return *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
}

}  // namespace

std::expected<std::unique_ptr<CurlHttpClient>, std::string> CurlHttpClient::create() {
    static std::once_flag once;
    static CURLcode init = CURLE_OK;
    std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK) return std::unexpected(std::string("HTTP client: ") + curl_easy_strerror(init));
    return std::unique_ptr<CurlHttpClient>(new CurlHttpClient());
}

std::expected<HttpResponse, HttpError> CurlHttpClient::send(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers)
        if (name.empty() || name.find(':') != name.npos || !header_text_ok(name) || !header_text_ok(value))
            return std::unexpected(HttpError{HttpErrorKind::send, "invalid header " + std::string(name)});

    EasyHandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return std::unexpected(HttpError{HttpErrorKind::setup, "failed to set up the HTTP client"});

    HeaderList headers(nullptr, &curl_slist_free_all);
    auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return false;
        (void)headers.release();
        headers.reset(grown);
        return true;
    };
    bool headers_ok = true;
    for (const auto& [name, value] : request.headers) headers_ok = headers_ok && add_header(name + ": " + value);
    // libcurl would add a form content type of its own to a POST and hold back large bodies for
    // a "100 Continue" that many servers never send; only the caller's headers go out.
    if (!has_header(request, "Content-Type")) headers_ok = headers_ok && add_header("Content-Type:");
    if (!has_header(request, "Expect")) headers_ok = headers_ok && add_header("Expect:");
    if (!headers_ok) return std::unexpected(HttpError{HttpErrorKind::setup, "failed to set up the HTTP client"});

    Transfer transfer;
    transfer.handle = handle.get();
    transfer.max_body = request.max_body;
    transfer.max_error_body = request.max_error_body;
    char detail[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    bool options_ok = apply_connection_options(h, CurlUse::Request);
    auto set = [&](CURLoption option, auto value) {
        options_ok = options_ok && curl_easy_setopt(h, option, value) == CURLE_OK;
    };
    set(CURLOPT_ERRORBUFFER, detail);
    // A proxy's answer to CONNECT is not the answer to this request.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, request.body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    if (!options_ok) return std::unexpected(HttpError{HttpErrorKind::setup, describe(CURLE_FAILED_INIT, detail)});

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK) return HttpResponse{status, std::move(transfer.body)};
    if (transfer.cut && !transfer.success) return HttpResponse{status, std::move(transfer.body)};
    if (transfer.cut)
        return HttpResponse{status, std::unexpected("error reading response body: answer longer than " +
                                                    std::to_string(request.max_body) + " bytes")};
    if (transfer.head_complete)
        return HttpResponse{status, std::unexpected("error reading response body: " + describe(code, detail))};
    return std::unexpected(HttpError{HttpErrorKind::send, describe(code, detail)});
}

}  // namespace vusk::platform::curl
