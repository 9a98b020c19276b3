// Deep links of the program's schemes: taken from the command line of the first or a later launch
// and delivered to the pages as an app event, held for a page that does not listen yet.

#include <gtk/gtk.h>

#include "shell/gtk/glib_support.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/page_interface.h"

namespace vusk::shell::gtk {

namespace {

constexpr const char* DEEP_LINK_EVENT = "deep-link://new-url";
constexpr size_t MAX_PENDING_DEEP_LINKS = 16;

std::string deep_link_payload(const std::vector<std::string>& links) {
    std::string payload = "[";
    for (size_t i = 0; i < links.size(); ++i) payload += (i ? "," : "") + json_quote(links[i]);
    return payload + "]";
}

}  // namespace

void GtkShell::deliver_held_deep_links(std::string_view window_label, std::string_view event) {
    if (event != DEEP_LINK_EVENT) return;
    // Links that arrived before this page listened (the link that started the program) go to it
    // once the listener is in place, after this call has been answered.
    if (auto it = m_pending_deep_links.find(window_label); it != m_pending_deep_links.end()) {
        post([this, label = std::string(window_label), links = std::move(it->second)] {
            deliver(label, DEEP_LINK_EVENT, deep_link_payload(links));
        });
        m_pending_deep_links.erase(it);
    }
}

void GtkShell::forward_deep_links(std::vector<std::string> links) {
    for (const auto& label : window_labels()) {
        bool listening = false;
        for (const auto& [key, listened_event] : m_listeners)
            listening = listening || (key.first == label && listened_event == DEEP_LINK_EVENT);
        if (listening) {
            deliver(label, DEEP_LINK_EVENT, deep_link_payload(links));
            continue;
        }
        auto& pending = m_pending_deep_links[label];
        pending.insert(pending.end(), links.begin(), links.end());
        if (pending.size() > MAX_PENDING_DEEP_LINKS)
            pending.erase(pending.begin(), pending.end() - MAX_PENDING_DEEP_LINKS);
    }
}

}  // namespace vusk::shell::gtk
