#pragma once

// Waiting for a page to lay out, or to draw, at its view's new size.

#include <functional>

typedef struct _WebKitWebView WebKitWebView;

namespace vusk::shell::gtk {

enum class PageAtSize {
    LaidOut,  // the page's layout has the size
    Drawn,    // the page has also drawn a frame at it
};

// Calls `done` once the page of `view` has reached the given size (logical pixels) as `what`
// says, or after `limit_ms` should that size never come (a newer one superseded it), or at once
// should the page be gone or not yet loaded. Main thread; `done` runs on the main thread.
void when_page_at_size(WebKitWebView* view, int width, int height, PageAtSize what, int limit_ms,
                       std::function<void()> done);

}  // namespace vusk::shell::gtk
