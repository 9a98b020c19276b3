#pragma once

// What the native side sends to the backend API and relies on in its answers, in one place. The
// pages reach the backend's other endpoints (cloud history, realtime sessions) themselves.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace vusk::voice {

// POST {apiBaseUrl}/transcribe, the WAV file as the body.
inline constexpr std::string_view TRANSCRIBE_PATH = "/transcribe";
inline constexpr std::string_view TRANSCRIBE_CONTENT_TYPE = "audio/wav";
// The whole request, from connecting to the end of the answer; a 300-second dictation is about
// 29 MB to upload.
inline constexpr std::chrono::seconds TRANSCRIBE_TIMEOUT{120};

// The most of an answer that is read. A transcript of the longest dictation is a few kilobytes of
// text; the success limit leaves room for far more, even written all in JSON escapes. Of an error
// answer the user sees the first 400 code points, which never take more than 4 bytes each.
inline constexpr std::size_t TRANSCRIBE_MAX_ANSWER_BYTES = std::size_t{4} << 20;
inline constexpr std::size_t TRANSCRIBE_ERROR_CODE_POINTS = 400;
inline constexpr std::size_t TRANSCRIBE_MAX_ERROR_BYTES = 4 * TRANSCRIBE_ERROR_CODE_POINTS;

// `api_base_url` without its trailing "/" characters (any number; nothing else is trimmed),
// followed by `path`.
std::string backend_url(std::string_view api_base_url, std::string_view path);

// The transcription request: "Content-Type: audio/wav" and, unless `access_token` is empty,
// "Authorization: Bearer {access_token}" with the token exactly as given.
platform::HttpRequest transcribe_request(std::string_view api_base_url, std::span<const std::uint8_t> wav,
                                         std::string_view access_token);

// The answer to a transcription with a status in 200 to 299. Keys other than `transcript` are
// ignored. Any other status comes with a body text that is shown to the user.
struct TranscribeBody {
    std::string transcript;
};

// How the JSON reader names the record in its type errors.
std::string describe_transcribe_body();

// Decodes a whole answer body: an object with exactly one string `transcript`, or an array whose
// one element is the transcript; white space around it only. The error is the description that
// the transcription client hands on as it is.
std::expected<TranscribeBody, std::string> parse_transcribe_body(std::string_view answer);

}  // namespace vusk::voice
