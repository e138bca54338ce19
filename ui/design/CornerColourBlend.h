#pragma once

#include <juce_graphics/juce_graphics.h>
#include <array>

namespace design
{
/** The opaque colour of a weighted mixture of eight colours that keeps the mixture's mean
    saturation and brightness (a plain RGB mean of saturated colours turns grey). A single weight
    of 1 gives that colour back. All-zero weights or all-black colours give black.
    Any thread; no allocation. */
juce::Colour blendCornerColours (const std::array<juce::Colour, 8>& colours, const std::array<float, 8>& weights) noexcept;
} // namespace design
