/*
 * Holds the running relay links as shared pointers under one mutex: add answers a copy of the
 * earlier links, find looks one up by id, forget drops one.
 */
#include "core/relay_links.h"

#include <algorithm>

namespace vusk::core {

std::vector<std::shared_ptr<RelayLink>> RelayLinks::add(std::shared_ptr<RelayLink> link) {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<RelayLink>> others = m_links;
    m_links.push_back(std::move(link));
    return others;
}

std::shared_ptr<RelayLink> RelayLinks::find(std::string_view id) {
    std::lock_guard lock(m_mutex);
    for (const auto& link : m_links)
        if (link->id == id) return link;
    return nullptr;
}

void RelayLinks::forget(const std::shared_ptr<RelayLink>& link) {
    std::lock_guard lock(m_mutex);
    // Removal compares pointers, not ids; an unknown link changes nothing.
    std::erase(m_links, link);
}

}  // namespace vusk::core
