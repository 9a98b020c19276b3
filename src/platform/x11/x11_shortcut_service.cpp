#include "platform/x11/x11_shortcut_service.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11/x11_error_trap.h"
#include "platform/x11/x11_keysyms.h"

namespace vusk::platform::x11 {

namespace {

constexpr auto release_poll_interval = std::chrono::milliseconds(10);
// How soon a press that met a busy table (a release handler running) is tried again.
constexpr auto busy_retry = std::chrono::milliseconds(5);
constexpr unsigned chord_mask = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

unsigned mask_of(const ChordModifiers& modifiers) {
    return (modifiers.ctrl ? ControlMask : 0u) | (modifiers.alt ? Mod1Mask : 0u) | (modifiers.shift ? ShiftMask : 0u) |
           (modifiers.super ? Mod4Mask : 0u);
}

struct Binding {
    ParsedChord chord;
    KeyCode keycode = 0;
    unsigned mask = 0;
    ShortcutHandler handler;
    // True from a reported press until its release has been reported.
    bool held = false;
    // True between the key's press and release events; X repeats presses while a key is held.
    bool down = false;
};

struct EventSource {
    GSource source;
    X11ShortcutService::Impl* impl;
};

}  // namespace

struct X11ShortcutService::Impl {
    DisplayPtr display;
    std::string display_name;
    ::Window root = 0;
    GSource* source = nullptr;

    // Guards every use of `display`; taken after table_mutex, never before it.
    std::mutex x_mutex;

    // The shortcut table; held while a handler runs.
    std::mutex table_mutex;
    std::vector<std::shared_ptr<Binding>> bindings;

    // Main thread only: key events read from the display but not handled yet.
    std::deque<XKeyEvent> pending;
    std::chrono::steady_clock::time_point retry_at{};

    std::mutex threads_mutex;
    std::condition_variable threads_done;
    int release_threads = 0;
    X11ShortcutService::ThreadStarter start_thread = [](std::function<void()> body) {
        std::thread(std::move(body)).detach();
    };
    std::atomic<bool> stopping{false};

    // Lock-key combinations every grab is repeated for, so a chord works with Caps Lock, Num Lock
    // or Scroll Lock on.
    std::vector<unsigned> lock_variants() {
        XModifierKeymap* map = XGetModifierMapping(display.get());
        auto mask_holding = [&](KeySym keysym, unsigned fallback) {
            const KeyCode keycode = XKeysymToKeycode(display.get(), keysym);
            for (int modifier = 0; keycode && map && modifier < 8; ++modifier)
                for (int i = 0; i < map->max_keypermod; ++i)
                    if (map->modifiermap[modifier * map->max_keypermod + i] == keycode) return 1u << modifier;
            return fallback;
        };
        const unsigned num_lock = mask_holding(XK_Num_Lock, Mod2Mask);
        const unsigned scroll_lock = mask_holding(XK_Scroll_Lock, Mod5Mask);
        if (map) XFreeModifiermap(map);

        std::vector<unsigned> locks;
        for (unsigned lock : {static_cast<unsigned>(LockMask), num_lock, scroll_lock})
            if (!(lock & chord_mask) && std::find(locks.begin(), locks.end(), lock) == locks.end())
                locks.push_back(lock);
        std::vector<unsigned> variants{0};
        for (unsigned lock : locks) {
            const size_t count = variants.size();
            for (size_t i = 0; i < count; ++i) variants.push_back(variants[i] | lock);
        }
        return variants;
    }

    void ungrab(const Binding& binding) {
        for (unsigned variant : lock_variants())
            XUngrabKey(display.get(), binding.keycode, binding.mask | variant, root);
    }

    // Reads what the display has queued; the main thread calls this with x_mutex held.
    void read_events() {
        while (XPending(display.get()) > 0) {
            XEvent event;
            XNextEvent(display.get(), &event);
            if (event.type == KeyPress || event.type == KeyRelease)
                pending.push_back(event.xkey);
            else if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
        }
    }

    void handle_pending() {
        std::unique_lock table(table_mutex, std::try_to_lock);
        // A release handler holds the table, possibly waiting for this very thread; come back soon
        // instead of blocking the main loop.
        if (!table.owns_lock()) {
            retry_at = std::chrono::steady_clock::now() + busy_retry;
            return;
        }
        while (!pending.empty()) {
            const XKeyEvent event = pending.front();
            pending.pop_front();
            if (event.type == KeyRelease) {
                for (auto& binding : bindings)
                    if (binding->keycode == event.keycode) binding->down = false;
                continue;
            }
            for (auto& binding : bindings) {
                if (binding->keycode != event.keycode || binding->mask != (event.state & chord_mask)) continue;
                const bool repeated = binding->down || binding->held;
                binding->down = true;
                if (repeated) break;
                binding->held = true;
                binding->handler(ShortcutState::Pressed);
                start_release_thread(binding);
                break;
            }
        }
    }

    // Called with the table held, on the main thread inside a GLib callback: nothing may be thrown
    // from here.
    void start_release_thread(std::shared_ptr<Binding> binding) {
        {
            std::lock_guard lock(threads_mutex);
            ++release_threads;
        }
        try {
            start_thread([this, binding] {
                wait_for_key_up(binding->keycode);
                if (!stopping) {
                    std::lock_guard table(table_mutex);
                    binding->handler(ShortcutState::Released);
                    binding->held = false;
                }
                std::lock_guard lock(threads_mutex);
                --release_threads;
                threads_done.notify_all();
            });
        } catch (...) {
            {
                std::lock_guard lock(threads_mutex);
                --release_threads;
            }
            // No thread will see the key go up: end the press now rather than never.
            binding->handler(ShortcutState::Released);
            binding->held = false;
        }
    }

    // Polls the key state on a connection of this thread's own, so the main connection stays free.
    // Without a connection the release is reported at once rather than never.
    void wait_for_key_up(KeyCode keycode) {
        DisplayPtr poll(XOpenDisplay(display_name.c_str()));
        if (!poll) return;
        char keys[32];
        while (!stopping) {
            XQueryKeymap(poll.get(), keys);
            if (!(static_cast<unsigned char>(keys[keycode / 8]) & (1u << (keycode % 8)))) return;
            std::this_thread::sleep_for(release_poll_interval);
        }
    }
};

namespace {

gboolean source_prepare(GSource* source, gint* timeout) {
    auto* impl = reinterpret_cast<EventSource*>(source)->impl;
    *timeout = -1;
    if (!impl->pending.empty()) {
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(impl->retry_at - std::chrono::steady_clock::now());
        if (wait.count() <= 0) return TRUE;
        *timeout = static_cast<gint>(wait.count());
    }
    std::lock_guard lock(impl->x_mutex);
    return XEventsQueued(impl->display.get(), QueuedAlready) > 0;
}

gboolean source_check(GSource* source) {
    auto* impl = reinterpret_cast<EventSource*>(source)->impl;
    if (!impl->pending.empty() && std::chrono::steady_clock::now() >= impl->retry_at) return TRUE;
    std::lock_guard lock(impl->x_mutex);
    // Also catches what another thread's request read into the queue since the last look.
    return XPending(impl->display.get()) > 0;
}

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* impl = reinterpret_cast<EventSource*>(source)->impl;
    {
        std::lock_guard lock(impl->x_mutex);
        impl->read_events();
    }
    impl->handle_pending();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs source_funcs = {source_prepare, source_check, source_dispatch, nullptr, nullptr, nullptr};

}  // namespace

std::expected<std::unique_ptr<X11ShortcutService>, std::string> X11ShortcutService::create(ThreadStarter start_thread) {
    auto impl = std::make_unique<Impl>();
    if (start_thread) impl->start_thread = std::move(start_thread);
    impl->display.reset(XOpenDisplay(nullptr));
    if (!impl->display) return std::unexpected("cannot open the X display");
    impl->display_name = DisplayString(impl->display.get());
    impl->root = DefaultRootWindow(impl->display.get());
    // Held keys then repeat as presses alone, without a release between them.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(impl->display.get(), True, &supported);

    GSource* source = g_source_new(&source_funcs, sizeof(EventSource));
    reinterpret_cast<EventSource*>(source)->impl = impl.get();
    g_source_add_unix_fd(source, ConnectionNumber(impl->display.get()), G_IO_IN);
    g_source_attach(source, nullptr);
    impl->source = source;
    return std::unique_ptr<X11ShortcutService>(new X11ShortcutService(std::move(impl)));
}

X11ShortcutService::X11ShortcutService(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

X11ShortcutService::~X11ShortcutService() {
    g_source_destroy(m_impl->source);
    g_source_unref(m_impl->source);
    m_impl->stopping = true;
    {
        std::unique_lock lock(m_impl->threads_mutex);
        m_impl->threads_done.wait(lock, [&] { return m_impl->release_threads == 0; });
    }
    (void)unregister_all();
}

std::expected<void, std::string> X11ShortcutService::unregister_all() {
    std::lock_guard table(m_impl->table_mutex);
    std::lock_guard x(m_impl->x_mutex);
    for (const auto& binding : m_impl->bindings) m_impl->ungrab(*binding);
    m_impl->bindings.clear();
    XSync(m_impl->display.get(), False);
    return {};
}

std::expected<void, std::string> X11ShortcutService::register_chord(std::string_view chord, ShortcutHandler handler) {
    auto parsed = parse(chord);
    if (!parsed) return std::unexpected(parsed.error());
    const std::string form = registration_form(*parsed);
    const auto keysym = keysym_for_key(parsed->key);

    std::lock_guard table(m_impl->table_mutex);
    std::lock_guard x(m_impl->x_mutex);
    Display* display = m_impl->display.get();
    const KeyCode keycode = keysym ? XKeysymToKeycode(display, *keysym) : 0;
    if (keycode == 0) return std::unexpected("no key code for " + parsed->key + " on this keyboard");
    const unsigned mask = mask_of(parsed->modifiers);
    for (const auto& binding : m_impl->bindings)
        if (binding->keycode == keycode && binding->mask == mask)
            return std::unexpected("hotkey " + form + " is already registered");

    auto binding = std::make_shared<Binding>(Binding{*parsed, keycode, mask, std::move(handler)});
    int error = 0;
    {
        XErrorTrap trap(display);
        for (unsigned variant : m_impl->lock_variants())
            XGrabKey(display, keycode, mask | variant, m_impl->root, False, GrabModeAsync, GrabModeAsync);
        error = trap.sync();
        // Drop the variants that did take, so a refused chord leaves nothing behind.
        if (error) m_impl->ungrab(*binding);
    }
    if (error == BadAccess) return std::unexpected("hotkey " + form + " is already registered by another application");
    if (error) return std::unexpected("cannot register hotkey " + form + ": X error " + std::to_string(error));
    m_impl->bindings.push_back(std::move(binding));
    return {};
}

std::expected<void, std::string> X11ShortcutService::unregister(const ParsedChord& chord) {
    std::lock_guard table(m_impl->table_mutex);
    auto& bindings = m_impl->bindings;
    auto it =
        std::find_if(bindings.begin(), bindings.end(), [&](const auto& binding) { return binding->chord == chord; });
    if (it == bindings.end()) return std::unexpected("hotkey " + registration_form(chord) + " is not registered");
    std::lock_guard x(m_impl->x_mutex);
    m_impl->ungrab(**it);
    XSync(m_impl->display.get(), False);
    bindings.erase(it);
    return {};
}

}  // namespace vusk::platform::x11
