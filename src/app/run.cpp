/*
 * Starts the program in two steps. First the application context is built on a helper thread that
 * is joined at once; ContextJob carries the assets and icon in and the built context out. Then the
 * setup routine, the command dispatcher and the context go to the shell runner. Any exception
 * while the context is built leaves the job's result empty, and run treats that as a start-up
 * failure.
 */
#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/commands.h"
#include "app/setup.h"

namespace vusk::app {

namespace {

constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

struct ContextJob {
    std::span<const shell::EmbeddedAsset> assets;
    std::optional<shell::Icon> icon;
    std::optional<shell::AppContext> result;
};

void* run_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        // Any exception leaves result empty, and build_context_on_thread reports that as a
        // failure; no exception escapes the thread function.
        job->result = build_app_context(job->assets, std::move(job->icon));
    } catch (...) {
        job->result.reset();
    }
    return nullptr;
}

// The context is one long straight-line construction; it gets a thread with a known, large stack.
std::expected<shell::AppContext, std::string> build_context_on_thread(ContextJob& job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
    pthread_t thread;
    // job stays on the caller's stack; this works because the thread is joined below before job is
    // read or goes out of scope.
    int rc = pthread_create(&thread, &attr, run_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return std::unexpected("failed to spawn the context thread with an 8 MiB stack: " +
                               std::string(std::strerror(rc)));
    // Names the thread for debuggers and system tools; its result is not checked.
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.result) return std::unexpected("creating the application context failed");
    return std::move(*job.result);
}

}  // namespace

int run(core::App& app, shell::ShellRunner& runner, std::span<const shell::EmbeddedAsset> assets,
        std::optional<shell::Icon> icon) {
    shell::ShellSetup setup;
    setup.open_links_in_default_handler = true;
    setup.deep_links = true;
    // Both callbacks capture app by reference, so app must outlive the runner's run.
    setup.setup = [&app] { return setup_app(app); };
    setup.command_handler = [&app](shell::CommandCall& call) { return invoke_handler(app, call); };

    ContextJob job{assets, std::move(icon), std::nullopt};
    auto context = build_context_on_thread(job);
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 101;
    }
    auto code = runner.run(std::move(setup), std::move(*context));
    if (!code) {
        std::fprintf(stderr, "error while running the application: %s\n", code.error().c_str());
        return 101;
    }
    return *code;
}

}  // namespace vusk::app
