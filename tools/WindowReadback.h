#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrimon::tools
{
/** The pixels of a top-level window as the X server shows them (its child windows, such as an
    OpenGL context's, included), read with XGetImage. An invalid image when the component has
    no peer, the display cannot be opened or the read fails. Message thread. */
juce::Image readWindowPixels (juce::Component& topLevel);
} // namespace kestrimon::tools
