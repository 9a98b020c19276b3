#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vusk::core {

// One realtime relay link as the commands and the link's own thread share it. The link's thread
// (voice/realtime_relay.cpp) does everything else; here are only the values both sides touch.
struct RelayLink {
    std::string id;      // the page's own name for the link
    std::string window;  // of the page that opened it
    std::mutex mutex;
    std::deque<std::string> uplink;  // under mutex
    std::size_t uplink_bytes = 0;    // under mutex
    std::atomic<bool> open{false};
    std::atomic<bool> close_asked{false};
};

// The links now running, one table per application handle. Each function is safe from any
// thread; the table's lock is held only while the list is read or changed.
class RelayLinks {
public:
    // Adds `link` and answers the links that ran before it.
    std::vector<std::shared_ptr<RelayLink>> add(std::shared_ptr<RelayLink> link);
    // The running link named `id`; none when there is no such link.
    std::shared_ptr<RelayLink> find(std::string_view id);
    void forget(const std::shared_ptr<RelayLink>& link);

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<RelayLink>> m_links;  // under m_mutex
};

}  // namespace vusk::core
