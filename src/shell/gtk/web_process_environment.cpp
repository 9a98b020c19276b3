#include "shell/gtk/web_process_environment.h"

#include <gio/gio.h>

namespace vusk::shell::gtk {

namespace {

constexpr const char* CPU_PAINTING = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

}  // namespace

// WebKit paints the pages' content with Skia on the CPU, and composites it with GL. Painted with
// GL instead, every new kind of drawing compiles a shader, which a software GL (llvmpipe, where
// there is no GPU) does with LLVM: on a busy machine the HUD's page stood still for 5 to 16 s at
// a time, its input events too (WebKit hands them to the page with its rendering updates). At
// rest the two cost the same CPU, and GL painting holds about twice the web process's memory.
bool paint_web_content_on_the_cpu() {
    if (g_getenv(CPU_PAINTING)) return false;
    g_setenv(CPU_PAINTING, "1", TRUE);
    return true;
}

GAppLaunchContext* launch_context_for_programs(bool cpu_painting_set_here) {
    GAppLaunchContext* context = g_app_launch_context_new();
    if (cpu_painting_set_here) g_app_launch_context_unsetenv(context, CPU_PAINTING);
    return context;
}

}  // namespace vusk::shell::gtk
