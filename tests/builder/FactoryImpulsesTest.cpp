/*
 * Checks the factory impulse synthesis. Each of the eight noise and eight room impulses in the
 * tables is built with synthesiseNoiseImpulse or synthesiseRoomImpulse and checked for name,
 * length, shape and a pinned FNV-1a hash of its bits, so any change in the synthesis fails here.
 * Further tests cover run-to-run bit identity and the process-wide copy from
 * getSharedFactoryImpulse, which is one buffer while someone holds it and is rebuilt with the same
 * samples afterwards. They also cover how synthesiseFactoryImpulse resets a CornerSource slot,
 * choosing noise for version 2 and a room otherwise, and how readFactoryImpulseVersion reads a
 * state entry's factory and factoryVersion properties.
 */
#include "builder/FactoryImpulses.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
/** FNV-1a over the bit patterns of every sample, left channel first: any change of any bit,
    length or channel order changes it. */
uint64_t hashSamples (const juce::AudioBuffer<float>& audio)
{
    // This is the 64-bit FNV-1a start value. Each byte is XORed in and then multiplied by the FNV
    // prime, so the result depends on the order of bytes as well as their values.
    uint64_t hash = 1469598103934665603ull;
    // Channel 0 is hashed in full before channel 1, so swapping the channels changes the hash even
    // though the same values are present.
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float value = audio.getSample (ch, i);
            uint32_t bits = 0;
            // memcpy reads the float's bit pattern without breaking aliasing rules. So 0.0f and
            // -0.0f hash differently, although they compare equal as floats.
            std::memcpy (&bits, &value, sizeof (bits));
            // Bytes go in least significant first, taken by shifting, so the hash does not depend
            // on the machine's byte order.
            for (int b = 0; b < 4; ++b)
            {
                hash ^= (bits >> (8 * b)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    }
    return hash;
}

// Compares bits, which is stricter than float ==. For example, 0.0f against -0.0f counts as
// different. A different channel count or length is unequal before any sample is read.
bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

/** Energy of the first difference over the energy of the signal: about 2 for white noise,
    near 0 for noise that favours low frequencies, near 4 for noise that favours the highest. */
double differenceRatio (const juce::AudioBuffer<float>& audio)
{
    // Only channel 0 is measured. The sums start at sample 1 so that each difference has a
    // predecessor. For white noise each squared difference averages twice the variance, which
    // gives about 2. A signal that flips sign every sample has differences twice its size, which
    // gives about 4.
    double energy = 0.0, differenceEnergy = 0.0;
    const float* x = audio.getReadPointer (0);
    for (int i = 1; i < audio.getNumSamples(); ++i)
    {
        energy += (double) x[i] * x[i];
        differenceEnergy += ((double) x[i] - x[i - 1]) * ((double) x[i] - x[i - 1]);
    }
    return differenceEnergy / energy;
}

// One expected impulse: the index passed to the synthesis, its displayed name, its sample count,
// its pinned hash, and the range that differenceRatio must fall in.
struct ImpulseCase
{
    int index;
    const char* name;
    int length;
    uint64_t hash; // pinned: the synthesis must never change, saved states depend on it
    double minRatio, maxRatio; // bounds on differenceRatio that only the right colour meets
};

// The noises: the ratio bounds tell the colours apart (white 2, violet 3 in theory; brown and
// the low band far below 1; the measured values lie inside each range with about 5 % margin).
const ImpulseCase noises[] = {
    { 0, "White Noise",     72000, 0x895732482c9c526aull, 1.9, 2.1 },
    { 1, "Pink Noise",      72000, 0xd39e41feb461b6c8ull, 0.75, 1.0 },
    { 2, "Brown Noise",     72000, 0x6b3a715b1f25c433ull, 0.0, 0.03 },
    { 3, "Violet Noise",    72000, 0xa8d421b313185787ull, 2.85, 3.15 },
    { 4, "Low Band Noise",  72000, 0x4f3722a4b4b16ed0ull, 0.18, 0.27 },
    { 5, "Mid Band Noise",  72000, 0xc82415e63d620559ull, 0.95, 1.15 },
    { 6, "High Band Noise", 72000, 0x3ae1f16ab1418185ull, 2.2, 2.5 },
    { 7, "Notched Noise",   72000, 0x2dc6e94d407f5e55ull, 2.15, 2.35 },
};

// Rooms are coloured noise under a decay; their ratio bounds are left wide open.
const ImpulseCase rooms[] = {
    { 0, "Glass chamber",   31199, 0x6afe5ac1df999311ull, 0.0, 4.0 },
    { 1, "Velvet hall",     57600, 0x9ce78825410c0445ull, 0.0, 4.0 },
    { 2, "Copper plate",    43199, 0xa568e5769c05bb62ull, 0.0, 4.0 },
    { 3, "Night cathedral", 91199, 0x1968ff225eb3ed71ull, 0.0, 4.0 },
    { 4, "Opal shimmer",    48000, 0x859c12ad4b7c9ec6ull, 0.0, 4.0 },
    { 5, "Ash warehouse",   36000, 0x5c1fd0b5e33b151bull, 0.0, 4.0 },
    { 6, "Ruby spring",     67199, 0xdf0aeaafc1149d1eull, 0.0, 4.0 },
    { 7, "Ice cavern",      79199, 0x0e167c7d543fb408ull, 0.0, 4.0 },
};
} // namespace

// For each noise, checks that it is stereo with 72000 samples, zero at both ends and non-zero at
// sample 100, that its channels are drawn independently, that its colour lies within the ratio
// bounds, and that its bits match the pinned hash.
TEST (FactoryImpulses, NoisesHaveTheirNameLengthColourAndPinnedSamples)
{
    for (const auto& c : noises)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> audio;
        synthesiseNoiseImpulse (audio, c.index);

        EXPECT_EQ (FactoryImpulses::getNoiseName (c.index), c.name);
        ASSERT_EQ (audio.getNumChannels(), 2);
        ASSERT_EQ (audio.getNumSamples(), c.length);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (audio.getSample (ch, 0), 0.0f);          // fade-in starts at 0
            EXPECT_EQ (audio.getSample (ch, c.length - 1), 0.0f); // fade-out ends at 0
            EXPECT_NE (audio.getSample (ch, 100), 0.0f);
        }
        // Each channel is wrapped as a one-channel buffer over the existing sample memory. JUCE's
        // pointer-taking constructor refers to the data rather than copying it, so sameBits can
        // compare left against right.
        EXPECT_FALSE (sameBits (juce::AudioBuffer<float> (audio.getArrayOfWritePointers(), 1, c.length),
                                juce::AudioBuffer<float> (audio.getArrayOfWritePointers() + 1, 1, c.length)))
            << "both channels drew the same values";

        const double ratio = differenceRatio (audio);
        EXPECT_GE (ratio, c.minRatio);
        EXPECT_LE (ratio, c.maxRatio);
        // On a mismatch the message streams the actual hash in hex.
        EXPECT_EQ (hashSamples (audio), c.hash) << std::hex << "0x" << hashSamples (audio);
    }
}

TEST (FactoryImpulses, RoomsHaveTheirNameLengthReflectionsAndPinnedSamples)
{
    for (const auto& c : rooms)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> audio;
        synthesiseRoomImpulse (audio, c.index);

        // The room's length comes both from getRoomLength and from the synthesised buffer, and
        // both must agree with the table.
        EXPECT_EQ (FactoryImpulses::getRoomName (c.index), c.name);
        EXPECT_EQ (FactoryImpulses::getRoomLength (c.index), c.length);
        ASSERT_EQ (audio.getNumChannels(), 2);
        ASSERT_EQ (audio.getNumSamples(), c.length);
        EXPECT_EQ (audio.getSample (0, 0), 0.0f); // the attack starts at 0
        EXPECT_EQ (audio.getSample (1, 0), 0.0f);

        // The first reflection: +0.3 at 12 ms on the left, 1.7 ms later on the right, on top
        // of noise that is at most 0.055 there.
        EXPECT_GT (audio.getSample (0, 288), 0.2f);
        // 12 ms plus 1.7 ms at 24000 Hz is (0.012 + 0.0017) × 24000 = 328.8 samples, truncated to
        // 328. 12 ms alone is sample 288.
        EXPECT_GT (audio.getSample (1, 328), 0.2f);
        // The second is negative.
        const int second = (int) ((0.004 * c.index + 0.014 + 0.012) * 24000.0);
        // The position is (0.004 × index + 0.026) × 24000, truncated. That is about sample 624 for
        // index 0, moving about 96 samples later for each further index.
        EXPECT_LT (audio.getSample (0, second), -0.15f);

        EXPECT_EQ (hashSamples (audio), c.hash) << std::hex << "0x" << hashSamples (audio);
    }
}

// Each impulse is built twice and compared bit for bit. The room calls then write into buffers
// that already hold noise, so the result must not depend on what a buffer held before.
TEST (FactoryImpulses, AreBitIdenticalFromRunToRun)
{
    for (int i = 0; i < FactoryImpulses::numImpulses; ++i)
    {
        juce::AudioBuffer<float> a, b;
        synthesiseNoiseImpulse (a, i);
        synthesiseNoiseImpulse (b, i);
        EXPECT_TRUE (sameBits (a, b)) << "noise " << i;

        synthesiseRoomImpulse (a, i);
        synthesiseRoomImpulse (b, i);
        EXPECT_TRUE (sameBits (a, b)) << "room " << i;
    }

    CornerSource first, second;
    // Corner 3 with version 1 selects the room impulse, which the room table names Night cathedral
    // with 91199 samples.
    synthesiseFactoryImpulse (3, 1, first);
    synthesiseFactoryImpulse (3, 1, second);
    EXPECT_EQ (first.name, "Night cathedral");
    EXPECT_EQ (first.getAudio().getNumSamples(), 91199);
    // Both slots receive the same shared buffer. getAudio returns it, because the slot's own audio
    // buffer is left empty, as the slot test below shows.
    EXPECT_EQ (first.sharedAudio, second.sharedAudio); // one copy per process
    juce::AudioBuffer<float> room;
    synthesiseRoomImpulse (room, 3);
    EXPECT_TRUE (sameBits (first.getAudio(), room));
}

TEST (FactoryImpulses, SharedCopyLivesWhileHeldAndIsMadeAgainWithTheSameSamples)
{
    for (const bool noise : { true, false })
    {
        SCOPED_TRACE (noise ? "noise" : "room");
        juce::AudioBuffer<float> fresh;
        if (noise)
            synthesiseNoiseImpulse (fresh, 6);
        else
            synthesiseRoomImpulse (fresh, 6);

        // A weak pointer watches the shared buffer without keeping it alive, so its expiry after
        // the inner scope shows whether any other owner remains.
        std::weak_ptr<const juce::AudioBuffer<float>> seen;
        {
            CornerSource slot;
            synthesiseFactoryImpulse (6, noise ? FactoryImpulses::noiseVersion : FactoryImpulses::roomVersion, slot);
            seen = slot.sharedAudio;
            // Asking the cache again while the slot still holds the buffer returns the very same
            // pointer, not a new copy.
            EXPECT_EQ (getSharedFactoryImpulse (6, noise), slot.sharedAudio);
            // The noise and room caches for the same index are separate, and so are neighbouring
            // indices of the same kind.
            EXPECT_NE (getSharedFactoryImpulse (6, ! noise), slot.sharedAudio);
            EXPECT_NE (getSharedFactoryImpulse (5, noise), slot.sharedAudio);
            // Index 60 yields the same buffer as index 7, so indices above the range are clamped
            // to the last impulse.
            EXPECT_EQ (getSharedFactoryImpulse (60, noise), getSharedFactoryImpulse (7, noise)); // clamped
            EXPECT_TRUE (sameBits (*slot.sharedAudio, fresh));
        }
        // Once the slot leaves scope nothing holds the buffer, so the cache keeps no strong
        // reference of its own.
        EXPECT_TRUE (seen.expired()); // the process keeps no copy nobody holds

        // A request after expiry builds a new buffer, which must match the fresh synthesis bit for
        // bit.
        const auto again = getSharedFactoryImpulse (6, noise);
        EXPECT_TRUE (sameBits (*again, fresh));
    }
}

// Starts each slot full of a loaded file's state: audio, shared audio, shape, status, pending load
// and path. It then checks that synthesiseFactoryImpulse replaces all of it with the factory name,
// version, shared buffer, 24000 Hz rate, duration and an overview whose peak is 1. It also checks
// that the strings and flags are cleared and that requestCounter rises by one, from 41 to 42.
TEST (FactoryImpulses, FillTheCornerSourceSlot)
{
    struct Case { int corner, version; const char* name; int length; int storedVersion; };
    const Case cases[] = {
        { 0, 2, "White Noise", 72000, 2 },
        { 7, 2, "Notched Noise", 72000, 2 },
        { 0, 1, "Glass chamber", 31199, 1 },
        { 6, 1, "Ruby spring", 67199, 1 },
        { 4, 0, "Opal shimmer", 48000, 0 }, // any other version builds the room and keeps the version
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CornerSource slot;
        slot.audio.setSize (1, 10);
        // Stale shared audio, so the test shows it is replaced by the factory buffer rather than
        // kept.
        slot.sharedAudio = std::make_shared<const juce::AudioBuffer<float>> (slot.audio);
        slot.shape = { IRShapePoint {} };
        slot.statusText = "Unsupported or empty audio file";
        slot.pendingPath = "/x/y.wav";
        slot.loadPending = true;
        slot.path = "/x/z.wav";
        slot.requestCounter = 41;

        synthesiseFactoryImpulse (c.corner, c.version, slot);

        EXPECT_EQ (slot.name, c.name);
        EXPECT_EQ (slot.factoryVersion, c.storedVersion);
        // Only stored version 2 maps to the noise cache. Versions 1 and 0 both map to the room
        // cache.
        EXPECT_EQ (slot.sharedAudio, getSharedFactoryImpulse (c.corner, c.storedVersion == 2));
        EXPECT_EQ (slot.audio.getNumSamples(), 0);
        EXPECT_EQ (slot.getAudio().getNumChannels(), 2);
        EXPECT_EQ (slot.getAudio().getNumSamples(), c.length);
        EXPECT_EQ (slot.sampleRate, 24000.0);
        // The duration is length divided by 24000 Hz: 72000 samples give 3 s, and 31199 give about
        // 1.3 s.
        EXPECT_DOUBLE_EQ (slot.duration, c.length / 24000.0);
        EXPECT_EQ (*std::max_element (slot.overview.begin(), slot.overview.end()), 1.0f);
        EXPECT_TRUE (slot.shape.empty());
        EXPECT_TRUE (slot.statusText.isEmpty());
        EXPECT_TRUE (slot.pendingPath.isEmpty());
        EXPECT_FALSE (slot.loadPending);
        EXPECT_TRUE (slot.path.isEmpty());
        EXPECT_EQ (slot.requestCounter, 42u);
    }

    // Resetting every corner to its noise: each corner i gets noise type i, one generation on.
    std::array<CornerSource, 8> corners;
    // makeFactoryNoiseSource on default slots stores version 2 and moves requestCounter from its
    // default of 1 to 2.
    for (int i = 0; i < 8; ++i)
        makeFactoryNoiseSource (i, corners[(size_t) i]);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (corners[(size_t) i].name, FactoryImpulses::getNoiseName (i));
        EXPECT_EQ (corners[(size_t) i].factoryVersion, 2);
        EXPECT_EQ (corners[(size_t) i].requestCounter, 2u);
    }
}

// The version counts only when factory reads as true. Then a missing version means 1, values 1 and
// 2 pass through, and 0, -1 or 3 give 0. The last case shows that the properties are converted
// from var: the number 1 reads as true and the text "2" as 2.
TEST (FactoryImpulses, VersionReadFromAStateEntry)
{
    struct Case { const char* label; juce::var factory; juce::var version; int expected; };
    const juce::var absent;
    const Case cases[] = {
        { "not factory", absent, 2, 0 },
        { "factory false", false, 2, 0 },
        { "factory, no version", true, absent, 1 },
        { "factory, version 1", true, 1, 1 },
        { "factory, version 2", true, 2, 2 },
        { "factory, version 3", true, 3, 0 },
        { "factory, version 0", true, 0, 0 },
        { "factory, version -1", true, -1, 0 },
        { "factory as 1, version text 2", 1, "2", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        juce::ValueTree entry ("IR");
        // Absent values leave the property unset rather than storing a void var, so the
        // missing-property path is the one tested.
        if (! c.factory.isVoid())
            entry.setProperty ("factory", c.factory, nullptr);
        if (! c.version.isVoid())
            entry.setProperty ("factoryVersion", c.version, nullptr);
        EXPECT_EQ (readFactoryImpulseVersion (entry), c.expected);
    }
}
