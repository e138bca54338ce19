#include "tools/ForeignWindowErrors.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cstdlib>

namespace
{
/** Opens a connection, makes a window on it and closes the window again: its id now names
    nothing on the server. The connection stays open so the id keeps its owner. */
Window closedWindowOf (Display* display)
{
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 8, 8, 0, 0, 0);
    XSync (display, False);
    XDestroyWindow (display, window);
    XSync (display, False);
    return window;
}

/** Asks for the parent of a window, as JUCE does for the focused one, and waits for the reply. */
void queryTree (Display* display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        XFree (children);
    XSync (display, False);
}
} // namespace

// The test process's main installed the handler, as every test process and the gallery do.
// Each case runs in a child process: Xlib's default handler, when reached, ends it with code 1.
TEST (ForeignWindowErrors, AnotherClientsClosedWindowIsIgnoredButThisClientsStillEndsTheProcess)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (
        {
            auto* mine = XOpenDisplay (nullptr);
            auto* other = XOpenDisplay (nullptr);
            if (mine == nullptr || other == nullptr)
                std::_Exit (3);
            queryTree (mine, closedWindowOf (other));
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");

    EXPECT_EXIT (
        {
            auto* mine = XOpenDisplay (nullptr);
            if (mine == nullptr)
                std::_Exit (3);
            queryTree (mine, closedWindowOf (mine));
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (1), "BadWindow");
}
