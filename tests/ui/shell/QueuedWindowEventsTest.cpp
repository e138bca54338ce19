// Keys that another thread read off the framework's X connection (the OpenGL thread does, with
// every reply it waits for) reach their window when the queue is served.

#include "ConnectionQueueReader.h"
#include "EditorTestSupport.h"
#include "host/editor/RealPointer.h"
#include "platform/QueuedWindowEvents.h"

#include <gtest/gtest.h>

namespace queued_window_events_test
{
struct KeyWindow : juce::Component
{
    KeyWindow()
    {
        setWantsKeyboardFocus (true);
        setBounds (100, 100, 300, 200);
    }
    bool keyPressed (const juce::KeyPress& key) override
    {
        keys.add (key);
        return true;
    }
    juce::Array<juce::KeyPress> keys;
};
} // namespace queued_window_events_test

TEST (QueuedWindowEvents, AChordReadIntoTheQueueReachesTheFocusedWindowWhenServed)
{
    using namespace kestrimon::test;
    RealPointer pointer;
    ASSERT_TRUE (pointer.isValid()) << "no display with XTest";
    queued_window_events_test::KeyWindow window;
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    pointer.moveTo (window.getScreenBounds().getCentre());
    // The window has the keys once the framework has seen the server's focus arrive.
    ASSERT_TRUE (waitUntil ([&] {
        if (window.getPeer() != nullptr && ! window.hasKeyboardFocus (false))
            pointer.focusWindowUnderPointer();
        return window.hasKeyboardFocus (false);
    })) << "the window never took the focus";
    deliverPendingMessages();
    window.keys.clear();

    pointer.typeChord ({ "Control_L", "Shift_L", "r" });
    ASSERT_GT (readWindowEventsIntoQueue(), 0) << "the chord's events were not queued";
    EXPECT_TRUE (window.keys.isEmpty()) << "nothing has served the queue yet";

    EXPECT_GT (kestrimon::platform::serveQueuedWindowEvents(), 0);
    ASSERT_EQ (window.keys.size(), 1);
    const auto mods = window.keys[0].getModifiers();
    EXPECT_TRUE (mods.isCtrlDown() && mods.isShiftDown());
    EXPECT_TRUE (window.keys[0].getKeyCode() == 'r' || window.keys[0].getKeyCode() == 'R') << window.keys[0].getKeyCode();
    EXPECT_EQ (kestrimon::platform::serveQueuedWindowEvents(), 0) << "the queue is left empty";
}
