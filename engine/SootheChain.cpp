/*
 * Runs three resonance banks (main, low and sub) in series on a stereo buffer, then blends the
 * result with a dry copy. When per-sample gains are given, each sample is divided by its gain
 * before the banks and multiplied by it after the mix. prepare sizes the dry buffer and may
 * allocate; reset returns the banks to unity gain. process replaces non-finite samples with 0 and
 * returns how many it replaced.
 */
#include "engine/SootheChain.h"

#include <algorithm>
#include <cmath>

namespace
{
// Replaces non-finite samples by 0 and returns how many it replaced.
int replaceNonFinite (float* data, int numSamples) noexcept
{
    int count = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        if (! std::isfinite (data[i]))
        {
            data[i] = 0.0f;
            ++count;
        }
    }
    return count;
}
} // namespace

SootheChain::SootheChain() = default;

void SootheChain::prepare (double sampleRate, int maximumBlockSize, float newAmount, float newMix)
{
    amount = newAmount;
    mix = newMix;
    // The main bank's top is capped at 0.44 times the rate or 20 kHz, whichever is lower; at 44.1
    // kHz that is 19404 Hz.
    mainBank.prepare (sampleRate, SootheBank::typeMain, std::min (0.44 * sampleRate, 20000.0));
    lowBank.prepare (sampleRate, SootheBank::typeLow, 20000.0);
    subBank.prepare (sampleRate, SootheBank::typeSub, 20000.0);

    // The size is at least 1, and setSize runs only when the shape changes, so a repeated prepare
    // with the same block size does not reallocate.
    const int size = std::max (1, maximumBlockSize);
    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != size)
        dryBuffer.setSize (2, size);
    dryBuffer.clear();
    ranSinceReset = false;
}

void SootheChain::reset() noexcept
{
    mainBank.reset();
    lowBank.reset();
    subBank.reset();
    ranSinceReset = false;
}

int SootheChain::process (juce::AudioBuffer<float>& buffer, int numSamples,
                          juce::AudioBuffer<float>* sideChain, const float* gains) noexcept
{
    jassert (buffer.getNumChannels() >= 2);
    jassert (numSamples <= dryBuffer.getNumSamples() && numSamples <= buffer.getNumSamples());
    jassert (sideChain == nullptr
             || (sideChain->getNumChannels() >= 2 && numSamples <= sideChain->getNumSamples()));

    ranSinceReset = true;
    // This clamp keeps the copies into dryBuffer in bounds when assertions are compiled out.
    numSamples = std::min (numSamples, dryBuffer.getNumSamples());
    if (buffer.getNumChannels() < 2 || numSamples <= 0)
        return 0;

    int replaced = 0;
    // Scrubbing comes first, so the gain division, the dry copy and the banks never see a
    // non-finite value.
    for (int ch = 0; ch < 2; ++ch)
    {
        replaced += replaceNonFinite (buffer.getWritePointer (ch), numSamples);
        if (sideChain != nullptr)
            replaced += replaceNonFinite (sideChain->getWritePointer (ch), numSamples);
    }

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    if (gains != nullptr)
    {
        float* sideLeft = sideChain != nullptr ? sideChain->getWritePointer (0) : nullptr;
        float* sideRight = sideChain != nullptr ? sideChain->getWritePointer (1) : nullptr;
        for (int i = 0; i < numSamples; ++i)
        {
            // A gain at or below 1e-8 (zero, negative, NaN) silences the sample for the banks
            // instead of blowing it up.
            const float factor = gains[i] > 1.0e-8f ? 1.0f / gains[i] : 0.0f;
            left[i] *= factor;
            right[i] *= factor;
            if (sideChain != nullptr)
            {
                sideLeft[i] *= factor;
                sideRight[i] *= factor;
            }
        }
    }

    // The dry copy is taken after the division, so both the dry and the wet signal are later
    // scaled by the same h. For example, a gain of 0.5 doubles a sample here and the mix halves it
    // again.
    dryBuffer.copyFrom (0, 0, buffer, 0, 0, numSamples);
    dryBuffer.copyFrom (1, 0, buffer, 1, 0, numSamples);

    // Each bank cuts the buffer in place. Without a side chain, each later bank's detectors see
    // the earlier banks' output.
    mainBank.process (buffer, numSamples, amount, sideChain, nullptr);
    lowBank.process (buffer, numSamples, amount, sideChain, nullptr);
    subBank.process (buffer, numSamples, amount, sideChain, nullptr);

    const float* dryLeft = dryBuffer.getReadPointer (0);
    const float* dryRight = dryBuffer.getReadPointer (1);
    const float wetMix = mix;
    const float dryMix = 1.0f - mix;
    for (int i = 0; i < numSamples; ++i)
    {
        const float h = gains != nullptr ? gains[i] : 1.0f;
        const float l = (dryMix * dryLeft[i] + wetMix * left[i]) * h;
        const float r = (wetMix * right[i] + dryMix * dryRight[i]) * h;
        // If either channel is non-finite, both channels are zeroed and the sample counts as one
        // replacement.
        if (std::isfinite (l) && std::isfinite (r))
        {
            left[i] = l;
            right[i] = r;
        }
        else
        {
            left[i] = 0.0f;
            right[i] = 0.0f;
            ++replaced;
        }
    }
    return replaced;
}

void deleteCornerSootheChains (SootheChain* chains) noexcept
{
    // chains must come from new[].
    delete[] chains;
}
