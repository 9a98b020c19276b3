#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace vusk::platform::x11 {

// Tells when the client that gets the keys (the focused one, or with the focus on PointerRoot or the
// root window the one under the pointer) has read the key events sent so far, so that a spare key
// code can be given another character: a client looks a key up with the key map it fetched last,
// and it fetches the key map when it reads the notice of a change, so a key it has not read yet
// would be read with the new character.
//
// The signs, best first:
// - A client that lists _NET_WM_PING in the WM_PROTOCOLS of its top-level window (GTK does)
//   answers a ping only after the events queued before it.
// - A client on this machine (xterm, say) has read every event the server holds for it once none
//   of its process's threads can run and it has used no processor time for a while: unread input
//   would wake it. It may still be working through events other programs caused (a program that
//   remaps a key per character leaves every client of the server seconds of key map fetches),
//   which a fixed wait cannot know.
// - For any other client, waiting a while is all that can be done.
class FocusedClient {
public:
    explicit FocusedClient(Display* display);
    ~FocusedClient();

    FocusedClient(const FocusedClient&) = delete;
    FocusedClient& operator=(const FocusedClient&) = delete;

    // Returns once the client has read every key event sent so far, or once it has had the time.
    void catch_up();

private:
    void find_client();
    bool ping();
    bool wait_until_idle();

    Display* m_display;
    ::Window m_root;
    Atom m_protocols, m_ping;
    ::Window m_target = 0;
    bool m_selected = false;
    long m_token = 0;
    pid_t m_process = 0;
};

// How much processor time a process has used (nanoseconds, over all its threads) and whether any
// of its threads can run; none when the process cannot be read.
struct ProcessActivity {
    uint64_t cpu_ns = 0;
    bool runnable = false;
};
std::optional<ProcessActivity> read_process_activity(pid_t process);

}  // namespace vusk::platform::x11
