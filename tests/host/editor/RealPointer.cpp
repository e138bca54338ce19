#include "RealPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kestrimon::test
{
namespace
{
::Display* x (void* d) { return static_cast<::Display*> (d); }
} // namespace

void* openXTestDisplay()
{
    auto* d = XOpenDisplay (nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (d != nullptr && ! XTestQueryExtension (d, &event, &error, &major, &minor))
    {
        XCloseDisplay (d);
        d = nullptr;
    }
    return d;
}

void closeXTestDisplay (void* d)
{
    if (d != nullptr)
        XCloseDisplay (x (d));
}

RealPointer::RealPointer() : display (openXTestDisplay()) {}

RealPointer::~RealPointer()
{
    closeXTestDisplay (display);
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
} // namespace kestrimon::test
