/*
 * Checks the wet reference path against plain models: filterForWetReference against a
 * double-precision exponential weighting followed by two direct convolutions with a resampler
 * kernel, makeWetReference and buildWetReference against the filter bit for bit, and the gain and
 * similarity rules against small hand-built references. makeNoise supplies seeded stereo noise,
 * and referenceFilter and referenceSimilarity are the plain models. prepare builds a PreparedIR
 * from a CornerSource so the tests can see which impulse copies a build leaves behind. The
 * RecentProducts test clears that store first and last, because a kept reference outlives every
 * pointer the test holds.
 */
#include "builder/PreparedIR.h"
#include "builder/RecentProducts.h"
#include "builder/WetCalibration.h"
#include "engine/ImpulseResampler.h"
#include "engine/StretchResamplerTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace wet_reference_test
{

// Natural log of 1000: the weight exp(-ln1000 * k / (3 rate)) falls to 1/1000 after three seconds'
// worth of samples. At rate 1000, sample 3000 is scaled by 0.001.
constexpr double ln1000 = 6.90775527898;

// Uniform noise in [-1, 1) from a fixed seed keeps every case repeatable. With identicalChannels
// the right channel becomes a copy of the left, so the test can ask for bit-identical outputs. n
// may be 1.
juce::AudioBuffer<float> makeNoise (int n, int seed, bool identicalChannels)
{
    juce::AudioBuffer<float> audio (2, n);
    juce::Random random (seed);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            audio.setSample (ch, i, 2.0f * random.nextFloat() - 1.0f);

    if (identicalChannels)
        audio.copyFrom (1, 0, audio, 0, 0, n);

    return audio;
}

/** Plain reference: exact weights in double, then direct convolution with the unity kernel's
    taps twice, in double. */
std::vector<double> referenceFilter (const float* x, int m, double rate)
{
    // The model's kernel is row 0 of the last table, the same table unityTaps reads, so the
    // lengths and taps agree with the length check in the test.
    const auto& table = getStretchResamplerTables()[StretchResamplerTables::numTables - 1];
    const int taps = table.taps;
    const float* h = table.row (0);

    std::vector<double> weighted ((size_t) m);
    for (int k = 0; k < m; ++k)
        weighted[(size_t) k] = std::exp (-ln1000 * k / (3.0 * rate)) * (double) x[k];

    // Full linear convolution: each pass lengthens the signal by taps - 1, so two passes give m +
    // 2 * taps - 2 samples, the length the test asserts.
    auto convolve = [&] (const std::vector<double>& in)
    {
        std::vector<double> out (in.size() + (size_t) taps - 1, 0.0);
        for (size_t i = 0; i < in.size(); ++i)
            for (int t = 0; t < taps; ++t)
                out[i + (size_t) t] += in[i] * (double) h[t];
        return out;
    };

    return convolve (convolve (weighted));
}

// memcmp compares bit patterns, so -0.0 and 0.0 count as different. This is stricter than
// comparing values; shapes are checked first so the memcmp length is valid for both.
bool bitwiseEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

int unityTaps() { return getStretchResamplerTables()[StretchResamplerTables::numTables - 1].taps; }

// rate serves as both the impulse's rate and the processing rate, so these cases exercise only the
// weighting and the filter, never resampling.
struct FilterCase
{
    const char* name;
    int length;
    double rate;
    bool identicalChannels;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo (const FilterCase& c, std::ostream* os) { *os << c.name; }

class WetReferenceFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P (WetReferenceFilter, MatchesWeightedDirectConvolutionWithTheKernelTwice)
{
    const auto& tc = GetParam();
    const auto impulse = makeNoise (tc.length, 17, tc.identicalChannels);
    const auto out = filterForWetReference (impulse, tc.rate, tc.rate);

    ASSERT_EQ (out.getNumChannels(), 2);
    // For "Short", 300 input samples come out as 300 + 2 * taps - 2.
    ASSERT_EQ (out.getNumSamples(), tc.length + 2 * unityTaps() - 2);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto expected = referenceFilter (impulse.getReadPointer (ch), tc.length, tc.rate);
        // The tolerance scales with the model's largest magnitude on this channel, so quiet and
        // loud cases are held to the same relative bound.
        double peak = 0.0;
        for (double v : expected)
            peak = std::max (peak, std::abs (v));

        for (int i = 0; i < out.getNumSamples(); ++i)
            // Single-precision transforms of up to 32,768 points: the measured round-off is about
            // 3e-7 of the peak; 2e-6 leaves margin and is still far below what a wrong weight,
            // tap or block join would cause.
            ASSERT_NEAR (out.getSample (ch, i), expected[(size_t) i], 2e-6 * peak) << "channel " << ch << " sample " << i;
    }

    if (tc.identicalChannels)
    {
        // Identical inputs must come out bit-identical, so both channels must go through the same
        // arithmetic in the same order.
        EXPECT_EQ (std::memcmp (out.getReadPointer (0), out.getReadPointer (1), sizeof (float) * (size_t) out.getNumSamples()), 0);
    }
}

// The name generator uses each case's name as the test name, so names must stay unique and be
// valid identifiers.
INSTANTIATE_TEST_SUITE_P (WetReference, WetReferenceFilter,
    ::testing::Values (
        FilterCase { "OneSample", 1, 48000.0, false },
        FilterCase { "Short", 300, 48000.0, false },
        FilterCase { "ShortIdentical", 300, 48000.0, true },
        // 4 s at 1 kHz is still one transform; one sample more takes the block path.
        FilterCase { "FourSecondsExactly", 4000, 1000.0, false },
        FilterCase { "OneSamplePastFourSeconds", 4001, 1000.0, false },
        // 5 s at 4 kHz: blocks of 8,192, 8,192 and 3,616 and weight anchors every 4,096.
        FilterCase { "ThreeBlocks", 20000, 4000.0, false },
        FilterCase { "ThreeBlocksIdentical", 20000, 4000.0, true }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (WetReference, ResamplesInsideTheFilterAndComputesItsEnergy)
{
    const auto impulse = makeNoise (441, 3, false);
    const auto viaFilter = filterForWetReference (impulse, 44100.0, 48000.0);
    const auto resampled = resampleImpulse (impulse, 44100.0, 48000.0);
    // Passing two different rates must give exactly what resampling first and then filtering at
    // one rate gives.
    EXPECT_TRUE (bitwiseEqual (viaFilter, filterForWetReference (resampled, 48000.0, 48000.0)));

    const auto reference = makeWetReference (impulse, 44100.0, 48000.0);
    ASSERT_NE (reference, nullptr);
    EXPECT_TRUE (bitwiseEqual (reference->buffer, viaFilter));

    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < viaFilter.getNumSamples(); ++i)
            sum += (double) viaFilter.getSample (ch, i) * viaFilter.getSample (ch, i);
    // Energy is half the sum of squares over both channels, i.e. the mean per-channel energy. The
    // exact double comparison also fixes the summation: channel 0 then channel 1, in sample order,
    // in double.
    EXPECT_EQ (reference->energy, 0.5 * sum);
}

TEST (WetReference, SilenceAndCancellation)
{
    juce::AudioBuffer<float> silent (2, 500);
    silent.clear();
    const auto quiet = makeWetReference (silent, 48000.0, 48000.0);
    ASSERT_NE (quiet, nullptr);
    EXPECT_EQ (quiet->energy, 0.0);
    // Zero energy must map to the neutral gain of 1, not to a division by zero.
    EXPECT_EQ (computeReferenceGain (quiet.get()), 1.0f);

    const auto noise = makeNoise (20000, 5, false);
    EXPECT_EQ (makeWetReference (noise, 4000.0, 4000.0, [] { return true; }), nullptr);

    // Cancelled between blocks of the long path.
    int polls = 0;
    // The first two polls return false and the third returns true; a count of exactly 3 shows that
    // polling stops at the cancelling answer.
    EXPECT_EQ (makeWetReference (noise, 4000.0, 4000.0, [&] { return ++polls > 2; }), nullptr);
    EXPECT_EQ (polls, 3);
}

//==============================================================================
std::unique_ptr<PreparedIR> prepare (double rate, bool shaped)
{
    // 600 samples of noise at the given rate. A non-empty shape is what makes create keep an
    // unshapedImpulse, as the two tests below assert.
    CornerSource source;
    source.sampleRate = rate;
    source.audio = makeNoise (600, 9, false);
    if (shaped)
        source.shape = { { 0.5f, 1.5f, 0.2f } };
    return PreparedIR::create (source, 0.0f, 1.0f);
}

TEST (WetReference, ShapedImpulseUsesTheUnshapedCopyAndLeavesNoProcessingRateCopy)
{
    auto ir = prepare (44100.0, true);
    ASSERT_GT (ir->unshapedImpulse.getNumSamples(), 0);

    const auto reference = buildWetReference (*ir, 48000.0);
    ASSERT_NE (reference, nullptr);
    EXPECT_EQ (ir->processingRateImpulse.getNumSamples(), 0);
    EXPECT_TRUE (bitwiseEqual (reference->buffer, filterForWetReference (ir->unshapedImpulse, 44100.0, 48000.0)));
    // This negative check shows that shaping really changed the impulse, which is what gives the
    // previous check its meaning.
    EXPECT_FALSE (bitwiseEqual (reference->buffer, filterForWetReference (ir->impulse, 44100.0, 48000.0)));
}

TEST (WetReference, UnshapedImpulseAtAnotherRateKeepsItsProcessingRateCopy)
{
    auto ir = prepare (44100.0, false);
    ASSERT_EQ (ir->unshapedImpulse.getNumSamples(), 0);

    const auto reference = buildWetReference (*ir, 48000.0);
    ASSERT_NE (reference, nullptr);
    // For an unshaped impulse at another rate, the build keeps the resampled copy, and the
    // reference is filtered from that copy at a single rate.
    EXPECT_TRUE (bitwiseEqual (ir->processingRateImpulse, resampleImpulse (ir->impulse, 44100.0, 48000.0)));
    EXPECT_TRUE (bitwiseEqual (reference->buffer, filterForWetReference (ir->processingRateImpulse, 48000.0, 48000.0)));
}

// The process keeps the latest reference after its record and every holder have gone: the
// next preparation of the same impulse finds it. The processing-rate copy is not kept (the
// raw engine frees it once built, so a kept one would be memory nothing else holds): it is
// made again, with the same samples.
TEST (WetReference, ALatestReferenceOutlivesItsRecordAndTheCopyIsMadeAgainAlike)
{
    // Starting empty makes the kept-bytes count below refer only to this test's reference, and
    // keeps an earlier test's reference from being found.
    RecentProducts::clear();
    std::weak_ptr<const WetCalibration::Reference> first;
    juce::AudioBuffer<float> firstCopy;
    {
        auto ir = prepare (44100.0, false);
        const auto reference = buildWetReference (*ir, 48000.0);
        first = reference;
        firstCopy.makeCopyOf (ir->processingRateImpulse);
        EXPECT_EQ (RecentProducts::getKeptBytes(), RecentProducts::bytesOf (reference->buffer));
    }
    // Both the PreparedIR and the shared pointer are gone by now, so only RecentProducts can still
    // hold the reference.
    ASSERT_FALSE (first.expired());

    auto ir = prepare (44100.0, false);
    auto again = buildWetReference (*ir, 48000.0);
    // Finding the kept reference returns the very same object, not an equal copy.
    EXPECT_EQ (again, first.lock());
    EXPECT_TRUE (bitwiseEqual (ir->processingRateImpulse, firstCopy));

    RecentProducts::clear();
    again.reset();
    // Once the store is cleared and the last holder is dropped, nothing keeps the reference alive.
    EXPECT_TRUE (first.expired());
}

TEST (WetReference, RatesWithinOneHundredthOfAHertzUseTheImpulseAsItIs)
{
    auto ir = prepare (48000.0, false);
    // The two rates differ by 0.005 Hz, under the 0.01 Hz threshold, so no resampled copy is made.
    // The length check confirms that nothing changed the impulse's length.
    const auto reference = buildWetReference (*ir, 48000.005);
    ASSERT_NE (reference, nullptr);
    EXPECT_EQ (ir->processingRateImpulse.getNumSamples(), 0);
    EXPECT_EQ (reference->buffer.getNumSamples(), ir->impulse.getNumSamples() + 2 * unityTaps() - 2);
    EXPECT_TRUE (bitwiseEqual (reference->buffer, filterForWetReference (ir->impulse, 48000.0, 48000.005)));
}

//==============================================================================
WetCalibration::ReferencePtr referenceWithEnergy (double energy)
{
    // The zeroed 2 x 4 buffer is deliberately unrelated to the energy given, so the gain and
    // energy rules can be driven by any energy value.
    auto r = std::make_shared<WetCalibration::Reference>();
    r->buffer.setSize (2, 4);
    r->buffer.clear();
    r->energy = energy;
    return r;
}

WetCalibration::ReferencePtr referenceOf (const juce::AudioBuffer<float>& buffer)
{
    auto r = std::make_shared<WetCalibration::Reference>();
    r->buffer.makeCopyOf (buffer);
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
    r->energy = 0.5 * sum;
    return r;
}

// Copies the first min(length, input length) samples scaled by gain and leaves the rest at zero.
// For example, scaled (noise, 0.5f, 600) keeps 600 of the 1000 samples at half level.
juce::AudioBuffer<float> scaled (const juce::AudioBuffer<float>& in, float gain, int length)
{
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    for (int ch = 0; ch < 2; ++ch)
        out.addFrom (ch, 0, in, ch, 0, std::min (length, in.getNumSamples()), gain);
    return out;
}

/** Plain reference of one entry: 0.5 S / sqrt (Ea Eb) over the shorter length, clamped. */
double referenceSimilarity (const WetCalibration::Reference& a, const WetCalibration::Reference& b)
{
    const int n = std::min (a.buffer.getNumSamples(), b.buffer.getNumSamples());
    double s = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            s += (double) a.buffer.getSample (ch, i) * b.buffer.getSample (ch, i);
    // Because each energy is already half its sum of squares, this works out to S / sqrt (Sa Sb),
    // a normalised correlation. A copy scaled by 3 gives 3Sa / sqrt (Sa * 9Sa) = 1; a copy scaled
    // by -1 gives -1, which is clamped to 0.
    return std::min (std::max (0.5 * s / std::sqrt (a.energy * b.energy), 0.0), 1.0);
}

TEST (WetReferenceGain, ClampsOneOverRootEnergyAndIsNeutralWithoutAReference)
{
    struct Case { double energy; float expected; };
    const Case cases[] = {
        { 1e-15, 1.0f },            // at or below 1e-14: no gain
        { 1e-14, 1.0f },
        { 1e-6, 16.0f },            // 1,000 clamped
        { 1e4, 1.0f / 64.0f },      // 0.01 clamped
        { 1.0, 1.0f },
        { 4.0, 0.5f },
        { 0.25, 2.0f },
        { std::numeric_limits<double>::quiet_NaN(), 1.0f },
    };

    // The expected gain is 1 / sqrt (energy), clamped to [1/64, 16]. Exact equality works because
    // 0.5, 2, 1/64 and 16 are all exact in float.
    for (const auto& c : cases)
        EXPECT_EQ (computeReferenceGain (referenceWithEnergy (c.energy).get()), c.expected) << "energy " << c.energy;

    EXPECT_EQ (computeReferenceGain (nullptr), 1.0f);
}

TEST (WetReferenceSimilarity, RowsFollowTheRulesInOrder)
{
    const auto noise = makeNoise (1000, 21, false);
    const auto other = makeNoise (800, 22, false);

    WetCalibration::References refs;
    refs[0] = referenceWithEnergy (1e-15);             // too quiet to compare
    refs[1] = referenceOf (noise);
    refs[2] = refs[1];                                 // one object in two slots
    refs[3] = referenceOf (scaled (noise, 3.0f, 1000)); // same shape, another object
    refs[4] = referenceOf (scaled (noise, -1.0f, 1000)); // opposite sign: clamped to 0
    refs[5] = referenceOf (other);                     // shorter and unrelated
    refs[6] = nullptr;
    refs[7] = referenceOf (scaled (noise, 0.5f, 600)); // a shortened copy

    // Slot 0 is too quiet to compare, so only its own diagonal entry is 1.
    const auto row0 = computeCornerSimilarityRow (refs, 0);
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ (row0[(size_t) j], j == 0 ? 1.0f : 0.0f) << j;

    const auto row1 = computeCornerSimilarityRow (refs, 1);
    EXPECT_EQ (row1[0], 0.0f);
    EXPECT_EQ (row1[1], 1.0f);
    EXPECT_EQ (row1[2], 1.0f);
    EXPECT_NEAR (row1[3], 1.0f, 1e-6f);   // float rounding of the scaled copy only
    EXPECT_EQ (row1[4], 0.0f);
    // refs[5] is shorter, so the sum runs over its 800 samples only.
    EXPECT_NEAR (row1[5], referenceSimilarity (*refs[1], *refs[5]), 1e-6);
    EXPECT_EQ (row1[6], 0.0f);
    EXPECT_NEAR (row1[7], referenceSimilarity (*refs[1], *refs[7]), 1e-6);
    // Half-level, first 600 samples: the ratio works out to sqrt (S600 / S1000), which is about
    // sqrt (0.6), or 0.77, for noise of even power.
    EXPECT_GT (row1[7], 0.5f);

    EXPECT_EQ (computeCornerSimilarityRow (refs, 2)[1], 1.0f);

    const auto row6 = computeCornerSimilarityRow (refs, 6);   // an empty slot compares with nothing
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ (row6[(size_t) j], j == 6 ? 1.0f : 0.0f) << j;

    // An index past the eight slots yields a row of zeros.
    for (float v : computeCornerSimilarityRow (refs, 8))
        EXPECT_EQ (v, 0.0f);
}

TEST (WetReferenceSimilarity, SharedQuietReferenceStillCountsAsTheSameCorner)
{
    // The same-object rule comes before the energy rule.
    WetCalibration::References refs;
    refs[2] = referenceWithEnergy (1e-15);
    refs[5] = refs[2];
    EXPECT_EQ (computeCornerSimilarityRow (refs, 2)[5], 1.0f);
    // Slot 1 is empty here, so it compares as 0 even though slot 5 shares slot 2's object.
    EXPECT_EQ (computeCornerSimilarityRow (refs, 2)[1], 0.0f);
}

} // namespace wet_reference_test
