#pragma once

// Real X clients that receive typed text, for the typing tests and benchmarks: a GTK text view
// (gtk_text_client, which answers _NET_WM_PING) and xterm (which does not), each focused and able
// to tell what it received.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vusk::testing {

class TextClient {
public:
    virtual ~TextClient() = default;
    // Empty when the client came up and has the focus.
    virtual std::string error() const = 0;
    virtual std::string text() = 0;
    virtual void clear() = 0;
    virtual void refocus() = 0;

    // Waits until the text has at least `size` bytes, or until it stopped growing for `idle`.
    std::string wait_for(size_t size, std::chrono::milliseconds idle = std::chrono::milliseconds(3000)) {
        std::string now = text();
        auto changed = std::chrono::steady_clock::now();
        while (now.size() < size && std::chrono::steady_clock::now() - changed < idle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            std::string next = text();
            if (next != now) changed = std::chrono::steady_clock::now();
            now = std::move(next);
        }
        return now;
    }
};

// A child process with its stdin and stdout on pipes.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }

    ~Child() {
        if (m_in >= 0) close(m_in);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }

    bool running() const { return m_pid > 0; }

    void write_line(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(m_in, text.data(), text.size()) < 0) return;
    }

    // One line of the child's output, without the line feed; empty at its end.
    std::string read_line() {
        std::string line;
        char c = 0;
        while (::read(m_out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    std::string read_bytes(size_t count) {
        std::string bytes(count, '\0');
        size_t done = 0;
        while (done < count) {
            const ssize_t got = ::read(m_out, bytes.data() + done, count - done);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
};

class GtkTextClient final : public TextClient {
public:
    explicit GtkTextClient(int key_delay_ms = 0)
        : m_child({VUSK_GTK_TEXT_CLIENT, "--key-delay-ms", std::to_string(key_delay_ms)}) {
        if (!m_child.running() || m_child.read_line() != "ready") m_error = "the GTK text view did not come up";
    }

    std::string error() const override { return m_error; }

    std::string text() override {
        m_child.write_line("text");
        const std::string size = m_child.read_line();
        return size.empty() ? std::string() : m_child.read_bytes(std::stoul(size));
    }

    void clear() override {
        m_child.write_line("clear");
        m_child.read_line();
    }

    void refocus() override {
        m_child.write_line("focus");
        m_child.read_line();
    }

private:
    Child m_child;
    std::string m_error;
};

// xterm with a shell that writes what it reads, raw, to a file.
class XtermClient final : public TextClient {
public:
    XtermClient() {
        const char* tmp = std::getenv("VUSK_TEST_TMP");
        std::string dir = std::string(tmp ? tmp : "/tmp") + "/xterm-XXXXXX";
        if (!mkdtemp(dir.data())) {
            m_error = "no temporary folder";
            return;
        }
        m_dir = dir;
        m_file = m_dir / "received";
        m_title = "typing-target-" + m_dir.filename().string();
        const std::string script =
            "stty raw -echo; : > '" + m_file.string() + "'; exec cat >> '" + m_file.string() + "'";
        m_child =
            std::make_unique<Child>(std::vector<std::string>{"xterm", "-u8", "-T", m_title, "-e", "sh", "-c", script});
        for (int i = 0; i < 200 && !std::filesystem::exists(m_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!std::filesystem::exists(m_file) || !focus()) m_error = "xterm did not come up";
    }

    ~XtermClient() override {
        m_child.reset();
        std::error_code ignored;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
    }

    std::string error() const override { return m_error; }

    std::string text() override {
        std::ifstream in(m_file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        std::string text = content.str();
        // Return reaches the shell as a carriage return in raw mode; editors insert a line break.
        for (char& c : text)
            if (c == '\r') c = '\n';
        return text;
    }

    void clear() override { std::filesystem::resize_file(m_file, 0); }

    void refocus() override { focus(); }

private:
    bool focus() {
        const std::string command = "xdotool search --sync --limit 1 --name '^" + m_title + "$' windowfocus --sync";
        return std::system(("timeout 20 " + command + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::unique_ptr<Child> m_child;
    std::filesystem::path m_dir, m_file;
    std::string m_title;
    std::string m_error;
};

}  // namespace vusk::testing
