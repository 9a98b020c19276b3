/*
 * Builds the script that gives a page its bridge to the native side, and the small scripts that
 * push events into it. page_interface_script copies the script template and fills its three
 * placeholders: the handler name and window label as JSON string literals, the link flag as a bare
 * boolean. The filled script defines __VUSK_DELIVER__, and deliver_event_script later calls it,
 * which runs every listener the page registered for that event. Each reply the bridge reads back
 * is the {ok, value | error} text made on the native side.
 */
#include "shell/page_interface.h"

#include <nlohmann/json.hpp>

namespace vusk::shell {

namespace {

// HANDLER, LABEL and OPEN_LINKS are bare placeholders that page_interface_script replaces, so this
// text must not use those words elsewhere. The __VUSK_SHELL__ check makes a second injection into
// the same page do nothing. Both globals are defined non-writable and non-configurable, so page
// scripts cannot replace them once set.
constexpr std::string_view bridge_source = R"JS(
(() => {
  'use strict';
  if (window.__VUSK_SHELL__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[HANDLER];
  if (!channel) return;

  // The native side answers every call with a string, the JSON of {ok, value | error}, which
  // comes as the message's error: a reply that holds no script value of the native side. A call
  // settled otherwise (WebKit's own reply, with no answer) fails to parse, as a call with no
  // answer should.
  const call = async (cmd, args) => {
    const reply = await channel.postMessage(JSON.stringify({ cmd, args: args === undefined ? {} : args }))
      .then(() => undefined, (failure) => (failure instanceof Error ? failure.message : undefined));
    const answer = JSON.parse(reply);
    if (answer.ok) return answer.value;
    throw answer.error;
  };

  const listeners = new Map();
  let nextListener = 1;

  const windowHandle = (label) => Object.freeze({
    label,
    isVisible: () => call('plugin:window|is_visible', { label }),
    show: () => call('plugin:window|show', { label }).then(() => undefined),
    hide: () => call('plugin:window|hide', { label }).then(() => undefined),
    setFocus: () => call('plugin:window|set_focus', { label }).then(() => undefined),
  });

  const shell = {
    invoke: (cmd, args = {}) => call(String(cmd), args),
    emit: (event, payload) =>
      call('plugin:event|emit', { event, payload: payload === undefined ? null : payload }).then(() => undefined),
    listen: async (event, handler) => {
      // The handler is in place before the native side learns of it, so nothing sent in answer
      // to the registration can arrive ahead of it.
      const id = nextListener++;
      listeners.set(id, { event, handler });
      try {
        await call('plugin:event|listen', { event, handler: id });
      } catch (error) {
        listeners.delete(id);
        throw error;
      }
      return async () => {
        if (listeners.delete(id)) await call('plugin:event|unlisten', { event, eventId: id });
      };
    },
    window: Object.freeze({
      getByLabel: async (label) => {
        const labels = await call('plugin:window|get_all_windows', {});
        return labels.includes(label) ? windowHandle(label) : null;
      },
      current: () => windowHandle(LABEL),
    }),
  };

  Object.defineProperty(window, '__VUSK_SHELL__', { value: Object.freeze(shell), configurable: false, writable: false });
  Object.defineProperty(window, '__VUSK_DELIVER__', {
    value: (event, payload) => {
      for (const [id, listener] of listeners) {
        if (listener.event !== event) continue;
        try {
          listener.handler({ event, id, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
    configurable: false,
    writable: false,
  });

  if (OPEN_LINKS) {
    const allowed = ['http:', 'https:', 'mailto:', 'tel:'];
    document.addEventListener('click', (event) => {
      if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
      const anchor = event.composedPath().find((el) => el instanceof HTMLAnchorElement);
      if (!anchor || !anchor.href) return;
      if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
      let url;
      try {
        url = new URL(anchor.href);
      } catch {
        return;
      }
      if (!allowed.includes(url.protocol)) return;
      event.preventDefault();
      call('plugin:opener|open_url', { url: url.href }).catch((error) => console.error(error));
    });
  }
})();
)JS";

// Each search starts past the text just inserted, so a replacement that itself holds `from` is not
// replaced again. For example, with from "LABEL" and to "\"main\"" (6 characters), the next search
// starts 6 characters after the match.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// Indent -1 gives one line with no extra spaces. ensure_ascii false keeps non-ASCII as UTF-8. The
// replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so any input yields a
// quoted string.
std::string json_quote(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string page_interface_script(std::string_view window_label, std::string_view handler_name, bool open_links) {
    std::string script(bridge_source);
    // The label and handler name are inserted as quoted literals, so quotes or backslashes in them
    // cannot end the string.
    replace_all(script, "HANDLER", json_quote(handler_name));
    replace_all(script, "LABEL", json_quote(window_label));
    replace_all(script, "OPEN_LINKS", open_links ? "true" : "false");
    return script;
}

// The && guard makes the call do nothing on a page where the bridge never ran. payload_json is
// spliced in verbatim as a script expression, which is why it must be JSON.
std::string deliver_event_script(std::string_view event, std::string_view payload_json) {
    return "window.__VUSK_DELIVER__ && window.__VUSK_DELIVER__(" + json_quote(event) + ", " + std::string(payload_json) +
           ");";
}

}  // namespace vusk::shell
