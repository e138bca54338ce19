#pragma once

#include <juce_graphics/juce_graphics.h>

namespace design
{
/** A font of the display face (headings, buttons, captions) when display is true, else of the
    text face (body text, menus, values); height in pixels. The faces are created once per
    process on first use and shared read-only by every thread that draws text. */
juce::Font getFont (float height, bool display);
} // namespace design
