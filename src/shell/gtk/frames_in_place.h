#pragma once

// Where a page's frame goes while the page has not yet drawn one for its view's new size.

typedef struct _GtkWidget GtkWidget;

namespace vusk::shell::gtk {

// A page drawn with WebKit's compositing goes on showing its last frame, drawn for the view's old
// size, until its compositor has drawn one for the new size (some hundred milliseconds with
// software GL), and GTK would show that frame in the view's top-left corner. From here on, a frame
// of `view` whose size is not the view's is drawn where the page's content sits in either size:
// centred at the bottom. A page drawn without compositing is left as it is: its frames are held
// back until it has drawn at its new size (see the window's size changes). Main thread.
void draw_old_frames_at_bottom_centre(GtkWidget* view);

// Whether the page of `view` is drawn with WebKit's compositing.
bool page_is_composited(GtkWidget* view);

}  // namespace vusk::shell::gtk
