/*
 * Sends one WAV clip to the transcription endpoint and sorts every failure into one error string.
 * The request comes from transcribe_request with the caller's timeout, and a 2xx answer is decoded
 * by parse_transcribe_body. Only the transcript is returned; the decoder's other fields are
 * dropped.
 */
#include "voice/transcription_client.h"

#include "platform/http_status.h"
#include "support/utf8.h"

namespace vusk::voice {

std::expected<std::string, std::string> transcribe_wav(platform::HttpClient& http, std::string_view api_base_url,
                                                       std::span<const std::uint8_t> wav, std::string_view access_token,
                                                       std::chrono::milliseconds timeout) {
    platform::HttpRequest request = transcribe_request(api_base_url, wav, access_token);
    request.timeout = timeout;

    auto response = http.send(request);
    if (!response) {
        // Setup failures keep the client's own wording with no prefix, unlike send or timeout
        // failures.
        if (response.error().kind == platform::HttpErrorKind::setup)
            return std::unexpected(response.error().description);
        return std::unexpected("api transcribe: " + response.error().description);
    }

    // For a non-2xx status, an unreadable body becomes an empty string here, so the error still
    // carries the code and reason phrase. The body is cut to TRANSCRIBE_ERROR_CODE_POINTS
    // characters.
    if (response->status < 200 || response->status > 299) {
        const std::string body = response->body.value_or(std::string());
        return std::unexpected(
            "transcribe " + std::to_string(response->status) + " " +
            std::string(platform::reason_phrase(response->status).value_or("<unknown status code>")) + ": " +
            support::lossy_utf8_prefix(body, TRANSCRIBE_ERROR_CODE_POINTS));
    }

    // This point is reached only on a 2xx status; a body that could not be read there is an error
    // of its own.
    if (!response->body) return std::unexpected(response->body.error());
    auto decoded = parse_transcribe_body(*response->body);
    if (!decoded) return std::unexpected(decoded.error());
    return std::move(decoded->transcript);
}

}  // namespace vusk::voice
