#pragma once

// An X server (Xvfb) of a benchmark's own, for typers that must not disturb each other's clients.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace vusk::testing {

// An Xvfb of its own; DISPLAY names it while it is in use.
class PrivateXServer {
public:
    PrivateXServer() {
        // Servers started side by side may fail to compile their key map: such a start is tried again.
        for (int attempt = 0; attempt < 5 && m_display.empty(); ++attempt) start();
    }

    ~PrivateXServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool running() const { return !m_display.empty(); }
    void use() const { setenv("DISPLAY", m_display.c_str(), 1); }

private:
    void start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb", "-displayfd",   "3",         "-noreset", "-screen",
                              "0",    "1920x1080x24", "-nolisten", "tcp",      nullptr};
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c = 0;
        while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) {
            m_pid = pid;
            m_display = ":" + number;
        } else if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace vusk::testing
