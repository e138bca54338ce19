#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <optional>

namespace kestrimon::tools
{
/** The generated inputs of kestrimon-render, deterministic for a given rate, length and seed,
    and readable at any position (so block sizes never change them):
    - clicks: one single-sample impulse of 0.5 on both channels at the start of every second;
    - noise: white noise, uniform in ±0.25 (−12 dBFS peak), independent per channel;
    - sine: 440 Hz at 0.25 amplitude on both channels, with 5 ms raised-cosine fades at both
      ends so the start and end do not click.
    Thread: any. Does not allocate. */
class TestSignal
{
public:
    enum class Kind { clicks, noise, sine };

    static std::optional<Kind> kindFromName (const juce::String& name)
    {
        if (name == "clicks") return Kind::clicks;
        if (name == "noise")  return Kind::noise;
        if (name == "sine")   return Kind::sine;
        return std::nullopt;
    }

    TestSignal (Kind k, double sampleRateHz, juce::int64 lengthSamples, juce::uint32 seedValue = 1)
        : kind (k), sampleRate (sampleRateHz), length (lengthSamples), seed (seedValue) {}

    /** Writes samples [position, position + numSamples) into channels 0 and 1 of `dest` from
        sample 0. */
    void fill (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 position) const noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            for (int ch = 0; ch < 2; ++ch)
                dest.setSample (ch, i, sampleAt (ch, position + i));
    }

    float sampleAt (int channel, juce::int64 n) const noexcept
    {
        if (n < 0 || n >= length)
            return 0.0f;

        switch (kind)
        {
            case Kind::clicks:
            {
                const auto period = (juce::int64) std::llround (sampleRate);
                return period > 0 && n % period == 0 ? 0.5f : 0.0f;
            }

            case Kind::noise:
                return 0.25f * (2.0f * uniform (hash ((juce::uint64) n * 2 + (juce::uint64) channel)) - 1.0f);

            case Kind::sine:
            {
                const auto phase = 2.0 * juce::MathConstants<double>::pi * 440.0 * (double) n / sampleRate;
                const auto fadeLength = juce::jmax (1.0, 0.005 * sampleRate);
                const auto edge = (double) juce::jmin (n, length - 1 - n);
                const auto fade = edge >= fadeLength ? 1.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * edge / fadeLength);
                return (float) (0.25 * fade * std::sin (phase));
            }
        }

        return 0.0f;
    }

private:
    // A counter-based generator (SplitMix64 finaliser): the value at n needs no history.
    juce::uint64 hash (juce::uint64 x) const noexcept
    {
        x += 0x9e3779b97f4a7c15ull * ((juce::uint64) seed + 1);
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }

    static float uniform (juce::uint64 bits) noexcept
    {
        return (float) ((double) (bits >> 11) * (1.0 / 9007199254740992.0));
    }

    Kind kind;
    double sampleRate;
    juce::int64 length;
    juce::uint32 seed;
};
} // namespace kestrimon::tools
