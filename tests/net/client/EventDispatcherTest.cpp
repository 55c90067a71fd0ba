/*
 * Checks how listeners are called by event name, how a listener's exception comes out of
 * dispatchEvent, and how an event stores its parameters and prints itself. The dispatcher calls
 * listeners directly, so the results can be read as soon as dispatchEvent returns.
 */
#include "net/client/EventDispatcher.h"

#include <gtest/gtest.h>

#include "net/client/base/Errors.h"

namespace velmor::client {
namespace {

TEST(EventDispatcherTest, ListenersRunInOrderAndTwiceWhenAddedTwice) {
    EventDispatcher dispatcher;
    std::vector<std::string> calls;
    IEventListener first = [&](Event &e) { calls.push_back("1:" + e.getName()); };
    dispatcher.addEventListener("connect", first);
    dispatcher.addEventListener("connect", [&](Event &) { calls.push_back("2"); });
    // The same listener added again is not merged with the first: it runs once for each time it
    // was added, in its own place in the order.
    dispatcher.addEventListener("connect", first);
    Event evt("connect");
    dispatcher.dispatchEvent(&evt);
    EXPECT_EQ(calls, (std::vector<std::string>{"1:connect", "2", "1:connect"}));
    Event other("onevent");
    dispatcher.dispatchEvent(&other);
    // A null event is ignored, as is an event whose name has no listener.
    dispatcher.dispatchEvent(nullptr);
    EXPECT_EQ(calls.size(), 3u);
    dispatcher.removeAllEventListener();
    dispatcher.dispatchEvent(&evt);
    EXPECT_EQ(calls.size(), 3u);
}

TEST(EventDispatcherTest, FailingListenerStopsTheDispatchAndCarriesTheCause) {
    EventDispatcher dispatcher;
    int after = 0;
    dispatcher.addEventListener("connect", [](Event &) { throw std::runtime_error("boom"); });
    dispatcher.addEventListener("connect", [&](Event &) { ++after; });
    Event evt("connect");
    try {
        dispatcher.dispatchEvent(&evt);
        FAIL() << "no error";
    } catch (const DispatchError &e) {
        EXPECT_STREQ(e.what(), " Error dispatching event connect");
        try {
            // Throws the original exception carried inside the DispatchError. Without one it would
            // simply return, and the FAIL below would be reached.
            std::rethrow_if_nested(e);
            FAIL() << "no cause";
        } catch (const std::runtime_error &cause) {
            EXPECT_STREQ(cause.what(), "boom");
        }
    }
    EXPECT_EQ(after, 0);
}

TEST(EventTest, ParametersAndTextForm) {
    Event evt("connect");
    EXPECT_THROW(evt.getParameter("code"), KeyNotFoundError);
    evt.setParameter("code", 7);
    evt.setParameter("code", 3);
    EXPECT_EQ(std::any_cast<int>(evt.getParameter("code")), 3);
    // With one parameter set, an unknown name gives an empty value; before any was set, the same
    // call threw. Setting "code" again replaced 7 with 3.
    EXPECT_FALSE(evt.getParameter("other").has_value());
    EXPECT_EQ(evt.ToString(), "Event { Name:connect, Source: , Params: {code: 3} }");
}

} // namespace
} // namespace velmor::client
