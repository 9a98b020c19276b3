#pragma once

// Telling a page where the pointer is after its view changed size under a resting pointer.

typedef struct _GtkWidget GtkWidget;

namespace vusk::shell::gtk {

// A window that grows, shrinks or moves under a pointer that stays where it is gets no motion from
// the X server, and the page goes on hit-testing the pointer's old place in the window: the HUD,
// grown around the pointer resting on its bar, believed the pointer had left the bar and folded up
// again. From here on, whenever `view` (a web view) gets a new size, its page is told where the
// pointer really is, once at once and again once the page lays out at that size. Main thread.
void refresh_pointer_after_size_changes(GtkWidget* view);

}  // namespace vusk::shell::gtk
