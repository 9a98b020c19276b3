#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace vusk::platform::x11 {

// How the typer learnt that the client has read the keys sent so far.
enum class ReadSign {
    // The keys go to no client: the server drops them, there is nothing to wait for.
    NoReader,
    // The client answered a ping sent after the keys (and, where its process is on this machine,
    // the main threads of its process and of those it started came to rest afterwards).
    Ping,
    // The client's process on this machine came to rest with nothing left to read (or, for one
    // that lists pings but leaves them unanswered, its main threads did).
    Rest,
    // Nothing told: the client gave no sign within the time it was given.
    NoSign,
};

// Tells when the client that gets the keys (the focused one, or with the focus on PointerRoot or the
// root window the one under the pointer) has read the key events sent so far. The typer waits for
// it after every stretch of keys, so that the client never holds more unread keys than it can keep
// (Emacs drops keys once about 4,096 wait unread), and before a spare key code is given another
// character: a client looks a key up with the key map it fetched last, and it fetches the key map
// when it reads the notice of a change, so a key it has not read yet would be read with the new
// character.
//
// The signs, best first:
// - A client that lists _NET_WM_PING in the WM_PROTOCOLS of its top-level window (GTK, Qt, the
//   browsers, Emacs) answers a ping once it reads it, after the events queued before it. The answer
//   goes to the root window: GTK's with SubstructureNotify, Qt's with StructureNotify (each with
//   SubstructureRedirect, for the window manager), so both are selected. Some clients (Emacs) only
//   move the keys into a queue of their own when they read them, and answer the ping before they
//   have worked through that queue, and browsers hand them on to the process of the page; so
//   where the client's process is on this machine, its main thread and those of the processes it
//   started must also come to rest, which a thread with keys left to work through does not. (Qt,
//   whose ping answers the typer once missed, and whose window then cost every remap a 10 s wait,
//   is told from a client that ignores pings by its main thread resting with the ping unanswered.)
// - A client on this machine that does not answer (xterm, say) has read every event the server
//   holds for it once none of its process's threads can run and it has used no processor time for
//   a while: unread input would wake it.
// - Any other client gives no sign; the typer then never reuses a key code and reports that it
//   could not confirm the typing.
//
// One per typing, on the typing's thread; its X connection is the typer's.
class FocusedClient {
public:
    explicit FocusedClient(Display* display);
    ~FocusedClient();

    FocusedClient(const FocusedClient&) = delete;
    FocusedClient& operator=(const FocusedClient&) = delete;

    // Returns once the client has read every key event sent so far, telling how that was learnt,
    // or once it had its time without a sign (ReadSign::NoSign).
    ReadSign catch_up();

private:
    enum class Answer { Answered, Ignored, Silent };

    void find_client();
    Answer ping();
    bool wait_until_idle();
    enum class Rest { Rested, Working, Waking };
    Rest main_threads_rest(std::chrono::milliseconds patience);
    void wait_for_main_threads();

    Display* m_display;
    ::Window m_root;
    Atom m_protocols, m_ping;
    bool m_no_reader = false;
    ::Window m_target = 0;
    bool m_selected = false;
    long m_token = 0;
    pid_t m_process = 0;
    // The client's process and those it started (a browser's pages), as when the typing began.
    std::vector<pid_t> m_processes;
    // Cleared once the client's main threads kept waking up without coming to rest after an
    // answered ping: its pings alone are taken from then on.
    bool m_rest_after_ping = true;
};

// How much processor time a process (or one of its threads) has used, in nanoseconds, and whether
// any of its threads can run; none when it cannot be read.
struct ProcessActivity {
    uint64_t cpu_ns = 0;
    bool runnable = false;
};
std::optional<ProcessActivity> read_process_activity(pid_t process);
std::optional<ProcessActivity> read_thread_activity(pid_t process, pid_t thread);

}  // namespace vusk::platform::x11
