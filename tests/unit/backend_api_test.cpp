/*
 * Checks two helpers for the transcription backend: backend_url, which joins a base URL and an
 * endpoint path, and parse_transcribe_body, which turns the backend's reply into a transcript or
 * an error text. The error texts are compared whole, so any change in wording or in line or column
 * numbering breaks these tests.
 */
#include "voice/backend_api.h"

#include <gtest/gtest.h>

#include <string>

using namespace vusk::voice;

namespace {

// Only trailing slashes are removed, however many there are. Surrounding spaces and inner slashes
// stay, and a base made only of slashes leaves just the path.
TEST(BackendApi, UrlDropsEveryTrailingSlashAndNothingElse) {
    EXPECT_EQ(backend_url("http://127.0.0.1:4000", TRANSCRIBE_PATH), "http://127.0.0.1:4000/transcribe");
    EXPECT_EQ(backend_url("http://127.0.0.1:4000///", TRANSCRIBE_PATH), "http://127.0.0.1:4000/transcribe");
    EXPECT_EQ(backend_url(" http://h/api/ ", TRANSCRIBE_PATH), " http://h/api/ /transcribe");
    EXPECT_EQ(backend_url("///", TRANSCRIBE_PATH), "/transcribe");
}

TEST(BackendApi, TranscribeBodyDecodesFromObjectOrOneElementArray) {
    struct Case {
        std::string_view answer;
        std::string_view transcript;
    };
    // The reply may be an object, whose extra fields are ignored, or an array whose single element
    // is the transcript. Surrounding whitespace is skipped, and a blank transcript is returned as
    // it is, not trimmed. JSON escapes, a surrogate pair among them, must come out as the matching
    // UTF-8 bytes.
    for (const Case& c : {
             Case{R"({"transcript":"hi","language":{"code":"en"}})", "hi"},
             Case{R"(["hi"])", "hi"},
             Case{" \t\r\n{\"transcript\":\"   \"}\n ", "   "},
             Case{R"({"transcript":"caf\u00e9 \ud83d\ude00"})", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
         }) {
        auto body = parse_transcribe_body(c.answer);
        ASSERT_TRUE(body) << c.answer << ": " << body.error();
        EXPECT_EQ(body->transcript, c.transcript);
    }
}

TEST(BackendApi, TranscribeBodyErrorsNameTheFaultAndItsPlace) {
    struct Case {
        std::string_view answer;
        std::string_view error;
    };
    // Every failure carries the common prefix and ends with the line and column where decoding
    // stopped. The column counts characters consumed, so an empty reply reports column 0 and
    // "garbage" reports column 1.
    for (const Case& c : {
             Case{"", "EOF while parsing a value at line 1 column 0"},
             Case{"garbage", "expected value at line 1 column 1"},
             Case{R"({"other":1})", "missing field `transcript` at line 1 column 11"},
             Case{R"({"transcript":null})", "invalid type: null, expected a string at line 1 column 18"},
             Case{R"({"transcript":"a","transcript":"b"})", "duplicate field `transcript` at line 1 column 30"},
             Case{R"({"transcript":"hi"} x)", "trailing characters at line 1 column 21"},
             Case{R"("hi")", "invalid type: string \"hi\", expected struct TranscribeBody at line 1 column 4"},
             Case{"[]", "invalid length 0, expected struct TranscribeBody with 1 element at line 1 column 2"},
             Case{R"(["a","b"])", "trailing characters at line 1 column 6"},
             Case{R"({"transcript":"hi")", "EOF while parsing an object at line 1 column 18"},
         }) {
        auto body = parse_transcribe_body(c.answer);
        ASSERT_FALSE(body) << c.answer;
        EXPECT_EQ(body.error(), "error decoding response body: " + std::string(c.error)) << c.answer;
    }
}

}  // namespace
