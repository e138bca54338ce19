#include "RealPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdint>

namespace kestrimon::test
{
namespace
{
::Display* x (void* d) { return static_cast<::Display*> (d); }
uintptr_t pointer_sized_window (void* handle) { return reinterpret_cast<uintptr_t> (handle); }
} // namespace

RealPointer::RealPointer()
{
    // A connection of our own: the framework's display is private to it.
    auto* d = XOpenDisplay (nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (d != nullptr && ! XTestQueryExtension (d, &event, &error, &major, &minor))
    {
        XCloseDisplay (d);
        d = nullptr;
    }
    display = d;
}

RealPointer::~RealPointer()
{
    if (display != nullptr)
        XCloseDisplay (x (display));
}

void RealPointer::moveTo (juce::Point<int> p)
{
    XTestFakeMotionEvent (x (display), -1, p.x, p.y, CurrentTime);
    XSync (x (display), False);
}

void RealPointer::press (int button)
{
    XTestFakeButtonEvent (x (display), (unsigned) button, True, CurrentTime);
    XSync (x (display), False);
}

void RealPointer::release (int button)
{
    XTestFakeButtonEvent (x (display), (unsigned) button, False, CurrentTime);
    XSync (x (display), False);
}
void RealPointer::pressKey (unsigned long keysym)
{
    XTestFakeKeyEvent (x (display), XKeysymToKeycode (x (display), (KeySym) keysym), True, CurrentTime);
    XSync (x (display), False);
}

void RealPointer::releaseKey (unsigned long keysym)
{
    XTestFakeKeyEvent (x (display), XKeysymToKeycode (x (display), (KeySym) keysym), False, CurrentTime);
    XSync (x (display), False);
}
void RealPointer::nudge (void* nativeWindow)
{
    XClientMessageEvent event {};
    event.type = ClientMessage;
    event.window = (Window) (pointer_sized_window (nativeWindow));
    event.message_type = XInternAtom (x (display), "KESTRIMON_TEST_NUDGE", False);
    event.format = 32;
    XSendEvent (x (display), event.window, False, NoEventMask, reinterpret_cast<XEvent*> (&event));
    XSync (x (display), False);
}
} // namespace kestrimon::test
