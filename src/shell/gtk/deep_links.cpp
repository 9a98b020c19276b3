// Deep links of the program's schemes: taken from the command line of the first or a later launch
// and delivered to the pages as an app event, held for a page that does not listen yet.

#include <gtk/gtk.h>

#include "shell/gtk/glib_support.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/page_interface.h"

namespace vusk::shell::gtk {

namespace {

std::string deep_link_payload(const std::vector<std::string>& links) {
    std::string payload = "[";
    for (size_t i = 0; i < links.size(); ++i) payload += (i ? "," : "") + json_quote(links[i]);
    return payload + "]";
}

}  // namespace

void GtkShell::deliver_held_deep_links(const std::string& window_label, std::vector<std::string> links) {
    // Links that arrived before this page listened (the link that started the program) go to it
    // once the listener is in place, after the listen call has been answered.
    post([this, label = window_label, links = std::move(links)] {
        deliver(label, std::string(DEEP_LINK_EVENT), deep_link_payload(links));
    });
}

void GtkShell::forward_deep_links(std::vector<std::string> links) {
    const std::string payload = deep_link_payload(links);
    for (const auto& label : m_listeners.route_deep_links(window_labels(), links))
        deliver(label, std::string(DEEP_LINK_EVENT), payload);
}

}  // namespace vusk::shell::gtk
