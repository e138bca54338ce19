#pragma once

#include <juce_core/juce_core.h>

namespace kestrimon::test
{
/** The X server's own keyboard, typed on through the XTest extension: the keys reach the
    window that has the keyboard focus exactly as a user's would. Valid when the display opened
    and offers XTest. Message thread. */
class RealKeyboard
{
public:
    RealKeyboard();
    ~RealKeyboard();

    bool isValid() const noexcept { return display != nullptr; }
    /** Types printable Latin-1 text, with Shift where a character needs it. */
    void type (const juce::String& text);
    /** Presses and releases one key given by its X keysym (e.g. XK_Return = 0xff0d). */
    void tap (unsigned long keysym);

private:
    void key (unsigned long keysym);
    void* display = nullptr; // the X connection (Display*)
};
} // namespace kestrimon::test
