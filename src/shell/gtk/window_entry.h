#pragma once

// The bookkeeping of one configured window; not part of the shell's interface.

#include <memory>

#include "shell/gtk/gtk_shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace vusk::shell::gtk {

struct GtkShell::WindowEntry {
    WindowConfig config;
    GtkWidget* window = nullptr;  // main thread only; null once destroyed
    WebKitWebView* view = nullptr;
    std::shared_ptr<GtkShellWindow> handle;
};

}  // namespace vusk::shell::gtk
