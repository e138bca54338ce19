#pragma once

// Pixel probes of the freeze panel's strand in a picture of the whole editor on its Evolve page.

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <set>
#include <utility>

namespace kestrimon::test
{
/** The strand's band on the canvas: the freeze panel's strand rectangle with room for its swell,
    in the pixels of a picture of the whole editor. */
inline juce::Rectangle<int> strandBand (const juce::Image& image)
{
    const auto scale = (float) image.getWidth() / 1400.0f;
    return (juce::Rectangle<float> (284.0f, 470.0f, 832.0f, 120.0f) * scale).toNearestInt();
}

/** Distinct colours of an area, sampled at every second pixel of every second row. */
inline int distinctColours (const juce::Image& image, juce::Rectangle<int> area)
{
    std::set<juce::uint32> seen;
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            seen.insert (image.getPixelAt (x, y).getARGB());
    return (int) seen.size();
}

/** Pixels of the strand band that differ by more than 24 in some channel between two pictures
    of one size, and the band's pixels. */
inline std::pair<int, int> strandPixelsDiffering (const juce::Image& a, const juce::Image& b)
{
    const auto band = strandBand (a);
    int differing = 0, total = 0;
    for (int y = band.getY(); y < band.getBottom(); ++y)
        for (int x = band.getX(); x < band.getRight(); ++x, ++total)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            differing += std::abs ((int) p.getRed() - (int) q.getRed()) > 24 || std::abs ((int) p.getGreen() - (int) q.getGreen()) > 24
                                 || std::abs ((int) p.getBlue() - (int) q.getBlue()) > 24
                             ? 1
                             : 0;
        }
    return { differing, total };
}
} // namespace kestrimon::test
