#include "voice/backend_api.h"

#include <nlohmann/json.hpp>

namespace vusk::voice {

std::string backend_url(std::string_view api_base_url, std::string_view path) {
    const auto end = api_base_url.find_last_not_of('/');
    std::string url(end == api_base_url.npos ? std::string_view() : api_base_url.substr(0, end + 1));
    url += path;
    return url;
}

platform::HttpRequest transcribe_request(std::string_view api_base_url, std::span<const std::uint8_t> wav,
                                         std::string_view access_token) {
    platform::HttpRequest request;
    request.url = backend_url(api_base_url, TRANSCRIBE_PATH);
    request.headers.emplace_back("Content-Type", TRANSCRIBE_CONTENT_TYPE);
    if (!access_token.empty()) request.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
    request.body.assign(reinterpret_cast<const char*>(wav.data()), wav.size());
    request.timeout = TRANSCRIBE_TIMEOUT;
    return request;
}

std::string_view describe_transcribe_body() { return "struct TranscribeBody"; }

std::expected<TranscribeBody, std::string> parse_transcribe_body(std::string_view answer) {
    // PROVISIONAL narrow decoder, replaced by the strict JSON reader.
    constexpr std::string_view prefix = "error decoding response body: ";
    const auto json = nlohmann::json::parse(answer, nullptr, false);
    if (json.is_discarded()) return std::unexpected(std::string(prefix) + "not JSON");
    const nlohmann::json* transcript = nullptr;
    if (json.is_object() && json.contains("transcript")) transcript = &json["transcript"];
    if (json.is_array() && json.size() == 1) transcript = &json[0];
    if (!transcript || !transcript->is_string()) return std::unexpected(std::string(prefix) + "no transcript");
    return TranscribeBody{transcript->get<std::string>()};
}

}  // namespace vusk::voice
