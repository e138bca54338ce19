#include "engine/SootheBank.h"

#include "support/AllocationCounter.h"
#include "support/SignalReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using kestrimon::test::toneAmplitude;
using kestrimon::test::whiteNoise;

namespace soothe_bank_test
{
juce::AudioBuffer<float> makeStereo (const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> buffer (2, (int) left.size());
    buffer.copyFrom (0, 0, left.data(), (int) left.size());
    buffer.copyFrom (1, 0, right.data(), (int) right.size());
    return buffer;
}

std::vector<float> sinePlusNoise (std::size_t length, double hz, double rate, float sineAmplitude,
                                  float noiseAmplitude, unsigned seed)
{
    auto samples = whiteNoise (length, noiseAmplitude, seed);
    for (std::size_t n = 0; n < length; ++n)
        samples[n] += sineAmplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) n / rate);
    return samples;
}

// Runs the bank over the whole buffer in blocks of blockSize, as a host would.
void processInBlocks (SootheBank& bank, juce::AudioBuffer<float>& buffer, float amount, int blockSize,
                      const juce::AudioBuffer<float>* sideChain = nullptr)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, n);
        if (sideChain != nullptr)
        {
            juce::AudioBuffer<float> side (const_cast<float* const*> (sideChain->getArrayOfReadPointers()), 2, start, n);
            bank.process (block, n, amount, &side);
        }
        else
        {
            bank.process (block, n, amount);
        }
    }
}

// The grid: both ends are centres, the ratio between neighbours is constant, and the taper
// weight is 1 up to its start and falls to exactly 0 at the top band.
TEST (SootheBank, BandGridSpansAndTaperFollowTheBankType)
{
    struct Case { double rate; int type; double upperLimit; int bands; double lowest, top, taperStart; };
    const Case cases[] = {
        { 44100.0, SootheBank::typeMain, std::min (0.44 * 44100.0, 20000.0), 48, 120.0, 18522.0, 0.85 * 18522.0 },
        { 48000.0, SootheBank::typeMain, std::min (0.44 * 48000.0, 20000.0), 48, 120.0, 20000.0, 17000.0 },
        // The master main bank runs at twice the host rate with its limit from the host rate.
        { 88200.0, SootheBank::typeMain, std::min (0.44 * 44100.0, 20000.0), 48, 120.0, 19404.0, 0.85 * 19404.0 },
        { 96000.0, SootheBank::typeLow, 20000.0, 32, 20.0, 1000.0, 650.0 },
        { 48000.0, SootheBank::typeSub, 20000.0, 20, 10.0, 150.0, 85.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " type " << c.type);
        SootheBank bank;
        bank.prepare (c.rate, c.type, c.upperLimit);
        ASSERT_EQ (bank.getNumBands(), c.bands);
        // 1e-9 relative: pow() of a ratio, a few roundings.
        EXPECT_NEAR (bank.getCentreHz (0), c.lowest, c.lowest * 1e-9);
        EXPECT_NEAR (bank.getCentreHz (c.bands - 1), c.top, c.top * 1e-9);
        const double step = bank.getCentreHz (1) / bank.getCentreHz (0);
        for (int i = 0; i < c.bands; ++i)
        {
            if (i > 0)
            {
                EXPECT_NEAR (bank.getCentreHz (i) / bank.getCentreHz (i - 1), step, 1e-9);
            }
            const double centre = bank.getCentreHz (i);
            const double expectedWeight = centre <= c.taperStart
                ? 1.0 : 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * (centre - c.taperStart) / (c.top - c.taperStart));
            EXPECT_NEAR (bank.getWeight (i), expectedWeight, 1e-6) << "band " << i;   // stored as float
        }
        EXPECT_LE (bank.getWeight (c.bands - 1), 1e-6f);
        EXPECT_EQ (bank.getWeight (0), 1.0f);
    }
}

// With amount 0 every band stays at exactly 0 dB and the input passes bit-exactly, however
// strong its resonances; the same after a reset that follows heavy cutting.
TEST (SootheBank, AmountZeroPassesInputBitExactlyAlsoAfterReset)
{
    const double rate = 48000.0;
    const int length = 24000;

    for (int type : { SootheBank::typeLow, SootheBank::typeSub, SootheBank::typeMain })
    {
        SCOPED_TRACE (testing::Message() << "type " << type);
        SootheBank bank;
        bank.prepare (rate, type, 20000.0);
        // Resonances right on band centres of this bank, so that a non-zero amount cuts.
        const double toneHz = bank.getCentreHz (bank.getNumBands() / 2);
        const auto left = sinePlusNoise ((size_t) length, toneHz, rate, 0.8f, 0.1f, 1);
        const auto right = sinePlusNoise ((size_t) length, bank.getCentreHz (bank.getNumBands() / 3), rate, 0.8f, 0.1f, 2);
        for (int pass = 0; pass < 2; ++pass)
        {
            auto buffer = makeStereo (left, right);
            processInBlocks (bank, buffer, 0.0f, 256);
            for (int i = 0; i < length; ++i)
            {
                ASSERT_EQ (buffer.getSample (0, i), left[(size_t) i]) << "pass " << pass << " sample " << i;
                ASSERT_EQ (buffer.getSample (1, i), right[(size_t) i]) << "pass " << pass << " sample " << i;
            }
            for (int b = 0; b < bank.getNumBands(); ++b)
            {
                EXPECT_EQ (bank.getGainDb (b), 0.0f);
                EXPECT_EQ (bank.getBellMix (b), 0.0);
            }
            EXPECT_EQ (bank.getReductionDb(), 0.0f);

            // Cut hard, then reset: the second pass must again be bit-exact.
            auto loud = makeStereo (left, right);
            processInBlocks (bank, loud, 1.0f, 256);
            EXPECT_GT (bank.getReductionDb(), 1.0f);
            bank.reset();
            EXPECT_EQ (bank.getReductionDb(), 0.0f);
        }
    }
}

// A sine standing out of white noise is cut in its band, never deeper than 6 dB x weight x
// amount in any band; white noise alone (a flat spectrum once powers are divided by the
// band centres) is left essentially alone.
TEST (SootheBank, CutsAToneStandingOutOfNoiseButNotAFlatSpectrum)
{
    const double rate = 48000.0;
    const int length = 48000;
    const int measureStart = 24000;   // after 0.5 s the 45 ms attack has long settled
    SootheBank probe;
    probe.prepare (rate, SootheBank::typeMain, 20000.0);
    const int toneBand = 20;
    const double toneHz = probe.getCentreHz (toneBand);

    for (float amount : { 1.0f, 0.5f })
    {
        SCOPED_TRACE (testing::Message() << "amount " << amount);
        SootheBank bank;
        bank.prepare (rate, SootheBank::typeMain, 20000.0);
        const auto left = sinePlusNoise ((size_t) length, toneHz, rate, 0.3f, 0.1f, 3);
        const auto right = sinePlusNoise ((size_t) length, toneHz, rate, 0.3f, 0.1f, 4);
        auto buffer = makeStereo (left, right);
        processInBlocks (bank, buffer, amount, 512);

        for (int b = 0; b < bank.getNumBands(); ++b)
            EXPECT_GE (bank.getGainDb (b), -6.0f * bank.getWeight (b) * amount - 1e-5f) << "band " << b;
        EXPECT_LT (bank.getGainDb (toneBand), -0.9f * 6.0f * amount);

        const double in = toneAmplitude (left.data() + measureStart, (size_t) (length - measureStart), toneHz, rate);
        const double out = toneAmplitude (buffer.getReadPointer (0) + measureStart, (size_t) (length - measureStart), toneHz, rate);
        const double cutDb = -kestrimon::test::toDecibels (out / in);
        EXPECT_GT (cutDb, 0.8 * 6.0 * amount);
    }

    // White noise only: no band may cut noticeably and the level stays.
    SootheBank bank;
    bank.prepare (rate, SootheBank::typeMain, 20000.0);
    const auto left = whiteNoise ((size_t) length, 0.3f, 5);
    const auto right = whiteNoise ((size_t) length, 0.3f, 6);
    auto buffer = makeStereo (left, right);
    float worstReduction = 0.0f;
    for (int start = 0; start < length; start += 512)
    {
        const int n = std::min (512, length - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, n);
        bank.process (block, n, 1.0f);
        if (start >= measureStart)
            worstReduction = std::max (worstReduction, bank.getReductionDb());
    }
    const double inRms = kestrimon::test::rms (left.data() + measureStart, (size_t) (length - measureStart));
    const double outRms = kestrimon::test::rms (buffer.getReadPointer (0) + measureStart, (size_t) (length - measureStart));
    EXPECT_LT (worstReduction, 1.0f);
    EXPECT_NEAR (kestrimon::test::toDecibels (outRms / inRms), 0.0, 0.1);
}

// With the detectors settled on a dominant tone, switching the amount on and off with
// per-sample amounts shows the gain law alone: the cut deepens toward -6 dB x weight with a
// 45 ms time constant and recovers toward 0 dB with 300 ms, one step per 32 samples.
TEST (SootheBank, CutDeepensWith45msAndRecoversWith300ms)
{
    const double rate = 48000.0;
    SootheBank bank;
    bank.prepare (rate, SootheBank::typeMain, 20000.0);
    const int band = 16;
    const double toneHz = bank.getCentreHz (band);
    const float target = -6.0f * bank.getWeight (band);

    const int updates = 100;   // 3,200 samples: about 1.5 attack time constants
    const int length = 24000 + updates * 32;
    const auto tone = sinePlusNoise ((size_t) length, toneHz, rate, 0.5f, 0.0f, 0);
    auto buffer = makeStereo (tone, tone);
    std::vector<float> amounts ((size_t) length, 0.0f);
    std::fill (amounts.begin() + 24000, amounts.end(), 1.0f);

    std::vector<float> gains;
    for (int start = 0; start < length; start += 32)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, 32);
        bank.process (block, 32, 0.0f, nullptr, amounts.data() + start);
        if (start >= 24000)
            gains.push_back (bank.getGainDb (band));
    }
    ASSERT_EQ ((int) gains.size(), updates);
    // Tolerance 1e-4 dB: the gain is stored as float at every one of the 100 updates.
    for (int k = 0; k < updates; ++k)
    {
        const double expected = target * (1.0 - std::exp (-32.0 * (k + 1) / (0.045 * rate)));
        EXPECT_NEAR (gains[(size_t) k], expected, 1e-4) << "update " << k;
    }

    // Release: amount 0 makes every target 0 dB at once.
    const float start = bank.getGainDb (band);
    const int releaseUpdates = (int) std::ceil (0.3 * rate / 32.0);
    auto more = makeStereo (std::vector<float> (tone.begin(), tone.begin() + releaseUpdates * 32),
                            std::vector<float> (tone.begin(), tone.begin() + releaseUpdates * 32));
    const std::vector<float> zeros ((size_t) releaseUpdates * 32, 0.0f);
    bank.process (more, releaseUpdates * 32, 0.0f, nullptr, zeros.data());
    const double expected = start * std::exp (-32.0 * releaseUpdates / (0.3 * rate));
    EXPECT_NEAR (bank.getGainDb (band), expected, 1e-4);
    EXPECT_NEAR (expected / start, std::exp (-1.0), 0.01);   // about one release time constant
}

// The side-chain drives only the detectors; the buffer is what gets filtered.
TEST (SootheBank, SideChainDrivesOnlyTheDetectors)
{
    const double rate = 48000.0;
    const int length = 24000;
    SootheBank probe;
    probe.prepare (rate, SootheBank::typeMain, 20000.0);
    const auto resonant = sinePlusNoise ((size_t) length, probe.getCentreHz (24), rate, 0.5f, 0.05f, 7);
    const std::vector<float> silence ((size_t) length, 0.0f);

    // Silent side-chain: nothing is detected, so a resonant buffer passes bit-exactly.
    {
        SootheBank bank;
        bank.prepare (rate, SootheBank::typeMain, 20000.0);
        auto buffer = makeStereo (resonant, resonant);
        const auto side = makeStereo (silence, silence);
        processInBlocks (bank, buffer, 1.0f, 256, &side);
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (buffer.getSample (0, i), resonant[(size_t) i]) << i;
        EXPECT_EQ (bank.getReductionDb(), 0.0f);
    }
    // Resonant side-chain: the bank cuts, but a silent buffer stays silent.
    {
        SootheBank bank;
        bank.prepare (rate, SootheBank::typeMain, 20000.0);
        auto buffer = makeStereo (silence, silence);
        const auto side = makeStereo (resonant, resonant);
        processInBlocks (bank, buffer, 1.0f, 256, &side);
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (buffer.getSample (1, i), 0.0f) << i;
        EXPECT_GT (bank.getReductionDb(), 5.0f);
    }
}

// A NaN or infinity reaching a bank directly (the master banks have no chain around them) is
// read as 0: the output equals that of the same input with those samples zeroed, and no filter
// state is poisoned.
TEST (SootheBank, NonFiniteSamplesAreReadAsZero)
{
    const double rate = 48000.0;
    auto noise = whiteNoise (4096, 0.2f, 8);
    auto zeroed = noise;
    for (int i : { 100, 101, 2000 })
        zeroed[(size_t) i] = 0.0f;
    noise[100] = std::numeric_limits<float>::quiet_NaN();
    noise[101] = std::numeric_limits<float>::infinity();
    noise[2000] = -std::numeric_limits<float>::infinity();

    SootheBank bank, reference;
    bank.prepare (rate, SootheBank::typeMain, 20000.0);
    reference.prepare (rate, SootheBank::typeMain, 20000.0);
    auto buffer = makeStereo (noise, noise);
    auto expected = makeStereo (zeroed, zeroed);
    processInBlocks (bank, buffer, 1.0f, 128);
    processInBlocks (reference, expected, 1.0f, 128);
    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_EQ (buffer.getSample (0, i), expected.getSample (0, i)) << i;
        ASSERT_EQ (buffer.getSample (1, i), expected.getSample (1, i)) << i;
    }
}

TEST (SootheBank, ProcessAndResetDoNotAllocate)
{
    SootheBank bank;
    bank.prepare (96000.0, SootheBank::typeMain, 20000.0);
    auto noise = whiteNoise (512, 0.2f, 9);
    auto buffer = makeStereo (noise, noise);
    auto side = makeStereo (noise, noise);
    const std::vector<float> amounts (512, 0.7f);
    kestrimon::test::ScopedAllocationCounter counter;
    bank.process (buffer, 512, 0.5f);
    bank.process (buffer, 512, 0.5f, &side, amounts.data());
    bank.updateGains (0.3f);
    bank.reset();
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.deallocations(), 0);
}

// A plain sample-by-sample bank written straight from the algorithm: every band's
// coefficient step, detector, follower and bell per sample, the gain update every 32 samples.
// The bank under test runs band-major in spans; with the same arithmetic per band and sample
// the two must agree bit for bit.
struct ReferenceBank
{
    struct Band
    {
        double centre, g, da1, da2, da3, power = 0, a1, a2, a3, m1 = 0, a1Inc = 0, m1Inc = 0;
        float gain = 0, weight;
        double det[4] {}, bell[4] {};
    };
    std::vector<Band> bands;
    double follower, attack, release;
    int countdown = 32;
    juce::SmoothedValue<float> amount;

    ReferenceBank (const SootheBank& grid, double fs)
    {
        const double pi = juce::MathConstants<double>::pi;
        for (int i = 0; i < grid.getNumBands(); ++i)
        {
            Band b;
            b.centre = grid.getCentreHz (i);
            b.g = std::tan (pi * b.centre / fs);
            b.da1 = 1.0 / (1.0 + b.g * (b.g + 0.125));
            b.da2 = b.g * b.da1;
            b.da3 = b.g * b.da2;
            b.a1 = 1.0 / (1.0 + b.g * (b.g + 0.25 / 1.0));
            b.a2 = b.g * b.a1;
            b.a3 = b.g * b.a2;
            b.weight = grid.getWeight (i);
            bands.push_back (b);
        }
        follower = 1.0 - std::exp (-1.0 / (0.045 * fs));
        attack = std::exp (-32.0 / (0.045 * fs));
        release = std::exp (-32.0 / (0.3 * fs));
        amount.reset ((int) std::floor (0.06 * fs));
    }

    static double svf (double x, double* s, int ch, double a1, double a2, double a3, double& band)
    {
        const double t = x - s[ch + 2];
        band = a1 * s[ch] + a2 * t;
        const double low = s[ch + 2] + a2 * s[ch] + a3 * t;
        s[ch] = 2.0 * band - s[ch];
        s[ch + 2] = 2.0 * low - s[ch + 2];
        return band;
    }

    void update (float amt)
    {
        const int n = (int) bands.size();
        std::vector<double> ratio ((size_t) n);
        double largest = 0;
        for (int c = 0; c < n; ++c)
            largest = std::max (largest, ratio[(size_t) c] = bands[(size_t) c].power / bands[(size_t) c].centre);
        const double floorRatio = std::max (1e-4 * largest, 1e-18);
        for (int c = 0; c < n; ++c)
        {
            double sum = 0;
            int count = 0;
            for (int j : { c - 6, c - 5, c - 4, c - 3, c + 3, c + 4, c + 5, c + 6 })
                if (j >= 0 && j < n)
                {
                    sum += ratio[(size_t) j];
                    ++count;
                }
            const double mean = sum / std::max (1, count);
            const double excess = std::max (1.0, ratio[(size_t) c] / (mean + floorRatio) / 2.5);
            const double depth = std::clamp (4.0 * std::log2 (excess), 0.0, 6.0);
            auto& b = bands[(size_t) c];
            const float target = (float) (-(double) amt * (double) b.weight * depth);
            b.gain = (float) (target + ((double) b.gain - target) * (b.gain > target ? attack : release));
            if (amt == 0.0f && std::abs (b.gain) < 1e-5f)
                b.gain = 0.0f;
            const double A = std::pow (10.0, b.gain / 40.0);
            b.a1Inc = (1.0 / (1.0 + b.g * (b.g + 0.25 / A)) - b.a1) / 32.0;
            b.m1Inc = ((A * A - 1.0) * (0.25 / A) - b.m1) / 32.0;
        }
    }

    void process (float* left, float* right, int numSamples, float amt, const float* perSample)
    {
        amount.setTargetValue (amt);
        for (int i = 0; i < numSamples; ++i)
        {
            const double dl = left[i], dr = right[i];
            double yl = left[i], yr = right[i], band;
            for (auto& b : bands)
            {
                b.a1 += b.a1Inc;
                b.m1 += b.m1Inc;
                b.a2 = b.a1 * b.g;
                b.a3 = b.a2 * b.g;
                const double bl = svf (dl, b.det, 0, b.da1, b.da2, b.da3, band) * 0.125;
                const double br = svf (dr, b.det, 1, b.da1, b.da2, b.da3, band) * 0.125;
                b.power += (std::max (bl * bl, br * br) - b.power) * follower;
                svf (yl, b.bell, 0, b.a1, b.a2, b.a3, band);
                yl = yl + b.m1 * band;
                svf (yr, b.bell, 1, b.a1, b.a2, b.a3, band);
                yr = yr + b.m1 * band;
            }
            left[i] = (float) yl;
            right[i] = (float) yr;
            float a = amount.getNextValue();
            if (perSample != nullptr)
            {
                a = perSample[i];
                amount.setCurrentAndTargetValue (a);
            }
            if (--countdown <= 0)
            {
                update (a);
                countdown = 32;
            }
        }
    }
};

// The band loops' vector widths this processor can run, each as the features that select it.
struct BandLevel
{
    const char* name;
    KernelCpuFeatures features;
    bool (*available)();
    SootheBank::BandVectors expected;
};

void PrintTo (const BandLevel& level, std::ostream* os) { *os << level.name; }

const BandLevel bandLevels[] = {
    { "Pairs", { false, false, false }, [] { return true; }, SootheBank::BandVectors::pairs },
    { "Avx2", { true, false, false }, [] { return juce::SystemStats::hasAVX2(); }, SootheBank::BandVectors::avx2 },
    { "Avx512", { true, true, true }, [] { return juce::SystemStats::hasAVX512F(); }, SootheBank::BandVectors::avx512 },
};

class SootheBankAtLevel : public testing::TestWithParam<BandLevel>
{
protected:
    void SetUp() override
    {
        if (! GetParam().available())
            GTEST_SKIP() << "this processor cannot run the " << GetParam().name << " band loops";
    }

    SootheBank makeBank() const
    {
        SootheBank bank (GetParam().features);
        EXPECT_EQ (bank.getBandVectors(), GetParam().expected);
        return bank;
    }
};

// The bank against the plain sample-by-sample reference, bit for bit, for every bank type,
// odd block sizes that cut across the 32-sample updates, amount ramps and per-sample amounts.
TEST_P (SootheBankAtLevel, MatchesPlainSampleBySampleReferenceExactly)
{
    const double rate = 44100.0;
    const int length = 11025;
    for (int type : { SootheBank::typeMain, SootheBank::typeLow, SootheBank::typeSub })
    {
        for (int block : { 1, 37, 100, 512 })
        {
            SCOPED_TRACE (testing::Message() << "type " << type << " block " << block);
            auto bank = makeBank();
            bank.prepare (rate, type, 20000.0);
            ReferenceBank reference (bank, rate);
            const double toneHz = bank.getCentreHz (bank.getNumBands() / 2);
            auto left = sinePlusNoise ((size_t) length, toneHz, rate, 0.5f, 0.2f, 20);
            auto right = sinePlusNoise ((size_t) length, toneHz * 1.5, rate, 0.5f, 0.2f, 21);
            auto buffer = makeStereo (left, right);
            std::vector<float> perSample ((size_t) length);
            for (int i = 0; i < length; ++i)
                perSample[(size_t) i] = 0.5f + 0.5f * (float) std::sin (i * 0.001);

            for (int start = 0, index = 0; start < length; start += block, ++index)
            {
                const int n = std::min (block, length - start);
                // Alternate between the smoothed amount (stepping) and per-sample amounts.
                const float amount = (index / 7) % 2 == 0 ? 0.9f : 0.2f;
                const float* amounts = (index / 11) % 3 == 2 ? perSample.data() + start : nullptr;
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, n);
                bank.process (view, n, amount, nullptr, amounts);
                reference.process (left.data() + start, right.data() + start, n, amount, amounts);
            }
            for (int i = 0; i < length; ++i)
            {
                ASSERT_EQ (buffer.getSample (0, i), left[(size_t) i]) << i;
                ASSERT_EQ (buffer.getSample (1, i), right[(size_t) i]) << i;
            }
            EXPECT_GT (bank.getReductionDb(), 0.0f);
        }
    }
}

// Rest and return: a bank held at amount 0 (its gains pinned at 0, the same peaking targets
// update after update), then cutting, then released back to 0 until the gains settle, against
// the plain reference bit for bit. Blocks longer than the bank's internal runs and shorter
// than one update, and a sub bank whose bands do not fill a wide group, are included.
TEST_P (SootheBankAtLevel, RestCutAndReleaseMatchPlainReferenceExactly)
{
    const double rate = 48000.0;
    const int length = 7 * 48000;
    for (int type : { SootheBank::typeMain, SootheBank::typeSub })
    {
        for (int block : { 19, 300, 777 })
        {
            SCOPED_TRACE (testing::Message() << "type " << type << " block " << block);
            auto bank = makeBank();
            bank.prepare (rate, type, 20000.0);
            ReferenceBank reference (bank, rate);
            const double toneHz = bank.getCentreHz (bank.getNumBands() / 3);
            auto left = sinePlusNoise ((size_t) length, toneHz, rate, 0.6f, 0.1f, 30);
            auto right = sinePlusNoise ((size_t) length, toneHz, rate, 0.4f, 0.1f, 31);
            auto buffer = makeStereo (left, right);

            float largestCut = 0.0f;
            for (int start = 0; start < length; start += block)
            {
                const int n = std::min (block, length - start);
                // Rest for a second, cut for a second, then five seconds of release.
                const float amount = start >= 48000 && start < 2 * 48000 ? 0.8f : 0.0f;
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, n);
                bank.process (view, n, amount);
                reference.process (left.data() + start, right.data() + start, n, amount, nullptr);
                largestCut = std::max (largestCut, bank.getReductionDb());
            }
            for (int i = 0; i < length; ++i)
            {
                ASSERT_EQ (buffer.getSample (0, i), left[(size_t) i]) << i;
                ASSERT_EQ (buffer.getSample (1, i), right[(size_t) i]) << i;
            }
            EXPECT_GT (largestCut, 1.0f);
            EXPECT_EQ (bank.getReductionDb(), 0.0f);   // released all the way
        }
    }
}

INSTANTIATE_TEST_SUITE_P (BandVectors, SootheBankAtLevel, testing::ValuesIn (bandLevels),
                          [] (const testing::TestParamInfo<BandLevel>& paramInfo) { return std::string (paramInfo.param.name); });

} // namespace soothe_bank_test
