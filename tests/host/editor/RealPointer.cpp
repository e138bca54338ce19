#include "RealPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <vector>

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

void RealPointer::focusWindowUnderPointer()
{
    auto* d = x (display);
    ::Window window = DefaultRootWindow (d), root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    for (;;)
    {
        if (! XQueryPointer (d, window, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask) || child == None)
            break;
        window = child;
    }
    ::Window parent = 0, * children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (d, window, &root, &parent, &children, &count) && parent != 0 && parent != root)
        window = parent;
    if (children != nullptr)
        XFree (children);
    XSetInputFocus (d, window, RevertToParent, CurrentTime);
    XSync (d, False);
}

void RealPointer::typeChord (std::initializer_list<const char*> keysyms)
{
    std::vector<unsigned int> codes;
    for (const auto* name : keysyms)
        codes.push_back (XKeysymToKeycode (x (display), XStringToKeysym (name)));
    for (const auto code : codes)
        XTestFakeKeyEvent (x (display), code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent (x (display), *it, False, CurrentTime);
    XSync (x (display), False);
}
} // namespace kestrimon::test
