#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <iterator>
#include <optional>

namespace kestrimon::tools
{
/** The generated inputs of kestrimon-render, deterministic for a given rate, length and seed,
    and readable at any position (so block sizes never change them):
    - clicks: one single-sample impulse of 0.5 on both channels at the start of every second;
    - noise: white noise, uniform in ±0.25 (−12 dBFS peak), independent per channel;
    - sine: 440 Hz at 0.25 amplitude on both channels, with 5 ms raised-cosine fades at both
      ends so the start and end do not click;
    - phrase: an eight-second piano-like phrase in A minor at 90 BPM (Am9, Fmaj7, C, G/B, Am:
      strummed chords under a melody), repeated every eight seconds and silent at the end of each
      one. Each note has a 2 ms attack with a short hammer noise, eight slightly stretched
      partials that die away faster the higher they are, and a 0.3 s release; notes sit a little
      left or right. Peaks near 0.5 (about -6 dBFS).
    Thread: any. Does not allocate. */
class TestSignal
{
public:
    enum class Kind { clicks, noise, sine, phrase };

    /** The phrase's length: it repeats after this. */
    static constexpr double phraseSeconds = 8.0;

    static std::optional<Kind> kindFromName (const juce::String& name)
    {
        if (name == "clicks") return Kind::clicks;
        if (name == "noise")  return Kind::noise;
        if (name == "sine")   return Kind::sine;
        if (name == "phrase") return Kind::phrase;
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

            case Kind::phrase:
                return (float) phraseAt (channel, n);
        }

        return 0.0f;
    }

private:
    struct Note
    {
        double beat;       ///< onset, in beats from the phrase's start
        int key;           ///< MIDI note number
        double velocity;   ///< 0..1
        double beats;      ///< held for, before the release
        double pan;        ///< -1 left .. 1 right
    };

    // Chords are strummed upwards 0.03 beats (20 ms) apart, so each note's attack is heard.
    static constexpr Note phraseNotes[] = {
        // Am9
        { 0.00, 45, 0.70, 3.8, -0.30 }, { 0.03, 52, 0.60, 3.8, -0.15 }, { 0.06, 59, 0.55, 3.5, 0.10 }, { 0.09, 60, 0.55, 3.5, 0.25 },
        { 1.00, 64, 0.70, 0.9, 0.30 }, { 1.50, 69, 0.65, 0.9, 0.20 }, { 2.00, 71, 0.70, 0.9, 0.10 }, { 2.50, 72, 0.80, 1.4, 0.00 },
        // Fmaj7
        { 4.00, 41, 0.70, 3.8, -0.30 }, { 4.03, 48, 0.60, 3.8, -0.15 }, { 4.06, 57, 0.55, 3.5, 0.10 }, { 4.09, 64, 0.55, 3.5, 0.25 },
        { 5.00, 69, 0.70, 0.9, 0.30 }, { 5.50, 72, 0.65, 0.9, 0.20 }, { 6.00, 76, 0.80, 0.9, 0.10 }, { 7.00, 74, 0.70, 0.45, 0.00 },
        { 7.50, 72, 0.65, 0.45, -0.10 },
        // C and G/B, short, so the next chord's attack stands out
        { 8.00, 48, 0.70, 0.55, -0.25 }, { 8.03, 55, 0.60, 0.52, -0.10 }, { 8.06, 64, 0.60, 0.49, 0.10 }, { 8.09, 67, 0.65, 0.46, 0.25 },
        { 9.00, 47, 0.70, 0.55, -0.25 }, { 9.03, 50, 0.60, 0.52, -0.10 }, { 9.06, 55, 0.60, 0.49, 0.10 }, { 9.09, 62, 0.65, 0.46, 0.25 },
        // Am, released by 11.5 beats so the phrase is silent before it repeats
        { 10.00, 45, 0.75, 1.50, -0.30 }, { 10.03, 52, 0.65, 1.47, -0.15 }, { 10.06, 57, 0.60, 1.44, 0.00 }, { 10.09, 60, 0.60, 1.41, 0.15 },
        { 10.12, 64, 0.60, 1.38, 0.25 }, { 10.15, 69, 0.70, 1.35, 0.30 },
    };

    static constexpr double phraseBeatSeconds = 60.0 / 90.0;
    static constexpr double attackSeconds = 0.002;
    static constexpr double releaseSeconds = 0.3;
    static constexpr double phraseGain = 0.135;   // brings the loudest moment near 0.5

    double phraseAt (int channel, juce::int64 n) const noexcept
    {
        constexpr auto pi = juce::MathConstants<double>::pi;
        // From the position in the current repetition, so every repetition is the same.
        const auto period = juce::jmax ((juce::int64) 1, (juce::int64) std::llround (phraseSeconds * sampleRate));
        const auto m = n % period;
        const auto t = (double) m / sampleRate;
        double sum = 0.0;

        for (size_t i = 0; i < std::size (phraseNotes); ++i)
        {
            const auto& note = phraseNotes[i];
            const auto dt = t - note.beat * phraseBeatSeconds;
            const auto held = note.beats * phraseBeatSeconds;

            if (dt < 0.0 || dt >= held + releaseSeconds)
                continue;

            const auto angle = (note.pan + 1.0) * 0.25 * pi;   // equal power, 1 in the middle
            const auto side = juce::MathConstants<double>::sqrt2 * (channel == 0 ? std::cos (angle) : std::sin (angle));
            sum += side * note.velocity * pluck (note, dt, held, (juce::uint64) m * 64 + i);
        }

        return phraseGain * sum;
    }

    /** One note `dt` seconds after its onset: partials with a stretch like a piano string's,
        each decaying faster than the one below, lower notes ringing longer. */
    double pluck (const Note& note, double dt, double held, juce::uint64 noiseKey) const noexcept
    {
        constexpr auto pi = juce::MathConstants<double>::pi;
        const auto frequency = 440.0 * std::pow (2.0, (note.key - 69) / 12.0);
        const auto ring = juce::jlimit (0.5, 3.0, 1.6 * std::pow (220.0 / frequency, 0.4));
        double tone = 0.0;

        for (int k = 1; k <= 8; ++k)
        {
            const auto partial = k * frequency * std::sqrt (1.0 + 1.5e-4 * k * k);

            if (partial >= 0.45 * sampleRate)
                break;

            tone += std::pow ((double) k, -1.2) * std::exp (-dt * (1.0 + 0.5 * (k - 1)) / ring)
                      * std::sin (2.0 * pi * partial * dt);
        }

        const auto hammer = 0.3 * (2.0 * uniform (hash (noiseKey)) - 1.0) * std::exp (-dt / 0.004);
        const auto attack = dt < attackSeconds ? 0.5 - 0.5 * std::cos (pi * dt / attackSeconds) : 1.0;
        const auto release = dt <= held ? 1.0 : 0.5 + 0.5 * std::cos (pi * (dt - held) / releaseSeconds);
        return attack * release * (tone + hammer);
    }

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
