#pragma once

#include <juce_graphics/juce_graphics.h>

namespace design
{
/** A font of the display face (headings, buttons, captions) when display is true, else of the
    text face (body text, menus, values); height in pixels. The two embedded OpenType faces are
    created from memory once per process on first use and shared read-only by every thread
    that draws text. */
juce::Font getFont (float height, bool display);

/** The embedded face itself; nullptr only if the embedded bytes could not be read. */
juce::Typeface::Ptr getTypeface (bool display);
} // namespace design
