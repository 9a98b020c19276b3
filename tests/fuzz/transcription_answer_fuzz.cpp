// A backend's answer to a transcription: any status and any body, readable or broken off. Error
// bodies are cut to their first 400 code points and always reach the page as well-formed UTF-8;
// a 2xx body is decoded strictly, agrees with an independent JSON parser on the transcript, and
// every text the caller gets is fit for an event to the pages.

#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "platform/http_client.h"
#include "support/json_writer.h"
#include "voice/backend_api.h"
#include "voice/transcription_client.h"

using namespace vusk;

namespace {

class ScriptedHttp final : public platform::HttpClient {
public:
    explicit ScriptedHttp(platform::HttpResponse answer) : m_answer(std::move(answer)) {}
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest&) override {
        return m_answer;
    }

private:
    platform::HttpResponse m_answer;
};

constexpr size_t CUT = 400;

size_t code_points(std::string_view text) {
    size_t count = 0;
    for (size_t at = 0; at < text.size(); ++count) support::next_code_point(text, at);
    return count;
}

void check_error_answer(long status, const std::expected<std::string, std::string>& body, const std::string& text) {
    const std::string head = "transcribe " + std::to_string(status) + " ";
    fuzz::check(text.starts_with(head), "error answer without its status");
    const size_t colon = text.find(": ", head.size());
    fuzz::check(colon != text.npos, "error answer without its body");
    const std::string_view shown = std::string_view(text).substr(colon + 2);
    fuzz::check(code_points(shown) <= CUT, "error body not cut to 400 code points");
    if (!body) {
        fuzz::check(shown.empty(), "an unreadable body shows text");
        return;
    }
    if (support::is_valid_utf8(*body)) {
        fuzz::check(body->starts_with(shown), "a well-formed body is not shown from its start");
        const size_t whole = code_points(*body);
        fuzz::check(code_points(shown) == std::min(whole, CUT), "a well-formed body lost code points");
    } else {
        fuzz::check(!shown.empty() || body->empty(), "an ill-formed body shows nothing");
    }
}

void check_transcript(std::string_view body, const std::string& transcript) {
    // The transcript is typed, stored and sent to the pages as it is.
    fuzz::check(support::is_valid_utf8(transcript), "transcript is not UTF-8");
    for (const std::string& form :
         {"{\"transcript\":" + support::json::quote(transcript) + "}", "[" + support::json::quote(transcript) + "]"}) {
        auto again = voice::parse_transcribe_body(form);
        fuzz::check(again && again->transcript == transcript, "a written transcript does not read back");
    }
    const auto tree = nlohmann::json::parse(body, nullptr, false);
    if (tree.is_discarded()) return;
    if (tree.is_object()) {
        fuzz::check(tree.contains("transcript") && tree["transcript"].is_string() &&
                        tree["transcript"].get<std::string>() == transcript,
                    "another parser reads another transcript");
    } else {
        fuzz::check(
            tree.is_array() && tree.size() == 1 && tree[0].is_string() && tree[0].get<std::string>() == transcript,
            "another parser reads another transcript from the array");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // Two bytes of status (0 to 999, so non-standard codes come up too), one for a body that breaks
    // off, then the body.
    const long status = ((data[0] << 8) | data[1]) % 1000;
    const bool broken = data[2] & 1;
    const std::string_view body_bytes = fuzz::as_text(data + 3, size - 3);
    std::expected<std::string, std::string> body = std::string(body_bytes);
    if (broken) body = std::unexpected(std::string("error decoding response body: connection broke off"));

    ScriptedHttp http(platform::HttpResponse{status, body});
    const auto result = voice::transcribe_wav(http, "http://127.0.0.1:4000", {}, "token");

    if (status < 200 || status > 299) {
        fuzz::check(!result, "an error status gave a transcript");
        check_error_answer(status, body, result.error());
    } else if (broken) {
        fuzz::check(!result && result.error() == body.error(), "a broken 2xx body is not the client's error");
    } else {
        const auto direct = voice::parse_transcribe_body(body_bytes);
        fuzz::check(direct.has_value() == result.has_value(), "the client and the decoder disagree");
        if (result) check_transcript(body_bytes, *result);
    }
    if (!result) {
        fuzz::check(!result.error().empty(), "an error without a text");
        fuzz::check(support::is_valid_utf8(result.error()), "an error text is not UTF-8");
    }
    return 0;
}
