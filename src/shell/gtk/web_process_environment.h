#pragma once

// What the program's own web processes find in their environment, and what the programs it
// launches (the browser a link opens in) do not.

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace vusk::shell::gtk {

// Asks WebKit to paint the pages' content on the CPU, for the web processes it starts from here
// on, which inherit the program's environment; a value the user gave is kept. Returns whether the
// variable was set here. Call before any other thread runs and before WebKit starts a process.
bool paint_web_content_on_the_cpu();

// A launch context for a program the user opens through us: it starts in the program's
// environment less what was set here only for WebKit's own processes (a browser built on WebKit
// would otherwise paint on the CPU too). Main thread; the caller owns the returned reference.
GAppLaunchContext* launch_context_for_programs(bool cpu_painting_set_here);

}  // namespace vusk::shell::gtk
