#pragma once

// Real X clients that receive typed text, for the typing tests and benchmarks, each focused and
// able to tell what it received: a GTK text view (gtk_text_client) and a Qt one (qt_text_client.py),
// which answer _NET_WM_PING each in its toolkit's way; Emacs, which answers pings before it has
// worked through the keys it read; and the terminals xterm and urxvt, which do not answer, and
// xfce4-terminal (VTE), which does. `pinned` starts a client on the given processors only (for
// `taskset -c`), where a CpuHog can share them.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
    // Tells the client which text is to come, for one that can only tell whether it holds it.
    virtual void expect(const std::string&) {}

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

// A client that answers "text", "clear" and "focus" on its standard input.
class LineClient : public TextClient {
public:
    LineClient(std::vector<std::string> argv, const std::string& pinned, const std::string& name)
        : m_child(with_pinning(std::move(argv), pinned)) {
        if (!m_child.running() || m_child.read_line() != "ready") m_error = name + " did not come up";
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

    static std::vector<std::string> with_pinning(std::vector<std::string> argv, const std::string& pinned) {
        if (!pinned.empty()) argv.insert(argv.begin(), {"taskset", "-c", pinned});
        return argv;
    }

private:
    Child m_child;
    std::string m_error;
};

class GtkTextClient final : public LineClient {
public:
    explicit GtkTextClient(int key_delay_ms = 0, const std::string& pinned = {})
        : LineClient({VUSK_GTK_TEXT_CLIENT, "--key-delay-ms", std::to_string(key_delay_ms)}, pinned,
                     "the GTK text view") {}
};

#ifdef VUSK_QT_TEXT_CLIENT
class QtTextClient final : public LineClient {
public:
    explicit QtTextClient(const std::string& pinned = {})
        : LineClient({"/usr/bin/python3", VUSK_QT_TEXT_CLIENT}, pinned, "the Qt text editor") {}
};
#endif

// Keeps the given processors busy while it lives, as a build or a video call would.
class CpuHog {
public:
    explicit CpuHog(const std::string& cores, int processes = 1) {
        for (int i = 0; i < processes; ++i)
            m_hogs.push_back(std::make_unique<Child>(
                std::vector<std::string>{"taskset", "-c", cores, "sh", "-c", "exec 0</dev/null; while :; do :; done"}));
    }

private:
    std::vector<std::unique_ptr<Child>> m_hogs;
};

// A scratch folder under the test's temporary folder, removed at the end.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& stem) {
        const char* tmp = std::getenv("VUSK_TEST_TMP");
        std::string dir = std::string(tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
        if (mkdtemp(dir.data())) m_path = dir;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline bool focus_window_named(const std::string& title) {
    const std::string command = "xdotool search --sync --limit 1 --name '^" + title + "$' windowfocus --sync";
    return std::system(("timeout 20 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Emacs (GTK) with a buffer in fundamental mode where Tab and Return insert themselves, asked for
// its text through emacsclient.
class EmacsClient final : public TextClient {
public:
    explicit EmacsClient(const std::string& pinned = {}) : m_dir("emacs") {
        if (m_dir.path().empty()) {
            m_error = "no temporary folder";
            return;
        }
        m_title = "typing-target-" + m_dir.path().filename().string();
        const std::string dir = m_dir.path().string();
        const std::string setup = "(progn (setq server-socket-dir \"" + dir +
                                  "\") (server-start) (switch-to-buffer (get-buffer-create \"typed\")) "
                                  "(fundamental-mode) (electric-indent-mode -1) (blink-cursor-mode -1) "
                                  "(global-set-key (kbd \"TAB\") #'self-insert-command) "
                                  "(global-set-key (kbd \"RET\") #'newline) "
                                  "(write-region \"\" nil \"" +
                                  dir + "/ready\"))";
        m_child = std::make_unique<Child>(
            LineClient::with_pinning({"emacs", "-Q", "--no-splash", "--title", m_title, "--eval", setup}, pinned));
        for (int i = 0; i < 400 && !std::filesystem::exists(m_dir.path() / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!std::filesystem::exists(m_dir.path() / "ready") || !focus_window_named(m_title))
            m_error = "Emacs did not come up";
    }

    std::string error() const override { return m_error; }

    std::string text() override {
        const std::filesystem::path file = m_dir.path() / "text";
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        if (!eval(
                "(with-current-buffer \"typed\" (let ((coding-system-for-write (quote utf-8-unix))) (write-region nil "
                "nil \"" +
                file.string() + "\" nil 0)))"))
            return {};
        return read_whole_file(file);
    }

    void clear() override { eval("(with-current-buffer \"typed\" (erase-buffer))"); }

    void refocus() override { focus_window_named(m_title); }

private:
    bool eval(const std::string& form) {
        const std::string command = "timeout 60 emacsclient -s '" + (m_dir.path() / "server").string() + "' --eval '" +
                                    form + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    ScratchDir m_dir;
    std::unique_ptr<Child> m_child;
    std::string m_title;
    std::string m_error;
};

enum class Browser { Chromium, Firefox };

// A browser showing a page with a text area that puts its text's size and FNV-1a hash in the
// page's title (a tab is typed into the text, as a dictated tab should be): the text itself is out
// of reach, so text() gives the expected text when the size and hash match it, and else as many
// '?' as the text area holds bytes.
class BrowserClient final : public TextClient {
public:
    explicit BrowserClient(Browser browser, const std::string& pinned = {}) : m_dir("browser") {
        if (m_dir.path().empty()) {
            m_error = "no temporary folder";
            return;
        }
        m_token = "typing-target-" + m_dir.path().filename().string();
        const std::filesystem::path page = m_dir.path() / "page.html";
        std::ofstream(page) << R"(<!doctype html><meta charset="utf-8"><title>)" << m_token << R"( 0 2166136261</title>
<textarea id="t" style="width:95vw;height:90vh"></textarea>
<script>
const t = document.getElementById("t");
const utf8 = new TextEncoder();
let dirty = false;
t.addEventListener("keydown", (e) => {
  if (e.key !== "Tab") return;
  e.preventDefault();
  t.setRangeText("	", t.selectionStart, t.selectionEnd, "end");
  dirty = true;
});
t.addEventListener("input", () => { dirty = true; });
setInterval(() => {
  if (!dirty) return;
  dirty = false;
  const bytes = utf8.encode(t.value);
  let h = 2166136261;
  for (const b of bytes) { h ^= b; h = Math.imul(h, 16777619) >>> 0; }
  document.title = ")" << m_token
                            << R"( " + bytes.length + " " + h + " " + JSON.stringify(t.value.slice(-24));
}, 50);
t.focus();
</script>
)";
        const std::string url = "file://" + page.string();
        const std::string profile = (m_dir.path() / "profile").string();
        std::vector<std::string> argv;
        if (browser == Browser::Chromium) {
            argv = {"chromium",
                    "--user-data-dir=" + profile,
                    "--no-first-run",
                    "--disable-background-networking",
                    "--disable-component-update",
                    "--disable-sync",
                    "--disable-gpu",
                    "--disable-quic",
                    "--no-default-browser-check",
                    "--app=" + url};
            if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
        } else {
            std::filesystem::create_directories(profile);
            std::ofstream(profile + "/user.js")
                << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                   "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                   "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                   "user_pref(\"datareporting.policy.dataSubmissionPolicyBypassNotification\", true);\n"
                   "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                   "user_pref(\"browser.startup.page\", 0);\n"
                   "user_pref(\"app.update.auto\", false);\n";
            argv = {"firefox-esr", "--no-remote", "--new-instance", "--profile", profile, url};
        }
        m_child = std::make_unique<Child>(LineClient::with_pinning(argv, pinned));
        m_display.reset(XOpenDisplay(nullptr));
        if (!m_display || !focus_window_named(m_token + " 0 2166136261.*") || !click_text_area())
            m_error = argv[0] + " did not come up";
    }

    std::string error() const override { return m_error; }

    void expect(const std::string& text) override { m_expected = text; }

    // The title as the page last set it while the text was not the expected one: its end shows
    // the last characters received.
    const std::string& last_title() const { return m_last_title; }

    std::string text() override {
        const std::string title = window_title();
        size_t size = 0;
        unsigned long hash = 0;
        if (std::sscanf(title.c_str() + std::min(title.size(), m_token.size()), " %zu %lu", &size, &hash) != 2)
            return {};
        if (size == m_expected.size() && hash == fnv1a(m_expected)) return m_expected;
        m_last_title = title;
        return std::string(size, '?');
    }

    void clear() override {
        std::system("xdotool key --clearmodifiers ctrl+a BackSpace >/dev/null 2>&1");
        for (int i = 0; i < 200 && !text().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    void refocus() override { focus_window_named(m_token + " .*"); }

private:
    static unsigned long fnv1a(const std::string& text) {
        uint32_t h = 2166136261u;
        for (unsigned char c : text) {
            h ^= c;
            h *= 16777619u;
        }
        return h;
    }

    // Puts the caret in the text area, as a user would before dictating.
    bool click_text_area() {
        const std::string command = "xdotool search --sync --limit 1 --name '^" + m_token +
                                    " ' windowfocus --sync mousemove --window %1 200 200 click 1";
        if (std::system(("timeout 30 " + command + " >/dev/null 2>&1").c_str()) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    }

    std::string window_title() {
        if (m_window == 0) {
            FILE* found = popen(("xdotool search --limit 1 --name '^" + m_token + " ' 2>/dev/null").c_str(), "r");
            if (found) {
                unsigned long id = 0;
                if (std::fscanf(found, "%lu", &id) == 1) m_window = id;
                pclose(found);
            }
            if (m_window == 0) return {};
        }
        const Atom name = XInternAtom(m_display.get(), "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(m_display.get(), "UTF8_STRING", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(m_display.get(), m_window, name, 0, 1024, False, utf8, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            title.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        return title;
    }

    ScratchDir m_dir;
    std::unique_ptr<Child> m_child;
    std::unique_ptr<Display, int (*)(Display*)> m_display{nullptr, XCloseDisplay};
    ::Window m_window = 0;
    std::string m_token, m_expected, m_error, m_last_title;
};

enum class Terminal { Xterm, Urxvt, XfceTerminal };

// A terminal emulator with a shell that writes what it reads, raw, to a file.
class TerminalClient final : public TextClient {
public:
    explicit TerminalClient(Terminal terminal = Terminal::Xterm, const std::string& pinned = {}) : m_dir("term") {
        if (m_dir.path().empty()) {
            m_error = "no temporary folder";
            return;
        }
        m_file = m_dir.path() / "received";
        m_title = "typing-target-" + m_dir.path().filename().string();
        const std::string script =
            "stty raw -echo; : > '" + m_file.string() + "'; exec cat >> '" + m_file.string() + "'";
        std::vector<std::string> argv;
        switch (terminal) {
            case Terminal::Xterm:
                argv = {"xterm", "-u8", "-T", m_title, "-e", "sh", "-c", script};
                break;
            case Terminal::Urxvt:
                argv = {"env", "LC_ALL=C.UTF-8", "urxvt", "-T", m_title, "-e", "sh", "-c", script};
                break;
            case Terminal::XfceTerminal:
                argv = {"xfce4-terminal", "--disable-server", "-T", m_title, "-x", "sh", "-c", script};
                break;
        }
        m_child = std::make_unique<Child>(LineClient::with_pinning(argv, pinned));
        for (int i = 0; i < 200 && !std::filesystem::exists(m_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!std::filesystem::exists(m_file) || !focus_window_named(m_title)) m_error = argv[0] + " did not come up";
    }

    ~TerminalClient() override { m_child.reset(); }

    std::string error() const override { return m_error; }

    std::string text() override {
        std::string text = read_whole_file(m_file);
        // Return reaches the shell as a carriage return in raw mode; editors insert a line break.
        for (char& c : text)
            if (c == '\r') c = '\n';
        return text;
    }

    void clear() override { std::filesystem::resize_file(m_file, 0); }

    void refocus() override { focus_window_named(m_title); }

private:
    ScratchDir m_dir;
    std::unique_ptr<Child> m_child;
    std::filesystem::path m_file;
    std::string m_title;
    std::string m_error;
};

// xterm, which the earlier tests and the benchmark name as such.
using XtermClient = TerminalClient;

}  // namespace vusk::testing
