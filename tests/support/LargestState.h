#pragma once

#include "core/KestrimonProcessor.h"
#include "state/StateTree.h"

/** The largest state a host can save: every corner holding 12 s of stereo audio at 192 kHz,
    embedded. Built from the processor's own tree with the "IR" children replaced; about
    200 MB as a tree. Allocates; any thread that may write the tree. */
inline juce::ValueTree makeLargestStateTree (KestrimonProcessor& p)
{
    constexpr double rate = 192000.0;
    constexpr int samples = 12 * 192000;
    auto tree = p.writeStateTree (false);
    std::vector<float> left ((size_t) samples), right ((size_t) samples);
    for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
    {
        // Distinct per corner and channel, never exactly representable at 24 bits.
        uint32_t x = 0x9E3779B9u * (uint32_t) (c + 1);
        for (int i = 0; i < samples; ++i)
        {
            x ^= x << 13; x ^= x >> 17; x ^= x << 5;
            left[(size_t) i] = ((float) (x & 0xFFFFFF) / 16777216.0f - 0.5f) * 0.7f;
            right[(size_t) i] = -0.5f * left[(size_t) i] + 1.0e-7f * (float) c;
        }
        auto ir = tree.getChildWithProperty ("corner", c);
        ir.setProperty ("rate", rate, nullptr).setProperty ("samples", samples, nullptr).setProperty ("factory", false, nullptr)
          .setProperty ("path", "/library/long " + juce::String (c) + ".wav", nullptr).setProperty ("referenceOnly", false, nullptr)
          .setProperty ("audio", encodeFloatBlock ({ left.data(), right.data() }, samples), nullptr);
    }
    return tree;
}
