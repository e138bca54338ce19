#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace kestrimon::test
{
/** The X server's own pointer and keyboard, moved and pressed through the XTest extension: the
    events reach whichever window lies under the pointer, or has the keyboard focus (the
    plug-in's embedded window included), exactly as a user's would. Valid when the display
    opened and offers XTest. Message thread. */
class RealPointer
{
public:
    RealPointer();
    ~RealPointer();

    bool isValid() const noexcept { return display != nullptr; }
    void moveTo (juce::Point<int> screenPosition);
    /** Button 1 left, 3 right. */
    void press (int button);
    void release (int button);
    /** A key of the server's keyboard, by X keysym (XK_a, XK_Control_L, XK_Delete...). */
    void pressKey (unsigned long keysym);
    void releaseKey (unsigned long keysym);
    /** Sends an event the window ignores (a client message of a type of our own) to the X window
        of this native handle. A client whose OpenGL thread shares its X connection can have read
        input events into Xlib's queue while its message thread was not looking; the framework
        serves that queue only when the connection becomes readable, which this makes it. */
    void nudge (void* nativeWindow);

private:
    void* display = nullptr; // the X connection (Display*)
};
} // namespace kestrimon::test
