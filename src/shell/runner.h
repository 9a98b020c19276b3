#pragma once

#include <expected>
#include <functional>
#include <string>

#include "shell/app_context.h"
#include "shell/command.h"

namespace vusk::shell {

// What `run` assembles before the event loop starts.
struct ShellSetup {
    // Clicks on links with target "_blank" (or with Ctrl or Shift) whose scheme the opener allows
    // open in the desktop's default handler instead of the page.
    bool open_links_in_default_handler = false;
    // Links of the configured schemes reach the pages as the event "deep-link://new-url".
    bool deep_links = false;
    // Called once on the main thread after the windows exist; an error ends the process.
    std::function<std::expected<void, std::string>()> setup;
    // Called on the main thread for every program command of a page.
    CommandHandler command_handler;
};

// Starts the event loop on the calling thread and returns the exit code once it has ended, or an
// error when the loop could not be started.
class ShellRunner {
public:
    virtual ~ShellRunner() = default;
    virtual std::expected<int, std::string> run(ShellSetup setup, AppContext context) = 0;
};

}  // namespace vusk::shell
