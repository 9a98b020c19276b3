/*
 * Tests voice::transcribe_wav through the real curl client against servers on 127.0.0.1.
 * LoopbackHttpServer parses requests and answers them through scripted handlers. RawLoopbackServer
 * keeps the exact bytes a request put on the wire. The fixture's helpers register a handler and
 * then start the server, in that order. The tests check the request sent, the transcript returned,
 * the exact error texts, and the time and size limits.
 */
#include "voice/transcription_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_http_client.h"
#include "loopback/loopback_http_server.h"
#include "platform/curl/curl_http_client.h"

using namespace vusk;
using namespace std::chrono_literals;

namespace {

// Bytes that a text-minded client would mangle: NUL, high bytes, CR LF.
const std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0x00, 0xFF, 0x80, '\r', '\n', 0x00, 'W', 'A', 'V', 'E'};

// A socket on 127.0.0.1 that accepts one connection, keeps the request's raw bytes, sends a fixed
// answer and closes: what the client put on the wire, unparsed by any server library.
class RawLoopbackServer {
public:
    // Listens on a loopback port the kernel picks and starts serving at once, so the single
    // connection may come at any later time.
    explicit RawLoopbackServer(std::string answer) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_socket, 1) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, answer = std::move(answer)] { serve(answer); });
    }
    // Joins the serve thread before closing the socket it uses. Its accept and reads are bounded
    // by a ten-second receive timeout.
    ~RawLoopbackServer() {
        ::shutdown(m_socket, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_socket);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The request as received; waits for the one exchange to end.
    std::string request() {
        // Joining first means the serve thread no longer writes m_request; later calls find the
        // thread already joined and return the same text.
        if (m_thread.joinable()) m_thread.join();
        return m_request;
    }

private:
    void serve(const std::string& answer) {
        const timeval bound{10, 0};  // a client that never sends cannot hang the test
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        const int connection = ::accept(m_socket, nullptr, nullptr);
        if (connection < 0) return;
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char buffer[4096];
        for (;;) {
            // Reads until the head and the Content-Length bytes of body are in. If the blank line
            // ends at index 100 and Content-Length is 14, it stops at 118 bytes. Without that
            // header the body counts as zero; stoul stops at the CR after the digits.
            const auto head_end = m_request.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const auto at = m_request.find("Content-Length: ");
                const size_t body = at == std::string::npos ? 0 : std::stoul(m_request.substr(at + 16));
                if (m_request.size() >= head_end + 4 + body) break;
            }
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            m_request.append(buffer, static_cast<size_t>(got));
        }
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(connection);
    }
    int m_socket = -1;
    int m_port = 0;
    std::thread m_thread;
    std::string m_request;
};

class TranscriptionClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = platform::curl::CurlHttpClient::create();
        ASSERT_TRUE(created) << created.error();
        m_http = std::move(*created);
    }

    // Answers POST /transcribe with a fixed status and body.
    void answer(int status, std::string body, std::string content_type = "application/json") {
        // The handler copies status and body because it runs on the server's thread after this
        // call returns.
        m_loopback.post("/transcribe", [=](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            if (!body.empty()) response.set_content(body, content_type.c_str());
        });
        m_loopback.start();
    }

    // Sends the head of a `status` answer that promises 100 bytes of body, then `sent` of them,
    // then either breaks the connection off or keeps it waiting until the test ends.
    enum class AfterHead { break_off, stall };
    void answer_partly(int status, std::string sent, AfterHead after) {
        m_loopback.post("/transcribe", [=, this](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            // The head promises 100 bytes, and returning false after `sent` ends the body short.
            // In the stall case, hold() waits until the server's destructor releases it.
            response.set_content_provider(100, "application/json",
                                          [=, this](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset == 0) sink.write(sent.data(), sent.size());
                                              if (after == AfterHead::stall) m_loopback.hold();
                                              return false;
                                          });
        });
        m_loopback.start();
    }

    // Answers request i (its token is "i") with status and body of case i and checks the error text.
    struct ErrorCase {
        int status;
        std::string body;
        std::string error;
    };
    void expect_errors(const std::vector<ErrorCase>& cases) {
        m_loopback.post("/transcribe", [&](const httplib::Request& request, httplib::Response& response) {
            // The token is the case index, read after the seven characters of "Bearer ". Capturing
            // `cases` by reference holds because every request completes before this function
            // returns.
            const ErrorCase& c = cases.at(std::stoul(request.get_header_value("Authorization").substr(7)));
            response.status = c.status;
            if (!c.body.empty()) response.set_content(c.body, "application/json");
        });
        m_loopback.start();
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(transcribe("", std::to_string(i)), std::unexpected(cases[i].error)) << i;
    }

    std::expected<std::string, std::string> transcribe(std::string_view suffix = "", std::string_view token = "tok",
                                                       std::chrono::milliseconds timeout = 10s) {
        return voice::transcribe_wav(*m_http, m_loopback.base_url() + std::string(suffix), wav, token, timeout);
    }

    std::unique_ptr<platform::curl::CurlHttpClient> m_http;
    loopback::LoopbackHttpServer m_loopback;
};

std::string header_of(const loopback::LoopbackHttpServer::Received& received, const std::string& name) {
    // A missing header shows as "<absent>", so failure output does not confuse it with an empty
    // value.
    auto it = received.headers.find(name);
    return it == received.headers.end() ? "<absent>" : it->second;
}

TEST_F(TranscriptionClientTest, PostsTheWavUnderTheBaseUrlAndReturnsTheTranscriptAsSent) {
    answer(200, R"({"language":"en","transcript":"  hi there \n"})");
    // All three suffixes reach /transcribe. The transcript comes back with its spaces and newline
    // untouched, and the body arrives byte for byte.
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
    struct Case {
        std::string_view token;
        std::string_view line;  // the Authorization line on the wire, or empty for none
    };
    // Tokens are sent as given, spaces included; only the empty token leaves the header out. The
    // raw server's 8-byte body ends in two spaces.
    for (const Case& c : {Case{"", ""}, Case{"   ", "Authorization: Bearer    \r\n"},
                          Case{" tok ", "Authorization: Bearer  tok \r\n"}}) {
        SCOPED_TRACE(c.token);
        RawLoopbackServer raw("HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n[\"hi\"]  ");
        EXPECT_EQ(voice::transcribe_wav(*m_http, raw.base_url(), wav, c.token, 10s), "hi");
        const std::string request = raw.request();
        EXPECT_TRUE(request.starts_with("POST /transcribe HTTP/1.1\r\n")) << request;
        EXPECT_NE(request.find("\r\nContent-Type: audio/wav\r\n"), std::string::npos) << request;
        if (c.line.empty())
            EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
        else
            EXPECT_NE(request.find(c.line), std::string::npos) << request;
    }
}

TEST_F(TranscriptionClientTest, ErrorStatusGivesCodeStandardPhraseAndBody) {
    // Errors read "transcribe <code> <standard phrase>: <body>". An unknown code gets "<unknown
    // status code>", and an empty body leaves the text ending at the colon.
    expect_errors({
        {401, "token expired", "transcribe 401 Unauthorized: token expired"},
        {599, "odd", "transcribe 599 <unknown status code>: odd"},
        {500, "", "transcribe 500 Internal Server Error: "},
        // A valid answer body does not make an error status a success.
        {404, R"({"transcript":"hi"})", R"(transcribe 404 Not Found: {"transcript":"hi"})"},
    });
}

TEST_F(TranscriptionClientTest, ErrorBodyIsCutToFourHundredCodePoints) {
    std::string two_byte_400;
    for (int i = 0; i < 400; ++i) two_byte_400 += "\u00e9";
    const std::string bad = "transcribe 400 Bad Request: ";
    // The cut counts code points, not bytes. 1000 x keep 400. 400 two-byte é (800 bytes) stay
    // whole, and a 401st é is dropped. 399 a plus two three-byte € keep one €, 400 in all. Each
    // invalid byte becomes U+FFFD.
    expect_errors({
        {400, std::string(1000, 'x'), bad + std::string(400, 'x')},
        {400, two_byte_400, bad + two_byte_400},  // 800 bytes, whole
        {400, two_byte_400 + "\u00e9", bad + two_byte_400},
        {400, std::string(399, 'a') + "\u20ac\u20ac", bad + std::string(399, 'a') + "\u20ac"},
        // Bytes that are not UTF-8 would make the event that carries the text unwritable.
        {400, "bad \xff\xc3 end", bad + "bad \ufffd\ufffd end"},
    });
}

TEST_F(TranscriptionClientTest, ErrorAnswerWhoseBodyBreaksOffEndsWithTheColon) {
    // Only five of the 100 promised bytes arrive before the break. The partial body is dropped, so
    // the text ends at the colon.
    answer_partly(503, "parti", AfterHead::break_off);
    EXPECT_EQ(transcribe(), std::unexpected(std::string("transcribe 503 Service Unavailable: ")));
}

TEST_F(TranscriptionClientTest, SuccessfulAnswerThatIsNotATranscriptFailsWithTheDecodingErrorAlone) {
    const std::string decoding = "error decoding response body: ";
    // On a success status the decoding error stands alone, with no status. An empty 204 fails at
    // column 0.
    expect_errors({
        {204, "", decoding + "EOF while parsing a value at line 1 column 0"},
        {200, "garbage", decoding + "expected value at line 1 column 1"},
        {200, R"({"transcript":"hi"} x)", decoding + "trailing characters at line 1 column 21"},
        {201, R"({"text":"hi"})", decoding + "missing field `transcript` at line 1 column 13"},
    });
}

TEST_F(TranscriptionClientTest, SuccessfulAnswerWhoseBodyBreaksOffFailsWithoutPrefix) {
    // The JSON arrives whole, but the promised 100 bytes do not, so the read still fails.
    answer_partly(200, R"({"transcript":"hi"})", AfterHead::break_off);
    auto result = transcribe();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("error reading response body: ")) << result.error();
}

// The time limit covers the whole request: waiting for the head and reading the body.
TEST_F(TranscriptionClientTest, TimeLimitEndsAServerThatNeverAnswersOrStallsMidBody) {
    struct Case {
        int status;  // 0: no answer at all
        std::string prefix;
    };
    // With status 0 the handler holds before any head is sent, so the limit strikes while waiting
    // and the error has the api prefix. With 200 one byte of body comes and then nothing, which
    // gives the reading error. Each case gets its own server, whose destructor releases the hold.
    for (const Case& c : {Case{0, "api transcribe: "}, Case{200, "error reading response body: "}}) {
        SCOPED_TRACE(c.status);
        loopback::LoopbackHttpServer server;
        server.post("/transcribe", [&](const httplib::Request&, httplib::Response& response) {
            if (c.status == 0) return server.hold();
            response.status = c.status;
            response.set_content_provider(100, "application/json", [&](size_t, size_t, httplib::DataSink& sink) {
                sink.write("{", 1);
                server.hold();
                return false;
            });
        });
        server.start();
        const auto started = std::chrono::steady_clock::now();
        auto result = voice::transcribe_wav(*m_http, server.base_url(), wav, "tok", 300ms);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
    }
}

TEST_F(TranscriptionClientTest, RequestsThatCannotBeSentFailWithTheApiPrefix) {
    // A port that was just free: nothing listens there.
    std::string refused;
    {
        // The server is destroyed at once, freeing its port. The bases cover a refused connection,
        // an empty URL, text that is no URL and an unsupported scheme. Each error must carry a
        // description after the prefix.
        RawLoopbackServer closed("");
        refused = closed.base_url();
    }
    for (std::string base : {refused, std::string(""), std::string("not a url"), std::string("ftp://127.0.0.1:1")}) {
        SCOPED_TRACE(base);
        auto result = voice::transcribe_wav(*m_http, base, wav, "tok", 10s);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("api transcribe: ")) << result.error();
        EXPECT_GT(result.error().size(), std::string("api transcribe: ").size());
    }
}

TEST_F(TranscriptionClientTest, TokenWithALineBreakIsRefusedBeforeAnythingIsSent) {
    answer(200, R"({"transcript":"hi"})");
    // The CR LF in the token would start a new header line. The request is refused before sending,
    // so the server records nothing.
    auto result = transcribe("", "tok\r\nX-Injected: yes");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("api transcribe: ")) << result.error();
    EXPECT_FALSE(m_loopback.received());
}

// A peer that answers without end: the client reads no more than its limits, keeps its memory
// and ends the request.
TEST_F(TranscriptionClientTest, AnEndlessAnswerIsCutAtItsLimitAndEndsTheRequest) {
    constexpr size_t GiB = size_t{1} << 30;
    // With its 15-character head the block is exactly 64 KiB, so 1 GiB takes 16384 blocks. The
    // client must stop before an eighth of that. For the 500 case, the error keeps the body's
    // first 400 ASCII characters and at most 64 bytes more.
    const std::string block = R"({"transcript":")" + std::string(64 * 1024 - 15, 'x');
    struct Case {
        int status;
        std::string error_prefix;
    };
    for (const Case& c : {Case{200, "error reading response body: "},
                          Case{500, "transcribe 500 Internal Server Error: " + block.substr(0, 400)}}) {
        SCOPED_TRACE(c.status);
        std::atomic<size_t> sent{0};
        loopback::LoopbackHttpServer server;
        server.post("/transcribe", [&](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            // sink.write fails once the client has gone, which ends the provider; `sent` counts
            // the bytes handed over.
            response.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
                if (sent >= GiB) {
                    sink.done();
                    return true;
                }
                sent += block.size();
                return sink.write(block.data(), block.size());
            });
        });
        server.start();
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        auto result = voice::transcribe_wav(*m_http, server.base_url(), wav, "tok", 60s);
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().substr(0, c.error_prefix.size()), c.error_prefix);
        EXPECT_LE(result.error().size(), c.error_prefix.size() + 64);
        // The peak of the whole process, in KiB: far below the answer's size.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);
        EXPECT_LT(sent.load(), GiB / 8) << "the client stopped reading";
    }
}

TEST_F(TranscriptionClientTest, ATranscriptUpToTheLimitIsReadWhole) {
    const std::string head = R"({"transcript":")", tail = R"("})";
    // Pads the body to exactly TRANSCRIBE_MAX_ANSWER_BYTES. The "over" token adds one byte, and
    // the expected error names the limit as 4194304.
    const std::string longest(voice::TRANSCRIBE_MAX_ANSWER_BYTES - head.size() - tail.size(), 'w');
    m_loopback.post("/transcribe", [&](const httplib::Request& request, httplib::Response& response) {
        const bool over = request.get_header_value("Authorization") == "Bearer over";
        response.set_content(head + longest + (over ? "w" : "") + tail, "application/json");
    });
    m_loopback.start();
    EXPECT_EQ(transcribe("", "exact"), longest);
    auto over = transcribe("", "over");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "error reading response body: answer longer than 4194304 bytes");
}

TEST(TranscriptionClient, ClientThatCannotBeSetUpGivesItsDescriptionAlone) {
    // A setup failure comes back as its bare description, with no api prefix. The single request
    // still carried the 1 s limit.
    fakes::FakeHttpClient http(std::unexpected(platform::HttpError{platform::HttpErrorKind::setup, "no client"}));
    EXPECT_EQ(voice::transcribe_wav(http, "http://127.0.0.1:4000", wav, "", 1s),
              std::unexpected(std::string("no client")));
    ASSERT_EQ(http.requests().size(), 1u);
    EXPECT_EQ(http.requests()[0].timeout, 1s);
}

}  // namespace
