/*
 * Mixes eight colours by weight into one opaque colour. For each colour it adds up weighted RGB,
 * weighted saturation ((max − min) / max) and weighted brightness (max). It then reshapes the mean
 * RGB so that its top channel equals the mean brightness and its spread moves towards the mean
 * saturation.
 */
#include "CornerColourBlend.h"

#include <algorithm>

namespace design
{
juce::Colour blendCornerColours (const std::array<juce::Colour, 8>& colours, const std::array<float, 8>& weights) noexcept
{
    float total = 0.0f, rgb[3] {}, saturation = 0.0f, brightness = 0.0f;
    for (size_t k = 0; k < 8; ++k)
    {
        const auto w = weights[k];
        const float channels[3] { colours[k].getFloatRed(), colours[k].getFloatGreen(), colours[k].getFloatBlue() };
        const auto hi = std::max ({ channels[0], channels[1], channels[2] });
        const auto lo = std::min ({ channels[0], channels[1], channels[2] });
        total += w;
        for (int c = 0; c < 3; ++c)
            rgb[c] += w * channels[c];
        saturation += w * (hi > 0.0f ? (hi - lo) / hi : 0.0f);
        brightness += w * hi;
    }
    // Testing the negation also catches a NaN total.
    if (! (total > 0.0f))
        return juce::Colours::black;
    for (auto& c : rgb)
        c /= total;
    saturation /= total;
    brightness /= total;

    const auto hi = std::max ({ rgb[0], rgb[1], rgb[2] });
    const auto lo = std::min ({ rgb[0], rgb[1], rgb[2] });
    if (! (hi > 0.0f))
        return juce::Colours::black;
    const auto spread = hi - lo;
    // With k = 0 the formula gives the mean colour rescaled to the mean brightness. k widens the
    // gap below the top channel by the missing saturation; the +0.2 avoids a division by zero for
    // a grey mean (spread 0). Example: red and green at weight 1 each give mean (0.5, 0.5, 0),
    // spread 0.5, saturation 1 and brightness 1, so k = 0 and the result is (1, 1, 0).
    const auto k = (saturation - spread / hi) / (spread + 0.2f);

    float out[3];
    for (int c = 0; c < 3; ++c)
        out[c] = std::clamp (((rgb[c] - lo) * (1.0f / hi + k) + 1.0f - k * spread - spread / hi) * brightness, 0.0f, 1.0f);
    return juce::Colour::fromFloatRGBA (out[0], out[1], out[2], 1.0f);
}
} // namespace design
