/*
 * Drives the X server's pointer and keyboard through XTest on a separate Xlib connection, opened
 * in the constructor and closed in the destructor. Each action ends with XSync, so the server has
 * handled the faked events before the call returns. Besides button, motion and key events, it can
 * give the input focus to the window under the pointer. It can also send a client message to one
 * window or a whole subtree. Callers must check isValid() first, since the methods use display
 * without a null test.
 */
#include "RealPointer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdint>
#include <vector>

namespace kestrimon::test
{
namespace
{
::Display* x (void* d) { return static_cast<::Display*> (d); }
// Window ids travel through void* handles; this reads the handle's bits back as an integer, the
// inverse of the reinterpret_cast in nudgeTree.
uintptr_t pointer_sized_window (void* handle) { return reinterpret_cast<uintptr_t> (handle); }

/** A connection of the tests' own to the X server (the framework's is private to it), or null
    when the display does not open or offers no XTest. */
::Display* openXTestDisplay()
{
    auto* d = XOpenDisplay (nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    // The extension's event, error and version numbers are unused: only whether XTest is present
    // matters. Without it, the connection is closed so isValid() reports false.
    if (d != nullptr && ! XTestQueryExtension (d, &event, &error, &major, &minor))
    {
        XCloseDisplay (d);
        d = nullptr;
    }
    return d;
}
} // namespace

RealPointer::RealPointer() : display (openXTestDisplay()) {}

RealPointer::~RealPointer()
{
    // Null when construction failed to open the display or found no XTest, so there is nothing to
    // close.
    if (display != nullptr)
        XCloseDisplay (x (display));
}

void RealPointer::moveTo (juce::Point<int> p)
{
    // Screen -1 means the screen the pointer is on now; the coordinates are absolute on that
    // screen.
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
        // Walks down from the root: at each level XQueryPointer names the child that holds the
        // pointer. The loop stops when there is none, leaving the deepest window under the
        // pointer.
        if (! XQueryPointer (d, window, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask) || child == None)
            break;
        window = child;
    }
    ::Window parent = 0, * children = nullptr;
    unsigned int count = 0;
    // Steps up one level unless the parent is the root. For root > editor > GL child, the deepest
    // window is the GL child, so its parent, the editor, gets the focus.
    if (XQueryTree (d, window, &root, &parent, &children, &count) && parent != 0 && parent != root)
        window = parent;
    if (children != nullptr)
        XFree (children);
    // RevertToParent makes the focus fall to the parent if this window goes away.
    XSetInputFocus (d, window, RevertToParent, CurrentTime);
    XSync (d, False);
}

void RealPointer::typeChord (std::initializer_list<const char*> keysyms)
{
    std::vector<unsigned int> codes;
    // All keycodes are resolved before any event, so the presses go out back to back.
    for (const auto* name : keysyms)
        codes.push_back (XKeysymToKeycode (x (display), XStringToKeysym (name)));
    for (const auto code : codes)
        XTestFakeKeyEvent (x (display), code, True, CurrentTime);
    // Releases in reverse: for { "Control_L", "z" } the order is press Control_L, press z, release
    // z, release Control_L, so the modifier spans the whole key.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent (x (display), *it, False, CurrentTime);
    XSync (x (display), False);
}

void RealPointer::pressKey (unsigned long keysym)
{
    // No Shift handling and no release here, so a key can stay held across other calls, such as a
    // modifier during clicks.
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
    // Zero-initialised, so the unused fields, the data included, are sent as zeros.
    XClientMessageEvent event {};
    event.type = ClientMessage;
    event.window = (Window) (pointer_sized_window (nativeWindow));
    // With False, XInternAtom creates the atom if the server does not know it yet, so the name
    // needs no registration beforehand.
    event.message_type = XInternAtom (x (display), "KESTRIMON_TEST_NUDGE", False);
    event.format = 32;
    // With an empty event mask, XSendEvent delivers the event to the client that created the
    // destination window.
    XSendEvent (x (display), event.window, False, NoEventMask, reinterpret_cast<XEvent*> (&event));
    XSync (x (display), False);
}

void RealPointer::nudgeTree (void* nativeWindow)
{
    auto* d = x (display);
    std::vector<::Window> windows { (::Window) pointer_sized_window (nativeWindow) };
    // A breadth-first walk in which the vector is both the queue and the result. An index is used
    // rather than an iterator because insert may reallocate.
    for (size_t i = 0; i < windows.size(); ++i)
    {
        ::Window root = 0, parent = 0, * children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (d, windows[i], &root, &parent, &children, &count) && children != nullptr)
            windows.insert (windows.end(), children, children + count);
        if (children != nullptr)
            XFree (children);
    }
    // Nudges go out only after the whole tree is known, parents before children, with one XSync
    // each.
    for (const auto window : windows)
        nudge (reinterpret_cast<void*> (window));
}

void RealPointer::type (const juce::String& text)
{
    auto* d = x (display);
    // Works as RealKeyboard's key does per character, but Shift's keycode is looked up once and a
    // single XSync covers the whole string.
    const auto shift = XKeysymToKeycode (d, XK_Shift_L);
    for (const auto c : text)
    {
        const auto keysym = (KeySym) c; // Latin-1 keysyms equal their code points
        const auto code = XKeysymToKeycode (d, keysym);
        if (code == 0)
            continue;
        // A character on the key's second level (upper case, most punctuation) needs Shift.
        const auto shifted = XkbKeycodeToKeysym (d, code, 0, 0) != keysym;
        if (shifted)
            XTestFakeKeyEvent (d, shift, True, CurrentTime);
        XTestFakeKeyEvent (d, code, True, CurrentTime);
        XTestFakeKeyEvent (d, code, False, CurrentTime);
        if (shifted)
            XTestFakeKeyEvent (d, shift, False, CurrentTime);
    }
    XSync (d, False);
}
} // namespace kestrimon::test
