#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vusk::shell {

inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";
inline constexpr size_t MAX_HELD_DEEP_LINKS = 16;

// The event listeners of the pages, by window, and the deep links held for windows whose page does
// not listen for them yet. A listener belongs to the page that registered it: when the window
// shows another document (a navigation or a reload) or goes away, its listeners go too, so a link
// that arrives before the new page listens is held for it instead of being sent to nobody.
// Not thread-safe; the shell uses it on its main thread.
class PageListeners {
public:
    // Registers a listener. When it listens for deep links, returns the links held for its window
    // (oldest first), which are no longer held.
    std::vector<std::string> add(std::string_view window, std::string_view event, uint64_t id);
    void remove(std::string_view window, uint64_t id);

    // The window's page was replaced: its listeners are dropped; held links stay for the next page.
    void page_replaced(std::string_view window);
    // The window is gone: its listeners and its held links are dropped.
    void window_gone(std::string_view window);

    // Deep links that reached the program, for the given windows: returns the windows whose page
    // listens for them now; the others hold them (the newest MAX_HELD_DEEP_LINKS each).
    std::vector<std::string> route_deep_links(const std::vector<std::string>& windows,
                                              const std::vector<std::string>& links);

private:
    bool listens(std::string_view window, std::string_view event) const;

    std::map<std::pair<std::string, uint64_t>, std::string> m_listeners;  // (window, id) -> event
    std::map<std::string, std::vector<std::string>, std::less<>> m_held;
};

}  // namespace vusk::shell
