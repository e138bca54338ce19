#pragma once

#include <juce_graphics/juce_graphics.h>

namespace design
{
/** The maker's logo as one outline, parsed from the embedded SVG: the outlines of all its
    shapes in the SVG's own units, to be filled with the even-odd rule (set on the path). Empty
    only if the embedded bytes could not be parsed. Parses on every call: callers keep it.
    Any thread. */
juce::Path readLogoOutline();
} // namespace design
