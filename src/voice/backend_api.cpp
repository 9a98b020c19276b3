/*
 * Builds the backend transcription request and reads its answer. backend_url joins the configured
 * base and a path, and transcribe_request uses it to wrap the WAV bytes with their content type,
 * an optional bearer token and the answer size limits. parse_transcribe_body decodes a success
 * body through a one-field JSON record and puts a fixed prefix on any decode error.
 */
#include "voice/backend_api.h"

#include "support/json_reader.h"

namespace vusk::voice {

std::string backend_url(std::string_view api_base_url, std::string_view path) {
    // Every trailing "/" is dropped, so a base ending in "//" followed by "/transcribe" still
    // gives one slash; a base made only of slashes, or an empty one, gives npos and leaves just
    // the path.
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
    // The body holds its own copy of the WAV bytes, so the span only has to stay valid for this
    // call.
    request.body.assign(reinterpret_cast<const char*>(wav.data()), wav.size());
    request.timeout = TRANSCRIBE_TIMEOUT;
    request.max_body = TRANSCRIBE_MAX_ANSWER_BYTES;
    request.max_error_body = TRANSCRIBE_MAX_ERROR_BYTES;
    return request;
}

namespace {

// One required field: a body without a string "transcript" fails to decode.
const support::json::Record<TranscribeBody, 1> transcribe_body_record{
    "TranscribeBody",
    {support::json::field<&TranscribeBody::transcript>("transcript", support::json::Presence::Required)},
};

}  // namespace

std::string describe_transcribe_body() { return "struct " + std::string(transcribe_body_record.name); }

std::expected<TranscribeBody, std::string> parse_transcribe_body(std::string_view answer) {
    auto decoded = support::json::decode(answer, transcribe_body_record, support::json::Source::Document);
    // The reader's message gets a fixed prefix; the client passes this text on unchanged.
    if (!decoded) return std::unexpected("error decoding response body: " + decoded.error());
    return std::move(*decoded);
}

}  // namespace vusk::voice
