/*
 * Tests how PageListeners routes deep links between windows. A link goes to every window whose
 * current page has a deep-link listener. A window without one holds the link, and add hands the
 * held links over when that page first adds a deep-link listener. Replacing a page or removing its
 * last listener puts the window back to holding, and window_gone drops whatever that window held.
 */
#include "shell/page_listeners.h"

#include <gtest/gtest.h>

using vusk::shell::DEEP_LINK_EVENT;
using vusk::shell::PageListeners;
using Links = std::vector<std::string>;

namespace {

// The full set of open window labels passed to route_deep_links.
const std::vector<std::string> windows = {"main", "hud"};

}  // namespace

TEST(PageListeners, LinksGoToListeningPagesAndWaitForTheOthers) {
    PageListeners listeners;
    EXPECT_EQ(listeners.add("main", DEEP_LINK_EVENT, 1), Links{});
    listeners.add("hud", "other-event", 1);
    // hud listens only to another event, so main alone receives the link and hud holds it.
    EXPECT_EQ(listeners.route_deep_links(windows, {"zorvane://a"}), Links{"main"});
    // The hud page held the link; it gets it once it listens, and only once.
    EXPECT_EQ(listeners.add("hud", DEEP_LINK_EVENT, 2), Links{"zorvane://a"});
    // The held link was handed over by the previous add, so a second listener receives nothing.
    EXPECT_EQ(listeners.add("hud", DEEP_LINK_EVENT, 3), Links{});
    // Once both windows listen, the link goes to both, in the order given.
    EXPECT_EQ(listeners.route_deep_links(windows, {"zorvane://b"}), windows);
}

TEST(PageListeners, AReplacedPageNoLongerCountsAsListening) {
    PageListeners listeners;
    listeners.add("main", DEEP_LINK_EVENT, 1);
    // page_replaced clears main's listeners, so the window holds links again.
    listeners.page_replaced("main");
    // The link comes before the new page listens: it is held, not sent to the old page's listener.
    EXPECT_EQ(listeners.route_deep_links({"main"}, {"zorvane://after-reload"}), Links{});
    // The new page may reuse the old page's listener ids.
    EXPECT_EQ(listeners.add("main", DEEP_LINK_EVENT, 1), Links{"zorvane://after-reload"});
    EXPECT_EQ(listeners.route_deep_links({"main"}, {"zorvane://next"}), Links{"main"});
}

TEST(PageListeners, RemovingTheLastListenerHoldsLinksAgain) {
    PageListeners listeners;
    listeners.add("main", DEEP_LINK_EVENT, 1);
    listeners.add("main", DEEP_LINK_EVENT, 2);
    listeners.remove("main", 1);
    EXPECT_EQ(listeners.route_deep_links({"main"}, {"zorvane://a"}), Links{"main"});
    listeners.remove("main", 2);
    // Removing an id that was never added is ignored.
    listeners.remove("main", 99);
    EXPECT_EQ(listeners.route_deep_links({"main"}, {"zorvane://b"}), Links{});
    EXPECT_EQ(listeners.add("main", DEEP_LINK_EVENT, 3), Links{"zorvane://b"});
}

TEST(PageListeners, HeldLinksAreBoundedAndDroppedWithTheirWindow) {
    PageListeners listeners;
    Links sent;
    for (int i = 0; i < 20; ++i) sent.push_back("zorvane://" + std::to_string(i));
    listeners.route_deep_links({"main"}, Links(sent.begin(), sent.begin() + 10));
    listeners.route_deep_links({"main"}, Links(sent.begin() + 10, sent.end()));
    // The window keeps only the newest 16 of the 20 held links, so the first four are dropped.
    EXPECT_EQ(listeners.add("main", DEEP_LINK_EVENT, 1), Links(sent.begin() + 4, sent.end()));

    listeners.route_deep_links({"hud"}, {"zorvane://x"});
    // window_gone discards hud's held link, so a later listener there receives nothing.
    listeners.window_gone("hud");
    EXPECT_EQ(listeners.add("hud", DEEP_LINK_EVENT, 1), Links{});
}
