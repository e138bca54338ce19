// Compiled alone: the X headers' macros (None, KeyPress, Status) clash with the framework's
// names in the sources around it.
#include <X11/Xlib.h>

#include "ConnectionQueueReader.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrimon::test
{
int readWindowEventsIntoQueue()
{
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windows != nullptr ? windows->getDisplay() : nullptr;
    if (display == nullptr)
        return 0;
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xSync (display, False);
    return x->xEventsQueued (display, QueuedAlready);
}
} // namespace kestrimon::test
