#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/keyboard.h"

struct _XDisplay;

namespace vusk::platform::x11 {

// Hands out turns in the order they are asked for, one at a time. Any thread.
class TypingTurns {
public:
    class Turn {
    public:
        explicit Turn(TypingTurns& turns) : m_turns(&turns) {}
        Turn(Turn&& other) noexcept : m_turns(std::exchange(other.m_turns, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (m_turns) m_turns->finish();
        }

    private:
        TypingTurns* m_turns;
    };

    // Blocks until every turn asked for earlier has finished; none once the turns are ending.
    std::optional<Turn> wait();

    // Whether the turn being served should stop at the next key and put the keyboard back.
    bool ending() const { return m_ending.load(std::memory_order_relaxed); }

    // Ends the turns for good, before the process ends: the turn being served stops at its next
    // key and puts the keyboard back, the ones waiting and any later get none. Waits up to `wait`
    // for the turn being served; false if it did not end in time.
    bool end(std::chrono::milliseconds wait);

private:
    void finish();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_next_ticket = 0;
    uint64_t m_serving = 0;
    bool m_serving_one = false;
    std::atomic<bool> m_ending{false};
};

// Types Unicode text with XTest key events into whichever window has the X input focus, whatever
// the keyboard layout, the locks and the keys the user holds.
//
// A character the layout has (with or without Shift, in the active group) is typed on its own
// key; any other is typed on a spare key code (one without symbols), each carrying a character on
// each of its levels (with and without Shift, and with and without the third-level key where the
// layout has one; for a text with many such characters also with and without Num Lock) for the
// time of the call. Tab and line feed are typed as the Tab and
// Return keys, a carriage return as Return (a CR LF pair as one Return); other control characters
// are skipped. A text containing NUL, or that is not UTF-8, is refused before anything is typed.
//
// Keys held when typing starts are released for the typing and pressed again afterwards where
// they are still held; Caps Lock and Shift Lock are unlocked for the typing and locked again.
// Once the turns end, a typing stops at its next key, with the keyboard put back all the same.
class XTestKeyboard final : public Keyboard {
public:
    // The keyboard types in the turns it is given; `turns` must outlive it.
    static std::expected<std::unique_ptr<XTestKeyboard>, std::string> create(TypingTurns& turns);
    ~XTestKeyboard() override;

    // Any thread. Waits for the typings of the same turns that began earlier.
    std::expected<void, std::string> type_text(std::string_view text) override;

private:
    XTestKeyboard(_XDisplay* display, TypingTurns& turns) : m_display(display), m_turns(turns) {}
    _XDisplay* m_display;
    TypingTurns& m_turns;
};

// Makes keyboards that type one after another, in the order their typing began: the program has
// one factory, so two texts never interleave. Keyboards must not outlive their factory.
class XTestKeyboardFactory final : public KeyboardFactory {
public:
    std::expected<std::unique_ptr<Keyboard>, std::string> create() override;

    // Before the process ends: see `TypingTurns::end`.
    bool end_for_exit(std::chrono::milliseconds wait) { return m_turns.end(wait); }

private:
    TypingTurns m_turns;
};

}  // namespace vusk::platform::x11
