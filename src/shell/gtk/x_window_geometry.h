#pragma once

// The size and place of one window's X window: one request for a size and the place that comes
// with it, the size that GTK awaits from the X window, and the size hints widened around a change.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "shell/gtk/frames_in_place.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef unsigned int guint;

namespace vusk::shell::gtk {

// Made with create(); every function runs on the main thread, `w` being the window's GtkWindow.
class XWindowGeometry : public std::enable_shared_from_this<XWindowGeometry> {
public:
    // `window` and `view` look up the window's GtkWindow and web view, null once gone.
    static std::shared_ptr<XWindowGeometry> create(std::function<GtkWidget*()> window,
                                                   std::function<WebKitWebView*()> view);

    // A size in physical pixels, held back until the position that comes with it, the next
    // configure() or the main loop's next idle moment.
    void set_size(GtkWidget* w, uint32_t width, uint32_t height);
    // A position in physical pixels, sent at once with the size held back.
    void set_position(GtkWidget* w, int32_t x, int32_t y);
    // Sends what is held back (before a window operation that must find it sent).
    void configure(GtkWidget* w);
    // GTK maps a window at the size it knows: a size still awaited from the X window is the one to
    // map it at. Called right before mapping.
    void before_map(GtkWidget* w);
    // The X window has a new size (a configure event, in logical pixels).
    void x_window_configured(GtkWidget* w, int width, int height);
    // The window is gone: its waits end, with nothing left to thaw or resize.
    void forget();

private:
    XWindowGeometry(std::function<GtkWidget*()> window, std::function<WebKitWebView*()> view)
        : m_window(std::move(window)), m_view(std::move(view)) {}

    void configure_x_window(GtkWidget* w);
    void resize_gtk_window(GtkWidget* w, int width, int height);
    void await_x_window_size(int width, int height);
    void end_size_wait();

    static constexpr unsigned AWAITED_SIZE_LIMIT_MS = 2000;

    std::function<GtkWidget*()> m_window;
    std::function<WebKitWebView*()> m_view;
    std::optional<std::pair<int32_t, int32_t>> m_position;
    std::optional<std::pair<uint32_t, uint32_t>> m_pending_size;
    std::optional<std::pair<uint32_t, uint32_t>> m_sent_size;
    guint m_configure_source = 0;
    std::optional<std::pair<int, int>> m_awaited_size;
    guint m_awaited_size_limit = 0;
    FrameHold m_frames;
};

}  // namespace vusk::shell::gtk
