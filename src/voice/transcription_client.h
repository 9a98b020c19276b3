#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "voice/backend_api.h"

namespace vusk::voice {

// Posts a WAV file to the backend's transcription endpoint under `api_base_url` and returns the
// transcript exactly as the backend sent it (not trimmed, possibly empty). An empty
// `access_token` sends no authorization. Blocks for up to `timeout`; safe from any thread, and
// calls share nothing.
//
// Errors: "api transcribe: {description}" when the request could not be sent or no answer came
// in time; "transcribe {code} {reason}: {first 400 characters of the body}" for a status outside
// 200 to 299; the client's or the decoder's description, unprefixed, when no client could be set
// up or a 2xx answer is not a valid transcription answer.
std::expected<std::string, std::string> transcribe_wav(platform::HttpClient& http, std::string_view api_base_url,
                                                       std::span<const std::uint8_t> wav, std::string_view access_token,
                                                       std::chrono::milliseconds timeout = TRANSCRIBE_TIMEOUT);

}  // namespace vusk::voice
