// The GTK shell under a real X server: window operations from the main thread and from a worker
// thread give the same results, events and exit codes go through the real main loop.

#include "shell/gtk/gtk_shell.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/app_context.h"

using namespace vusk;

namespace {

struct Observed {
    bool found_hud = false;
    bool visible_before = true;
    bool visible_after = false;
    bool hidden_again = true;
    bool has_monitor = false;
    size_t monitors = 0;
    bool missing_is_null = false;
    std::string destroyed_error;
};

// Runs the same checks against window `hud`; safe from any thread.
Observed exercise(shell::Shell& shell) {
    Observed o;
    auto hud = shell.window("hud");
    o.found_hud = hud != nullptr;
    if (!hud) return o;
    o.visible_before = hud->is_visible().value_or(true);
    (void)hud->set_size(100, 40);
    (void)hud->set_position(300, 200);
    (void)hud->show();
    o.visible_after = hud->is_visible().value_or(false);
    (void)hud->hide();
    o.hidden_again = hud->is_visible().value_or(true);
    auto monitor = hud->current_monitor();
    o.has_monitor = monitor && monitor->has_value();
    auto monitors = shell.available_monitors();
    o.monitors = monitors ? monitors->size() : 0;
    o.missing_is_null = shell.window("nothing") == nullptr;
    return o;
}

void expect_sane(const Observed& o, const char* where) {
    EXPECT_TRUE(o.found_hud) << where;
    EXPECT_FALSE(o.visible_before) << where;
    EXPECT_TRUE(o.visible_after) << where;
    EXPECT_FALSE(o.hidden_again) << where;
    EXPECT_TRUE(o.has_monitor) << where;
    EXPECT_EQ(o.monitors, 1u) << where;
    EXPECT_TRUE(o.missing_is_null) << where;
}

}  // namespace

TEST(GtkShell, WindowOperationsFromMainAndWorkerThreads) {
    char name[] = "gtk_shell_test";
    char* argv[] = {name, nullptr};
    shell::gtk::GtkShell gtk(1, argv);

    Observed on_main, on_worker;
    std::thread worker;
    shell::ShellSetup setup;
    setup.setup = [&]() -> std::expected<void, std::string> {
        on_main = exercise(gtk);
        // A worker waits for the main loop, which must stay free: run the checks from a thread
        // and quit from there.
        worker = std::thread([&] {
            on_worker = exercise(gtk);
            gtk.exit(7);
        });
        return {};
    };
    auto context = app::build_app_context({}, std::nullopt);
    context.identity.identifier = "com.zorvane.vusk.shelltest";
    auto code = gtk.run(std::move(setup), std::move(context));
    worker.join();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 7);
    expect_sane(on_main, "main thread");
    expect_sane(on_worker, "worker thread");
}

TEST(GtkShell, SetupFailureEndsTheLoop) {
    char name[] = "gtk_shell_test";
    char* argv[] = {name, nullptr};
    shell::gtk::GtkShell gtk(1, argv);
    shell::ShellSetup setup;
    setup.setup = []() -> std::expected<void, std::string> { return std::unexpected("no tray host"); };
    auto context = app::build_app_context({}, std::nullopt);
    context.identity.identifier = "com.zorvane.vusk.shelltest2";
    testing::internal::CaptureStderr();
    auto code = gtk.run(std::move(setup), std::move(context));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    EXPECT_NE(err.find("no tray host"), std::string::npos) << err;
}

TEST(GtkShell, MonitorListAnswersWhileTheMainLoopIsBusy) {
    char name[] = "gtk_shell_test";
    char* argv[] = {name, nullptr};
    shell::gtk::GtkShell gtk(1, argv);
    std::expected<std::vector<shell::Monitor>, std::string> from_worker = std::unexpected("not asked");
    shell::ShellSetup setup;
    setup.setup = [&]() -> std::expected<void, std::string> {
        // The main thread does not run its loop while it waits here: the worker's query must not
        // need it.
        auto asked = std::async(std::launch::async, [&] { return gtk.available_monitors(); });
        from_worker = asked.get();
        gtk.exit(0);
        return {};
    };
    auto context = app::build_app_context({}, std::nullopt);
    context.identity.identifier = "com.zorvane.vusk.shelltest3";
    auto code = gtk.run(std::move(setup), std::move(context));
    ASSERT_TRUE(code) << code.error();
    ASSERT_TRUE(from_worker) << from_worker.error();
    ASSERT_EQ(from_worker->size(), 1u);
    EXPECT_EQ((*from_worker)[0].width, 1920u);
    EXPECT_EQ((*from_worker)[0].work_height, 1080u);
}
