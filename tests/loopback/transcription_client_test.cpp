#include "voice/transcription_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fakes/fake_http_client.h"
#include "loopback/loopback_http_server.h"
#include "platform/curl/curl_http_client.h"

using namespace vusk;
using namespace std::chrono_literals;

namespace {

// Bytes that a text-minded client would mangle: NUL, high bytes, CR LF.
const std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0x00, 0xFF, 0x80, '\r', '\n', 0x00, 'W', 'A', 'V', 'E'};

class TranscriptionClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = platform::curl::CurlHttpClient::create();
        ASSERT_TRUE(created) << created.error();
        m_http = std::move(*created);
    }

    // Answers POST /transcribe with a fixed status and body.
    void answer(int status, std::string body, std::string content_type = "application/json") {
        m_loopback.server().Post("/transcribe", [=](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            if (!body.empty()) response.set_content(body, content_type.c_str());
        });
        m_loopback.start();
    }

    // Sends the head of a `status` answer that promises 100 bytes of body, then `sent` of them,
    // then either breaks the connection off or keeps it waiting until the test ends.
    enum class AfterHead { break_off, stall };
    void answer_partly(int status, std::string sent, AfterHead after) {
        m_loopback.server().Post("/transcribe", [=, this](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content_provider(100, "application/json",
                                          [=, this](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset == 0) sink.write(sent.data(), sent.size());
                                              if (after == AfterHead::stall) m_loopback.hold();
                                              return false;
                                          });
        });
        m_loopback.start();
    }

    std::expected<std::string, std::string> transcribe(std::string_view suffix = "", std::string_view token = "tok",
                                                       std::chrono::milliseconds timeout = 10s) {
        return voice::transcribe_wav(*m_http, m_loopback.base_url() + std::string(suffix), wav, token, timeout);
    }

    std::unique_ptr<platform::curl::CurlHttpClient> m_http;
    loopback::LoopbackHttpServer m_loopback;
};

std::string header_of(const loopback::LoopbackHttpServer::Received& received, const std::string& name) {
    auto it = received.headers.find(name);
    return it == received.headers.end() ? "<absent>" : it->second;
}

TEST_F(TranscriptionClientTest, PostsTheWavUnderTheBaseUrlAndReturnsTheTranscriptAsSent) {
    answer(200, R"({"language":"en","transcript":"  hi there \n"})");
    for (std::string_view suffix : {"", "/", "///"}) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(transcribe(suffix, "tok.en"), "  hi there \n");
        auto received = m_loopback.received();
        ASSERT_TRUE(received);
        EXPECT_EQ(received->method, "POST");
        EXPECT_EQ(received->path, "/transcribe");
        EXPECT_EQ(header_of(*received, "Content-Type"), "audio/wav");
        EXPECT_EQ(header_of(*received, "Authorization"), "Bearer tok.en");
        EXPECT_EQ(received->body, std::string(wav.begin(), wav.end()));
    }
}

TEST_F(TranscriptionClientTest, SendsTheTokenUnchangedAndNoAuthorizationWithoutOne) {
    answer(200, R"(["hi"])");
    struct Case {
        std::string_view token;
        std::string header;
    };
    for (const Case& c : {Case{"", "<absent>"}, Case{" tok ", "Bearer  tok"}, Case{"   ", "Bearer"}}) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(transcribe("", c.token), "hi");
        auto received = m_loopback.received();
        ASSERT_TRUE(received);
        EXPECT_EQ(header_of(*received, "Authorization"), c.header);
    }
}

}  // namespace
