#pragma once

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>
#include <memory>

namespace kestrimon::test
{
/** The X server's own pointer and keyboard, moved, pressed and typed through the XTest
    extension: pointer events reach whichever window lies under the pointer (the plug-in's
    embedded window included) and keys the window that has the input focus, exactly as a
    user's would. Valid when the display opened and offers XTest. Message thread. */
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
    /** Gives the keyboard focus to the editor window under the pointer, as a window manager
        does on a click (the X server may ignore a client's own request made with an older
        time stamp). The deepest window there is the editor's OpenGL child window, which takes
        no keys; the focus goes to the window that holds it. Then keys typed go to the editor. */
    void focusWindowUnderPointer();
    /** Presses the keys named (X keysym names: "Control_L", "Shift_L", "z", "Escape") in order,
        then releases them in reverse: a chord such as { "Control_L", "z" }. */
    void typeChord (std::initializer_list<const char*> keysyms);
    /** A key of the server's keyboard, by X keysym (XK_a, XK_Control_L, XK_Delete...). */
    void pressKey (unsigned long keysym);
    void releaseKey (unsigned long keysym);
    /** Sends an event the window ignores (a client message of a type of our own) to the X window
        of this native handle. A client whose OpenGL thread shares its X connection can have read
        input events into Xlib's queue while its message thread was not looking; the framework
        serves that queue only when the connection becomes readable, which this makes it. */
    void nudge (void* nativeWindow);
    /** Nudges this window and every window inside it: a hosted plug-in's windows belong to the
        plug-in's own X connection, which the host's window does not reach. */
    void nudgeTree (void* nativeWindow);
    /** Types printable Latin-1 text key by key, with Shift where a character needs it. */
    void type (const juce::String& text);

private:
    void* display = nullptr; // the X connection (Display*)
};
} // namespace kestrimon::test
