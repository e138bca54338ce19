/*
 * Types on the X server's keyboard through XTest, using an Xlib connection opened when the object
 * is built. type sends each character of a string to key as a keysym, and tap sends one keysym.
 * key finds the keycode and holds Shift_L when the character is not on the key's first level. It
 * then calls XSync, so the server has handled the events before the call returns.
 */
#include "RealKeyboard.h"
#include "RealPointer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestrimon::test
{
namespace
{
::Display* x (void* d) { return static_cast<::Display*> (d); }
} // namespace

RealKeyboard::RealKeyboard() : display (openXTestDisplay()) {}

RealKeyboard::~RealKeyboard()
{
    closeXTestDisplay (display);
}

void RealKeyboard::key (unsigned long keysym)
{
    auto* d = x (display);
    const auto code = XKeysymToKeycode (d, (KeySym) keysym);
    // Keycode 0 means no key on the current map produces this keysym, so the character is dropped
    // without any event.
    if (code == 0)
        return;
    // A character on the key's second level (upper case, most punctuation) needs Shift.
    const auto shifted = XkbKeycodeToKeysym (d, code, 0, 0) != (KeySym) keysym;
    const auto shift = XKeysymToKeycode (d, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent (d, shift, True, CurrentTime);
    XTestFakeKeyEvent (d, code, True, CurrentTime);
    XTestFakeKeyEvent (d, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent (d, shift, False, CurrentTime);
    // XSync waits until the server has processed the fake presses, so a test can check their
    // effect straight after the call.
    XSync (d, False);
}

void RealKeyboard::type (const juce::String& text)
{
    for (const auto c : text)
        key ((unsigned long) c); // Latin-1 keysyms equal their code points
}

void RealKeyboard::tap (unsigned long keysym)
{
    key (keysym);
}
} // namespace kestrimon::test
