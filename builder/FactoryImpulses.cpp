/*
 * Synthesises the sixteen built-in impulses, eight noises and eight rooms, from fixed recipe
 * tables and per-index seeds, and keeps one copy of each per process. The synthesis functions fill
 * a stereo buffer sample by sample with juce::Random seeded from the index, so equal arguments
 * give equal samples. getSharedFactoryImpulse caches each result as a weak pointer behind one
 * mutex. synthesiseFactoryImpulse puts that shared copy into a corner slot and resets the slot's
 * request state, and readFactoryImpulseVersion maps a saved entry to the version it accepts.
 */
#include "builder/FactoryImpulses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>

namespace
{
struct RoomRecipe
{
    const char* name;
    float decaySeconds; // single precision on purpose: it sets the length (1.3f gives 31,199)
    float colour;       // one-pole smoothing of the white noise; smaller is darker
};

// Indexed by room. Rooms 2..7 share one colour, so they differ in decay time, seed and reflection
// spacing; rooms 0 and 2 also take extra cases in synthesiseRoomImpulse.
constexpr std::array<RoomRecipe, FactoryImpulses::numImpulses> rooms { {
    { "Glass chamber",   1.3f, 0.82f },
    { "Velvet hall",     2.4f, 0.13f },
    { "Copper plate",    1.8f, 0.35f },
    { "Night cathedral", 3.8f, 0.35f },
    { "Opal shimmer",    2.0f, 0.35f },
    { "Ash warehouse",   1.5f, 0.35f },
    { "Ruby spring",     2.8f, 0.35f },
    { "Ice cavern",      3.3f, 0.35f },
} };

constexpr std::array<const char*, FactoryImpulses::numImpulses> noiseNames {
    "White Noise", "Pink Noise", "Brown Noise", "Violet Noise",
    "Low Band Noise", "Mid Band Noise", "High Band Noise", "Notched Noise"
};

enum NoiseType { white, pink, brown, violet, lowBand, midBand, highBand, notched };

// Band edges (low cut-off, high cut-off) in Hz of the band-shaped noises, by type.
constexpr std::array<std::array<double, 2>, FactoryImpulses::numImpulses> bandEdges { {
    { 0.0, 0.0 }, { 0.0, 0.0 }, { 0.0, 0.0 }, { 0.0, 0.0 },
    { 80.0, 350.0 }, { 450.0, 2200.0 }, { 2700.0, 8200.0 }, { 660.0, 3700.0 },
} };

/** One-pole coefficient, computed in double and kept in float so every build rounds alike. */
float onePoleCoefficient (double frequency)
{
    return (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * frequency / FactoryImpulses::sampleRate));
}

int clampIndex (int index)
{
    // Debug builds assert; release builds clamp, so -3 gives 0 and 9 gives 7.
    jassert (index >= 0 && index < FactoryImpulses::numImpulses);
    return juce::jlimit (0, FactoryImpulses::numImpulses - 1, index);
}
} // namespace

juce::String FactoryImpulses::getNoiseName (int type)
{
    return type >= 0 && type < numImpulses ? juce::String (noiseNames[(size_t) type]) : juce::String();
}

juce::String FactoryImpulses::getRoomName (int room)
{
    return room >= 0 && room < numImpulses ? juce::String (rooms[(size_t) room].name) : juce::String();
}

int FactoryImpulses::getRoomLength (int room)
{
    if (room < 0 || room >= numImpulses)
        return 0;
    // 1.3f lies just below 1.3, so 1.3f × 24000 falls just below 31,200 and truncation gives
    // 31,199.
    return (int) ((double) rooms[(size_t) room].decaySeconds * sampleRate);
}

void synthesiseNoiseImpulse (juce::AudioBuffer<float>& out, int type)
{
    type = clampIndex (type);
    constexpr int length = FactoryImpulses::noiseLength;

    out.setSize (2, length);
    // The seed depends only on the type, so every call makes the same samples; the right channel
    // continues the left's sequence, so the channels differ.
    juce::Random random (type * 1597 + 19069);

    // For length 72,000 this is about 0.999904 per sample; its 72,000th power is 0.001.
    const double decayPerSample = std::exp (std::log (0.001) / (double) length); // -60 dB over the length

    std::array<float, 8> pinkCoefficients {};
    // Eight stage cut-offs an octave apart: 45, 90, 180 … 5,760 Hz.
    for (size_t j = 0; j < pinkCoefficients.size(); ++j)
        pinkCoefficients[j] = onePoleCoefficient (45.0 * std::pow (2.0, (double) j));

    const float brownCoefficient = onePoleCoefficient (28.0);
    const float lowCoefficient = onePoleCoefficient (bandEdges[(size_t) type][0]);
    const float highCoefficient = onePoleCoefficient (bandEdges[(size_t) type][1]);

    for (int ch = 0; ch < 2; ++ch) // one generator for both channels, left first
    {
        float* samples = out.getWritePointer (ch);
        std::array<float, 8> pinkStates {};
        float brownState = 0.0f, previous = 0.0f, high = 0.0f, low = 0.0f;
        double level = 1.0;

        for (int i = 0; i < length; ++i)
        {
            const float w = 2.0f * random.nextFloat() - 1.0f;
            float v = 0.0f;

            switch (type)
            {
                case pink:
                {
                    // Each octave band between two stage cut-offs gets 3 dB less than the one below.
                    float below = 0.0f, gain = 1.0f;
                    // Each stage is a one-pole low-pass of w; the difference between consecutive
                    // stages is one band, weighted by a gain that drops by 1/√2 per band.
                    for (size_t j = 0; j < pinkStates.size(); ++j)
                    {
                        pinkStates[j] = pinkStates[j] + (w - pinkStates[j]) * pinkCoefficients[j];
                        v = v + (pinkStates[j] - below) * gain;
                        gain = gain * 0.70710677f;
                        below = pinkStates[j];
                    }
                    // The remainder above the highest cut-off takes the ninth gain, 0.707^8 =
                    // 1/16; with all gains at 1 the bands would telescope back to w exactly.
                    v = v + (w - pinkStates[7]) * gain;
                    break;
                }
                case brown:
                    brownState = brownState + (w - brownState) * brownCoefficient;
                    v = brownState;
                    break;
                case violet:
                    v = (w - previous) * 0.5f;
                    previous = w;
                    break;
                case lowBand:
                case midBand:
                case highBand:
                    // Band-pass as the difference of a low-pass at the high edge and a second
                    // low-pass, at the low edge, of that output, keeping what lies between the
                    // edges, such as 450 and 2,200 Hz for mid band.
                    high = high + (w - high) * highCoefficient;
                    low = low + (high - low) * lowCoefficient;
                    v = high - low;
                    break;
                case notched:
                    // Both low-passes run in parallel on w; their difference approximates the
                    // 660..3,700 Hz band, which is then subtracted from w to leave a notch.
                    high = high + (w - high) * highCoefficient;
                    low = low + (w - low) * lowCoefficient;
                    v = w - (high - low);
                    break;
                case white:
                default:
                    v = w;
                    break;
            }

            // 72-sample fade-in and 480-sample fade-out: both ends are exactly 0.
            const float envelope = std::min ({ 1.0f, (float) i / 72.0f, (float) (length - 1 - i) / 480.0f });
            samples[i] = v * 0.055f * (float) level * envelope;
            level *= decayPerSample;
        }
    }
}

void synthesiseRoomImpulse (juce::AudioBuffer<float>& out, int room)
{
    room = clampIndex (room);
    const auto& recipe = rooms[(size_t) room];
    const int length = FactoryImpulses::getRoomLength (room);

    out.setSize (2, length);
    out.clear();
    juce::Random random (room * 971 + 4801);

    const float piFloat = juce::MathConstants<float>::pi;

    for (int ch = 0; ch < 2; ++ch) // one generator for both channels, left first
    {
        float* samples = out.getWritePointer (ch);
        const float toneFrequency = 613.0f + 27.0f * (float) ch;
        float colour = 0.0f;

        for (int i = 0; i < length; ++i)
        {
            const float t = (float) ((double) i / FactoryImpulses::sampleRate);

            const float r = random.nextFloat();
            // One-pole smoothing of white noise by recipe.colour: 0.82 passes most of each new
            // value, while 0.13 keeps mostly the previous one and sounds darker.
            colour = colour + ((2.0f * r - 1.0f) - colour) * recipe.colour;

            const float attack = juce::jlimit (0.0f, 1.0f, 120.0f * t); // 8.3 ms ramp

            float gain = 1.0f, tone = 0.0f;
            // Room 0 draws a second random number per sample, which shifts the rest of the shared
            // sequence; about 84 % of samples drop to gain 0.06.
            if (room == 0)
                gain = random.nextFloat() > 0.16f ? 0.06f : 1.0f; // sparse glassy grains
            else if (room == 2)
                tone = 0.08f * std::sin (((t + t) * piFloat) * toneFrequency);

            // −6.9 is close to ln 0.001, so the envelope is near −60 dB at t = decaySeconds, where
            // the buffer ends.
            const float decay = std::exp (t * -6.9f / recipe.decaySeconds);
            samples[i] = decay * ((gain * colour + tone) * attack) * 0.055f;
        }

        // Ten alternating early reflections; the right channel's sit 1.7 ms later. The latest
        // index (room 7, right, 9,400) lies inside every room.
        const double spacing = 0.004 * room + 0.014;
        // Example: room 7 has spacing 0.042 s, so the right channel's last reflection lands at (9
        // × 0.042 + 0.012 + 0.0017) × 24000 = 9,400.8, truncated to 9,400.
        for (int m = 0; m < 10; ++m)
        {
            const auto index = (int) ((m * spacing + 0.012 + ch * 0.0017) * FactoryImpulses::sampleRate);
            const float sign = (m % 2 == 0) ? 1.0f : -1.0f;
            // Amplitudes fall from 0.3 at m = 0 to about 0.02 at m = 9, with alternating signs.
            samples[index] += std::exp (-0.3f * (float) m) * 0.3f * sign;
        }
    }
}

std::shared_ptr<const juce::AudioBuffer<float>> getSharedFactoryImpulse (int corner, bool noise)
{
    // Every instance starts with the same eight noises: the process keeps one copy of each
    // impulse while any slot, undo record or copy holds it (4.6 MB for the eight noises), made
    // again when the last holder has let it go. The samples are the same whoever makes them.
    static auto* lock = new std::mutex();
    static auto* held = new std::array<std::weak_ptr<const juce::AudioBuffer<float>>, 2 * FactoryImpulses::numImpulses>();

    corner = clampIndex (corner);
    auto& entry = (*held)[(size_t) ((noise ? FactoryImpulses::numImpulses : 0) + corner)];
    // The lock is held through synthesis, so concurrent first requests for one impulse wait and
    // receive the same copy rather than two.
    const std::lock_guard<std::mutex> guard (*lock);
    // Empty once every holder has released it; the impulse is then made again.
    if (auto existing = entry.lock())
        return existing;

    auto impulse = std::make_shared<juce::AudioBuffer<float>>();
    if (noise)
        synthesiseNoiseImpulse (*impulse, corner);
    else
        synthesiseRoomImpulse (*impulse, corner);
    std::shared_ptr<const juce::AudioBuffer<float>> shared = std::move (impulse);
    entry = shared;
    return shared;
}

void synthesiseFactoryImpulse (int corner, int version, CornerSource& target)
{
    corner = clampIndex (corner);
    // Only version 2 selects noise; 1, 0 or any other value gives the room.
    const bool noise = version == FactoryImpulses::noiseVersion;

    target.sharedAudio = getSharedFactoryImpulse (corner, noise);
    target.audio = juce::AudioBuffer<float>();
    target.shape.clear();
    target.sampleRate = FactoryImpulses::sampleRate;
    target.name = noise ? FactoryImpulses::getNoiseName (corner) : FactoryImpulses::getRoomName (corner);
    target.statusText.clear();
    target.loadPending = false;
    target.pendingPath.clear();
    target.path.clear();
    target.factoryVersion = version;
    // A loader that read the request before this call sees a different counter and discards its
    // result.
    ++target.requestCounter;
    target.computeOverview();
}

void makeFactoryNoiseSource (int corner, CornerSource& target)
{
    synthesiseFactoryImpulse (corner, FactoryImpulses::noiseVersion, target);
}

int readFactoryImpulseVersion (const juce::ValueTree& impulseEntry)
{
    if (! (bool) impulseEntry.getProperty ("factory", false))
        return 0;

    // A missing factoryVersion counts as 1, the room version; a stored 3 or −1 gives 0.
    const int version = (int) impulseEntry.getProperty ("factoryVersion", 1);
    return version == FactoryImpulses::roomVersion || version == FactoryImpulses::noiseVersion ? version : 0;
}
