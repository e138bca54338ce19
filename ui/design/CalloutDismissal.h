#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Closing the floating panel a control sits in. Message thread. */
namespace design
{
/** Walks up from c and dismisses the first call-out box it finds (its owner deletes it, and
    with it c, once the box has left its modal state: not during this call). False when c sits
    in no call-out box. A button that opens a chooser or another panel copies its action, calls
    this, then runs the copy. */
bool dismissEnclosingCallout (juce::Component& c);
} // namespace design
