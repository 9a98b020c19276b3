#pragma once

#include "shell/gtk/gtk_shell.h"

namespace vusk::shell::gtk {

// Test builds only: once the shell has started, listens on the Unix socket named by the
// environment variable VUSK_TEST_CONTROL. Each request is one line of JSON and gets one line back:
//   {"op":"eval","window":"main","js":"return 1 + 1"}   -> {"ok":true,"value":2}
//     (the body of an async function run in the page; its promise is awaited)
//   {"op":"tray","item":"quit"}                          -> activates that tray menu item
//   {"op":"close","window":"main"}                       -> a close request, as the window manager sends it
// and gives every page the script in VUSK_TEST_PAGE_SCRIPT at document start, before its own.
// Pages can call one more command, "test_answer_later" with {"ms": N, "value": V}: answered with V
// (null when absent) N ms later, from a thread of its own through the main loop, or from that
// thread itself with "from_worker": true.
void install_test_control(GtkShell& shell);

}  // namespace vusk::shell::gtk
