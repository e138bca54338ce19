// Compiled alone: the X headers' macros (None, KeyPress, Status) clash with the framework's
// names in the sources around it.
#include <X11/Xlib.h>

#include "platform/QueuedWindowEvents.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace kestrimon::platform
{
int serveQueuedWindowEvents()
{
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windows != nullptr ? windows->getDisplay() : nullptr;
    if (display == nullptr)
        return 0;
    // Xlib's queue length, read without the X lock: the render thread holds that lock for a
    // whole buffer swap, and waiting for it on every frame tick would pace the message thread
    // by the swaps. A length read mid-change is at worst served on the next tick.
    const auto queued = QLength (display);
    // The connection's own handler, as if its socket had become readable: it handles every
    // queued event in order, then returns when none is left.
    if (queued > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (display));
    return queued;
}
} // namespace kestrimon::platform
