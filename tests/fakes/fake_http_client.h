/*
 * Fakes an HTTP client: every send() records a copy of the request and returns the current
 * scripted answer, which set_answer() replaces for later calls, and requests() hands back a
 * snapshot, all under one mutex.
 */
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "platform/http_client.h"

namespace vusk::fakes {

// Answers every request with one scripted result and records the requests. Thread-safe.
class FakeHttpClient final : public platform::HttpClient {
public:
    explicit FakeHttpClient(std::expected<platform::HttpResponse, platform::HttpError> answer =
                                platform::HttpResponse{200, R"({"transcript":""})"})
        : m_answer(std::move(answer)) {}

    // The request is stored before the answer is returned, so a failing answer still leaves it in
    // requests().
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& request) override {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        return m_answer;
    }

    void set_answer(std::expected<platform::HttpResponse, platform::HttpError> answer) {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }

    std::vector<platform::HttpRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    mutable std::mutex m_mutex;
    std::expected<platform::HttpResponse, platform::HttpError> m_answer;
    std::vector<platform::HttpRequest> m_requests;
};

}  // namespace vusk::fakes
