#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

/** A stereo impulse response of decaying Gaussian noise (60 dB over its length), the same for
    every benchmark that convolves with one. */
inline juce::AudioBuffer<float> makeDecayingNoiseImpulse (double seconds, double sampleRate)
{
    const int length = static_cast<int> (seconds * sampleRate);
    juce::AudioBuffer<float> ir (2, length);
    std::mt19937 rng (11);
    std::normal_distribution<float> d (0.0f, 0.1f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ir.setSample (ch, i, d (rng) * std::exp (-6.9f * static_cast<float> (i) / static_cast<float> (length)));
    return ir;
}
