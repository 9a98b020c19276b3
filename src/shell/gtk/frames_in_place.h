#pragma once

// Which frame a window shows while its page has not yet drawn one for the window's new size.

#include <memory>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkWindow GdkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace vusk::shell::gtk {

// A page drawn with WebKit's compositing goes on showing its last frame, drawn for the view's old
// size, until its compositor has drawn one for the new size (some hundred milliseconds with
// software GL), and GTK would show that frame in the view's top-left corner. From here on, a frame
// of `view` whose size is not the view's is drawn where the page's content sits in either size:
// centred at the bottom; and once the view is mapped (shown again), it shows nothing until its
// page has drawn a frame at the view's size, so that a look the page took while hidden never
// shows in its old form. A page drawn without compositing is left as it is: its frames are held
// back until it has drawn at its new size (see FrameHold). Main thread.
void draw_old_frames_at_bottom_centre(GtkWidget* view);

// Whether the page of `view` is drawn with WebKit's compositing.
bool page_is_composited(GtkWidget* view);

// What the X server keeps of the window's pixels when its size changes, until the window is drawn
// again, stays at the bottom centre, where the page's content sits in either size; what it adds is
// see-through. Main thread.
void keep_old_pixels_at_bottom_centre(GdkWindow* gdk);

// Holds back the frames of one window while its size changes. Main thread only.
class FrameHold {
public:
    FrameHold();
    ~FrameHold();
    FrameHold(const FrameHold&) = delete;
    FrameHold& operator=(const FrameHold&) = delete;

    // A page drawn without compositing draws into the window itself: the window shows nothing new
    // until the page has drawn a frame at the new size (logical pixels), or FRAME_HOLD_LIMIT_MS
    // have passed. A composited page draws its frames in place instead
    // (draw_old_frames_at_bottom_centre) and is not held.
    void until_page_drawn(GdkWindow* gdk, WebKitWebView* view, int width, int height);

    // The window draws nothing until sized() (see the window's awaited size).
    void until_sized(GdkWindow* gdk);
    void sized();

    // The window is gone: nothing is left to thaw.
    void forget();

    static constexpr int FRAME_HOLD_LIMIT_MS = 500;

private:
    struct PageHold;
    std::shared_ptr<PageHold> m_page_hold;      // shared with the hold's own waits
    GdkWindow* m_frozen_until_sized = nullptr;  // a reference of its own
};

}  // namespace vusk::shell::gtk
