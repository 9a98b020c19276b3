#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace vusk::loopback {

// A real HTTP server on 127.0.0.1 with an ephemeral port, running on its own thread. Register
// handlers with `post()` before `start()`. Handlers that must keep a client waiting call
// `hold()`, which returns when the test ends (or after a bound, so a forgotten release cannot
// hang the run).
class LoopbackHttpServer {
public:
    struct Received {
        std::string method;
        std::string path;
        httplib::Headers headers;
        std::string body;
    };

    ~LoopbackHttpServer() {
        release();
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    // Answers POST `path` with `handler`, recording each request before the handler runs, so a
    // client that has its answer always finds its request recorded.
    void post(const std::string& path, httplib::Server::Handler handler) {
        m_server.Post(
            path, [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
                {
                    std::lock_guard lock(m_mutex);
                    m_received = Received{request.method, request.path, request.headers, request.body};
                }
                handler(request, response);
            });
    }

    void start() {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) throw std::runtime_error("cannot bind a loopback port");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop before the accept loop runs would be lost and leave the thread in it for good.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_server.is_running() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // The last request that reached a handler, if any.
    std::optional<Received> received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

    void hold() {
        std::unique_lock lock(m_mutex);
        m_released_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
    }

    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_released_cv.notify_all();
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_released_cv;
    bool m_released = false;
    std::optional<Received> m_received;
};

}  // namespace vusk::loopback
