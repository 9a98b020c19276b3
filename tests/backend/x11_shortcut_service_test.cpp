#include "platform/x11/x11_shortcut_service.h"

#include <glib.h>
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using vusk::platform::ShortcutState;
using vusk::platform::x11::X11ShortcutService;
using namespace std::chrono_literals;

namespace {

struct Report {
    ShortcutState state;
    bool on_main_thread;
};

class X11Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = X11ShortcutService::create();
        ASSERT_TRUE(created) << created.error();
        service = std::move(*created);
    }

    void TearDown() override {
        // Leave no key down for the next test.
        run_xdotool("keyup ctrl shift alt period a f");
        service.reset();
    }

    vusk::platform::ShortcutHandler recorder() {
        return [this](ShortcutState state) {
            std::lock_guard lock(mutex);
            reports.push_back({state, std::this_thread::get_id() == main_thread});
        };
    }

    std::vector<Report> reported() {
        std::lock_guard lock(mutex);
        return reports;
    }

    // Runs the default main context, as the shell's loop would, until `done` holds or the time is up.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    void pump_for(std::chrono::milliseconds time) {
        pump_until([] { return false; }, time);
    }

    // xdotool runs on a worker while this thread keeps the main loop going.
    void run_xdotool(const std::string& arguments) {
        auto done =
            std::async(std::launch::async, [arguments] { return std::system(("xdotool " + arguments).c_str()); });
        ASSERT_TRUE(pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 10s));
        ASSERT_EQ(done.get(), 0) << arguments;
    }

    size_t count(ShortcutState state) {
        size_t n = 0;
        for (const auto& report : reported()) n += report.state == state;
        return n;
    }

    std::unique_ptr<X11ShortcutService> service;
    std::thread::id main_thread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<Report> reports;
};

TEST_F(X11Shortcuts, AHeldChordGivesOnePressOnTheMainThreadAndOneReleaseWhenItsKeyGoesUp) {
    ASSERT_TRUE(service->register_chord("ctrl+shift+Period", recorder()));

    run_xdotool("keydown ctrl+shift+period");
    ASSERT_TRUE(pump_until([&] { return count(ShortcutState::Pressed) == 1; }));
    // Long enough for the server's key repeat to start, were it to reach the handler.
    pump_for(800ms);
    EXPECT_EQ(count(ShortcutState::Pressed), 1u);
    EXPECT_EQ(count(ShortcutState::Released), 0u);

    // Letting go of the modifiers first does not end the hold.
    run_xdotool("keyup ctrl shift");
    pump_for(200ms);
    EXPECT_EQ(count(ShortcutState::Released), 0u);

    run_xdotool("keyup period");
    ASSERT_TRUE(pump_until([&] { return count(ShortcutState::Released) == 1; }));
    pump_for(200ms);

    const auto all = reported();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].state, ShortcutState::Pressed);
    EXPECT_TRUE(all[0].on_main_thread);
    EXPECT_EQ(all[1].state, ShortcutState::Released);
    EXPECT_FALSE(all[1].on_main_thread);
}

TEST_F(X11Shortcuts, EveryTapIsAPressAndARelease) {
    ASSERT_TRUE(service->register_chord("ctrl+alt+KeyA", recorder()));
    for (int i = 1; i <= 3; ++i) {
        run_xdotool("key ctrl+alt+a");
        ASSERT_TRUE(pump_until([&] { return count(ShortcutState::Released) == static_cast<size_t>(i); })) << i;
    }
    EXPECT_EQ(count(ShortcutState::Pressed), 3u);
}

TEST_F(X11Shortcuts, WorksWithCapsLockOnAndStopsAfterUnregistering) {
    ASSERT_TRUE(service->register_chord("ctrl+alt+KeyA", recorder()));
    run_xdotool("key Caps_Lock");
    run_xdotool("key ctrl+alt+a");
    run_xdotool("key Caps_Lock");
    ASSERT_TRUE(pump_until([&] { return count(ShortcutState::Released) == 1; }));

    auto parsed = service->parse("ctrl+alt+KeyA");
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(service->unregister(*parsed));
    run_xdotool("key ctrl+alt+a");
    pump_for(300ms);
    EXPECT_EQ(count(ShortcutState::Pressed), 1u);
}

TEST_F(X11Shortcuts, AChordAnotherClientGrabbedIsAlreadyRegistered) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_f), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    auto result = service->register_chord("ctrl+alt+KeyF", recorder());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("already registered"), std::string::npos) << result.error();

    // Nothing of the refused grab is left: once the other client lets go, the chord registers.
    XCloseDisplay(other);
    EXPECT_TRUE(service->register_chord("ctrl+alt+KeyF", recorder()));
}

TEST_F(X11Shortcuts, RefusesWhatItCannotRegister) {
    auto unknown = service->register_chord("ctrl+Return", recorder());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Couldn't recognize \"Return\" as a valid key");

    ASSERT_TRUE(service->register_chord("super+Space", recorder()));
    auto twice = service->register_chord("super+Space", recorder());
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().find("already registered"), std::string::npos);
    EXPECT_TRUE(service->unregister_all());
    EXPECT_TRUE(service->register_chord("super+Space", recorder()));
}

}  // namespace

TEST_F(X11Shortcuts, APressWhoseReleaseThreadCannotStartIsReleasedAtOnce) {
    service.reset();
    int attempts = 0;
    auto created = X11ShortcutService::create([&](std::function<void()>) {
        ++attempts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    ASSERT_TRUE(created) << created.error();
    service = std::move(*created);
    ASSERT_TRUE(service->register_chord("ctrl+alt+KeyA", recorder()));

    // The process lives on, every press ends with a release, and the next press is not taken for
    // a repeat of a chord still held.
    for (int i = 1; i <= 2; ++i) {
        run_xdotool("key ctrl+alt+a");
        ASSERT_TRUE(pump_until([&] { return count(ShortcutState::Released) == static_cast<size_t>(i); })) << i;
    }
    EXPECT_EQ(count(ShortcutState::Pressed), 2u);
    EXPECT_EQ(attempts, 2);
    const auto all = reported();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].state, ShortcutState::Pressed);
    EXPECT_EQ(all[1].state, ShortcutState::Released);
    // No release thread is counted as running: the service's end, which waits for them, returns.
    service.reset();
}
