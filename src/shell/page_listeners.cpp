/*
 * Tracks which page listeners each window has, keyed by (window, id), and queues deep links for
 * windows that do not yet listen for them. route_deep_links sorts windows into those to notify now
 * and those whose queue grows. add hands a window's queue back once a deep-link listener
 * registers.
 */
#include "shell/page_listeners.h"

namespace vusk::shell {

std::vector<std::string> PageListeners::add(std::string_view window, std::string_view event, uint64_t id) {
    // Registering the same (window, id) again overwrites its event.
    m_listeners[{std::string(window), id}] = std::string(event);
    if (event != DEEP_LINK_EVENT) return {};
    auto it = m_held.find(window);
    if (it == m_held.end()) return {};
    std::vector<std::string> links = std::move(it->second);
    m_held.erase(it);
    return links;
}

void PageListeners::remove(std::string_view window, uint64_t id) { m_listeners.erase({std::string(window), id}); }

void PageListeners::page_replaced(std::string_view window) {
    for (auto it = m_listeners.begin(); it != m_listeners.end();)
        it = it->first.first == window ? m_listeners.erase(it) : std::next(it);
}

void PageListeners::window_gone(std::string_view window) {
    page_replaced(window);
    // page_replaced keeps held links, so they are dropped here separately.
    if (auto it = m_held.find(window); it != m_held.end()) m_held.erase(it);
}

std::vector<std::string> PageListeners::route_deep_links(const std::vector<std::string>& windows,
                                                         const std::vector<std::string>& links) {
    std::vector<std::string> now;
    for (const auto& window : windows) {
        if (listens(window, DEEP_LINK_EVENT)) {
            now.push_back(window);
            continue;
        }
        // operator[] creates an empty queue for a window seen for the first time.
        auto& held = m_held[window];
        held.insert(held.end(), links.begin(), links.end());
        // Keeps the newest links: 10 held plus 10 new gives 20, and the first 4 are erased to
        // leave 16.
        if (held.size() > MAX_HELD_DEEP_LINKS) held.erase(held.begin(), held.end() - MAX_HELD_DEEP_LINKS);
    }
    return now;
}

bool PageListeners::listens(std::string_view window, std::string_view event) const {
    for (const auto& [key, listened] : m_listeners)
        if (key.first == window && listened == event) return true;
    return false;
}

}  // namespace vusk::shell
