#include "shell/gtk/page_at_size.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace vusk::shell::gtk {

namespace {

// The page looks for the size every 10 ms: its layout takes the view's new size only once the web
// process has heard of it, which on a busy machine can come long after GTK's allocation. A drawn
// frame is two animation frames on: the second one starts only after the first was drawn. The
// limit holds for the size only: a size superseded by the next one never comes, and the page must
// not look for it for ever.
constexpr const char* PAGE_AT_SIZE_SCRIPT = R"js(
    const until = performance.now() + limit;
    return new Promise((done) => {
      const check = () => {
        if (innerWidth === width && innerHeight === height) {
          if (drawn) requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done)));
          else done();
        } else if (performance.now() > until) done();
        else setTimeout(check, 10);
      };
      check();
    });)js";

}  // namespace

void when_page_at_size(WebKitWebView* view, int width, int height, PageAtSize what, int limit_ms,
                       std::function<void()> done) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "width", "i", width);
    g_variant_dict_insert(&dict, "height", "i", height);
    g_variant_dict_insert(&dict, "limit", "i", limit_ms);
    // WebKit takes no boolean arguments.
    g_variant_dict_insert(&dict, "drawn", "i", what == PageAtSize::Drawn ? 1 : 0);
    webkit_web_view_call_async_javascript_function(
        view, PAGE_AT_SIZE_SCRIPT, -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
            // A page that is gone or not loaded yet fails the call: that ends the wait too.
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
            if (value) g_object_unref(value);
            (*then)();
        },
        new std::function<void()>(std::move(done)));
}

}  // namespace vusk::shell::gtk
