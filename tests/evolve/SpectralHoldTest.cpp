#include "evolve/SpectralHold.h"
#include "evolve/SpectralHoldTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace spectral_hold_test
{

namespace
{
constexpr double pi = 3.141592653589793;

/** Feeds a SpectralHold blocks of 16-channel input: every row's two channels carry
    amplitude (sample) × sin (2π f sample ÷ rate) (the right channel at 0.7 of the left). */
struct HoldDriver
{
    double rate;
    std::unique_ptr<SpectralHold> hold = std::make_unique<SpectralHold>();
    juce::AudioBuffer<float> block { 16, 4096 };
    int64_t sample = 0;

    explicit HoldDriver (double sampleRate) : rate (sampleRate) { hold->prepare (rate); }

    void fill (int n, double frequency, const std::function<double (int64_t)>& amplitude, int onlyRow = -1)
    {
        block.clear();
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) (sample + i);
            const float v = (float) (amplitude (sample + i) * std::sin (2.0 * pi * frequency * t / rate));
            for (int r = 0; r < 8; ++r)
                if (onlyRow < 0 || onlyRow == r)
                {
                    block.setSample (2 * r, i, v);
                    block.setSample (2 * r + 1, i, 0.7f * v);
                }
        }
    }

    /** One block: setHold, the eight rows, finishBlock. */
    bool run (int n, bool holdOn, double frequency, const std::function<double (int64_t)>& amplitude)
    {
        fill (n, frequency, amplitude);
        hold->setHold (holdOn);
        for (int r = 0; r < 8; ++r)
            hold->pushInput (r, &block, n);
        sample += n;
        return hold->finishBlock();
    }
};

double constant (int64_t) { return 0.1; }
} // namespace

// After a reset no frame is analysed until 2,048 samples have reached a row: the first frame
// falls in the block that holds sample 2,048, then one every 512 samples, whatever the block
// length.
TEST (SpectralHold, FirstFrameAtSample2048ThenEvery512)
{
    for (const int blockLength : { 1, 100, 512, 777, 2048 })
    {
        HoldDriver d (48000.0);
        int64_t firstFrameEnd = -1;
        uint64_t frames = 0;
        while (d.sample < 8192)
        {
            const int n = (int) std::min<int64_t> (blockLength, 8192 - d.sample);
            d.run (n, false, 1000.0, constant);
            if (d.hold->getLiveSet().generation > frames && firstFrameEnd < 0)
                firstFrameEnd = d.sample;
            frames = d.hold->getLiveSet().generation;
            EXPECT_EQ (d.hold->isReady(), d.sample >= 2048) << "block " << blockLength << " at " << d.sample;
        }
        // The block that completed sample 2,048 is the first with a frame.
        EXPECT_GE (firstFrameEnd, 2048) << blockLength;
        EXPECT_LT (firstFrameEnd - blockLength, 2048) << blockLength;
        // Frames at 2048, 2560, ..., 8192: 13, counted once per block that had any.
        if (blockLength <= 512)
        {
            EXPECT_EQ (frames, 13u) << blockLength;
        }
    }
}

// Ready needs a frame in every one of the eight rows.
TEST (SpectralHold, ReadyOnlyWithAllEightRows)
{
    SpectralHold hold;
    hold.prepare (48000.0);
    hold.setHold (false);
    for (int r = 0; r < 7; ++r)
        hold.pushInput (r, nullptr, 2048);
    hold.pushInput (7, nullptr, 2047);
    hold.finishBlock();
    EXPECT_FALSE (hold.isReady());
    EXPECT_EQ (hold.chosenSet(), nullptr);

    hold.setHold (false);
    hold.pushInput (7, nullptr, 1);
    hold.finishBlock();
    EXPECT_TRUE (hold.isReady());
    EXPECT_EQ (hold.chosenSet(), &hold.getLiveSet());

    hold.reset(); // back to filling
    hold.setHold (false);
    for (int r = 0; r < 8; ++r)
        hold.pushInput (r, nullptr, 512);
    hold.finishBlock();
    EXPECT_FALSE (hold.isReady());
}

// A steady sine reads back as its frequency from the power-weighted estimate in the bins of its
// main lobe, with unit phasors; far bins keep their centre frequency.
TEST (SpectralHold, SineFrequencyReadBack)
{
    struct Case { double rate; double frequency; };
    for (const auto& c : { Case { 48000.0, 440.0 }, Case { 48000.0, 1000.5 }, Case { 44100.0, 3217.3 },
                           Case { 96000.0, 12345.6 }, Case { 48000.0, 20000.0 } })
    {
        HoldDriver d (c.rate);
        d.fill (4096, c.frequency, constant, 3);
        d.hold->setHold (false);
        for (int r = 0; r < 8; ++r)
            d.hold->pushInput (r, &d.block, 4096);
        d.hold->finishBlock();

        const SpectralBin* bins = d.hold->getLiveSet().row (3);
        int peak = 0;
        for (int k = 1; k < SpectralHold::numBins; ++k)
            if (bins[k].magnitude[0] > bins[peak].magnitude[0])
                peak = k;
        const double binHz = c.rate / 2048.0;
        EXPECT_NEAR (peak * binHz, c.frequency, binHz) << c.frequency;
        for (int k = peak - 1; k <= peak + 1; ++k)
        {
            EXPECT_NEAR (bins[k].frequencyHz, c.frequency, 0.05) << c.frequency << " bin " << k;
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_NEAR (std::hypot (bins[k].phaseRe[ch], bins[k].phaseIm[ch]), 1.0, 1e-5);
        }
        // The right channel carries 0.7 of the left.
        EXPECT_NEAR (bins[peak].magnitude[1] / bins[peak].magnitude[0], 0.7, 1e-5);
        // A silent row: zero magnitudes and phasors, centre frequencies.
        const SpectralBin* silent = d.hold->getLiveSet().row (5);
        EXPECT_EQ (silent[100].magnitude[0], 0.0f);
        EXPECT_EQ (silent[100].phaseRe[0], 0.0f);
        EXPECT_FLOAT_EQ (silent[100].frequencyHz, (float) (100 * binHz));
    }
}

// The freeze: after six loud frames in a row, or at the first frame whose total energy fell by
// more than 15 %, never over silence or near-silence. Blocks of 512 samples with the hold
// requested from the start; frames end blocks 3, 4, 5, ...
TEST (SpectralHold, FreezeAfterSixLoudFramesOrAFallNeverOnSilence)
{
    struct Case
    {
        const char* name;
        std::function<double (int64_t)> amplitude;
        int freezeBlock; // −1: never within 40 blocks
    };
    const Case cases[] = {
        { "steady", constant, 8 },
        { "decaying after 3072", [] (int64_t s) { return s < 3072 ? 0.1 : 0.03; }, 7 }, // falls at 7, loud count 5
        { "silence", [] (int64_t) { return 0.0; }, -1 },
        { "near silence", [] (int64_t) { return 1e-6; }, -1 },
        { "starts at 4096", [] (int64_t s) { return s < 4096 ? 0.0 : 0.1; }, 13 },
    };
    for (const auto& c : cases)
    {
        HoldDriver d (48000.0);
        int frozeAt = -1;
        for (int block = 0; block < 40 && frozeAt < 0; ++block)
        {
            d.run (512, true, 700.0, c.amplitude);
            if (d.hold->isHoldEngaged())
                frozeAt = block;
        }
        EXPECT_EQ (frozeAt, c.freezeBlock) << c.name;
        if (frozeAt >= 0)
        {
            EXPECT_EQ (d.hold->chosenSet(), &d.hold->getHeldSet()) << c.name;
            EXPECT_TRUE (d.hold->getHeldSet().held);
            EXPECT_EQ (d.hold->getHeldSet().generation, d.hold->getLiveSet().generation);
        }
        else
        {
            EXPECT_FALSE (d.hold->hasHeldSpectrum()) << c.name;
        }
    }
}

// Requesting the hold while the live spectrum is ready and energetic freezes inside setHold;
// releasing returns to the live set and keeps the held one stored; a new request overwrites it
// only at that moment.
TEST (SpectralHold, ImmediateFreezeReleaseAndNewFreeze)
{
    HoldDriver d (48000.0);
    for (int block = 0; block < 5; ++block)
        d.run (512, false, 700.0, constant);
    ASSERT_TRUE (d.hold->isReady());
    EXPECT_FALSE (d.hold->hasHeldSpectrum());

    d.hold->setHold (true);
    EXPECT_TRUE (d.hold->isHoldEngaged());
    const float heldMagnitude = d.hold->getHeldSet().row (0)[30].magnitude[0];
    const uint64_t heldStamp = d.hold->getHeldSet().generation;

    // Louder input changes the live set, never the frozen one.
    auto louder = [] (int64_t) { return 0.4; };
    for (int block = 0; block < 4; ++block)
        d.run (512, true, 700.0, louder);
    EXPECT_EQ (d.hold->getHeldSet().row (0)[30].magnitude[0], heldMagnitude);
    EXPECT_EQ (d.hold->getHeldSet().generation, heldStamp);

    d.run (512, false, 700.0, louder);
    EXPECT_FALSE (d.hold->isFrozen());
    EXPECT_TRUE (d.hold->hasHeldSpectrum());
    EXPECT_EQ (d.hold->chosenSet(), &d.hold->getLiveSet());
    EXPECT_EQ (d.hold->getHeldSet().row (0)[30].magnitude[0], heldMagnitude);

    d.hold->setHold (true);
    EXPECT_TRUE (d.hold->isHoldEngaged());
    EXPECT_GT (d.hold->getHeldSet().row (0)[30].magnitude[0], 3.0f * heldMagnitude);
}

// A stored held spectrum (as an Evolve buffer carries it) is installed and engaged with its
// stamp; a record count other than 8,200 drops the held spectrum instead.
TEST (SpectralHold, InstallHeldSpectrum)
{
    SpectralHold hold;
    hold.prepare (48000.0);
    std::vector<SpectralBin> records ((size_t) SpectrumSet::numRecords, SpectralBin { { 0.5f, 0.25f }, { 1, 1 }, { 0, 0 }, 440.0f });
    hold.installHeldSpectrum (records.data(), records.size(), 7);
    EXPECT_TRUE (hold.isHoldEngaged());
    EXPECT_EQ (hold.getHeldSet().generation, 7u);
    EXPECT_EQ (hold.chosenSet(), &hold.getHeldSet());
    EXPECT_EQ (hold.getHeldSet().row (7)[1024].magnitude[1], 0.25f);
    EXPECT_FALSE (hold.isReady()); // the rows start filling again

    hold.installHeldSpectrum (records.data(), records.size() - 1, 9);
    EXPECT_FALSE (hold.hasHeldSpectrum());
    EXPECT_EQ (hold.chosenSet(), nullptr);
}

// Non-finite input is analysed as silence.
TEST (SpectralHold, NonFiniteInputIsSilence)
{
    SpectralHold hold;
    hold.prepare (48000.0);
    juce::AudioBuffer<float> block (16, 2048);
    for (int ch = 0; ch < 16; ++ch)
        for (int i = 0; i < 2048; ++i)
            block.setSample (ch, i, i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());
    hold.setHold (true);
    for (int r = 0; r < 8; ++r)
        hold.pushInput (r, &block, 2048);
    hold.finishBlock();
    EXPECT_TRUE (hold.isReady());
    EXPECT_FALSE (hold.isHoldEngaged());
    for (const auto& bin : hold.getLiveSet().bins)
        ASSERT_EQ (bin.magnitude[0], 0.0f);
}

// The hold's own transform gives the framework's fallback FFT bit for bit (the hold's
// frequencies feed phase accumulators and peak picking, where any other rounding grows): noise
// windowed as the hold windows it, at levels from -140 to +40 dB, sines on and between bins, a
// lone impulse at every phase of the radix-4 order, DC, silence, denormals and signed zeros.
// The vector analysis stores every record and column bit for bit as the scalar loop does, frame
// after frame (the phase advance needs the previous frame), for signals whose frequency
// estimates sit on every kind of edge: bin centres (advances of whole quarter turns), the
// Nyquist and DC bins, noise from near silence to overflowing power, signed zeros, denormals
// and non-finite samples.
TEST (SpectralHold, VectorAnalysisMatchesScalarBitForBit)
{
    if (! SpectralHoldTransform::available())
        GTEST_SKIP() << "no AVX-512 on this processor: the analysis runs its scalar loop only";
    struct Case
    {
        const char* name;
        std::function<float (int64_t, int)> sample; // sample index, channel 0..15
    };
    std::mt19937 random (7);
    std::normal_distribution<float> gaussian (0.0f, 1.0f);
    const double rate = 48000.0;
    auto sine = [rate] (double hz, int64_t n) { return std::sin (2.0 * pi * hz * (double) n / rate); };
    const Case cases[] = {
        { "bin-centre sines", [&] (int64_t n, int ch) { return (float) (0.3 * sine (rate / 2048.0 * (1 + 37 * ch), n)); } },
        { "off-centre sines", [&] (int64_t n, int ch) { return (float) (0.2 * sine (431.7 * (ch + 1), n) + 0.1 * sine (9876.5, n)); } },
        { "DC and Nyquist", [&] (int64_t n, int ch) { return (ch & 1) != 0 ? 0.25f : ((n & 1) != 0 ? -0.5f : 0.5f); } },
        { "noise", [&] (int64_t, int ch) { return 0.1f * (float) (ch + 1) * gaussian (random); } },
        { "quiet noise", [&] (int64_t, int) { return 1e-9f * gaussian (random); } },
        { "loud noise", [&] (int64_t, int ch) { return (ch < 4 ? 1e18f : 1e3f) * gaussian (random); } },
        { "denormals", [&] (int64_t, int) { return 1e-40f * gaussian (random); } },
        { "signed zeros", [] (int64_t n, int) { return (n & 1) != 0 ? -0.0f : 0.0f; } },
        { "impulses", [] (int64_t n, int ch) { return n % (301 + ch) == 0 ? 1.0f : 0.0f; } },
        { "non-finite", [&] (int64_t n, int ch) { return n % 97 == 0 ? (ch < 8 ? std::numeric_limits<float>::infinity()
                                                                                : std::numeric_limits<float>::quiet_NaN())
                                                                     : 0.1f * gaussian (random); } },
    };

    auto bits = [] (float v) { uint32_t b = 0; std::memcpy (&b, &v, sizeof b); return b; };
    for (const auto& c : cases)
    {
        SpectralHold scalar, vector;
        scalar.prepare (rate);
        vector.prepare (rate);
        scalar.setVectorBins (false);
        ASSERT_TRUE (vector.usesVectorBins());
        juce::AudioBuffer<float> block (16, 512);
        int64_t n = 0;
        for (int frame = 0; frame < 12; ++frame)
        {
            for (int i = 0; i < 512; ++i, ++n)
                for (int ch = 0; ch < 16; ++ch)
                    block.setSample (ch, i, c.sample (n, ch));
            for (auto* hold : { &scalar, &vector })
            {
                hold->setHold (false);
                for (int r = 0; r < 8; ++r)
                    hold->pushInput (r, &block, 512);
                hold->finishBlock();
            }
            const auto& a = scalar.getLiveSet().bins;
            const auto& b = vector.getLiveSet().bins;
            for (size_t i = 0; i < a.size(); ++i)
            {
                float x[7], y[7];
                std::memcpy (x, &a[i], sizeof x);
                std::memcpy (y, &b[i], sizeof y);
                for (int f = 0; f < 7; ++f)
                    ASSERT_EQ (bits (x[f]), bits (y[f])) << c.name << ", frame " << frame << ", record " << i << ", field " << f
                                                         << ": " << x[f] << " vs " << y[f];
            }
            ASSERT_EQ (scalar.isStable(), vector.isStable()) << c.name;
        }
    }
}

TEST (SpectralHoldTransform, MatchesTheFrameworkTransformBitForBit)
{
    if (! SpectralHoldTransform::available())
        GTEST_SKIP() << "no AVX-512 on this processor: the hold runs the framework's transform";
    constexpr int n = SpectralHoldTransform::size;
    juce::dsp::FFT framework (11);
    std::vector<float> expected ((size_t) 2 * n), actual ((size_t) 2 * n), work ((size_t) 2 * n);
    std::mt19937 random (41);
    std::normal_distribution<float> gaussian (0.0f, 1.0f);

    auto check = [&] (const std::function<float (int)>& signal, const char* what)
    {
        for (int i = 0; i < n; ++i)
            expected[(size_t) i] = actual[(size_t) i] = signal (i);
        std::fill (expected.begin() + n, expected.end(), 0.0f);
        std::fill (actual.begin() + n, actual.end(), 12345.0f); // the transform writes every slot
        framework.performRealOnlyForwardTransform (expected.data(), true);
        SpectralHoldTransform::forward (actual.data(), work.data());
        for (int i = 0; i < 2 * n; ++i)
        {
            uint32_t a = 0, e = 0;
            std::memcpy (&a, &actual[(size_t) i], sizeof a);
            std::memcpy (&e, &expected[(size_t) i], sizeof e);
            ASSERT_EQ (a, e) << what << ": slot " << i << " " << actual[(size_t) i] << " vs " << expected[(size_t) i];
        }
    };

    for (const double level : { 1e-7, 1e-3, 0.1, 1.0, 100.0 })
        for (int frame = 0; frame < 20; ++frame)
            check ([&] (int i) { return (float) level * gaussian (random)
                                        * (0.5f - 0.5f * std::cos (2.0f * (float) pi * (float) i / (float) n)); },
                   "windowed noise");
    for (const double bin : { 1.0, 37.0, 37.5, 511.25, 1023.0, 1024.0 })
        check ([&] (int i) { return (float) std::sin (2.0 * pi * bin * i / n + 0.3); }, "sine");
    for (int at = 0; at < n; at += 97)
        check ([&] (int i) { return i == at ? 1.0f : 0.0f; }, "impulse");
    check ([] (int) { return 0.25f; }, "DC");
    check ([] (int) { return 0.0f; }, "silence");
    check ([] (int i) { return (i & 1) != 0 ? -0.0f : 0.0f; }, "signed zeros");
    check ([&] (int) { return 1e-40f * gaussian (random); }, "denormals");
}

} // namespace spectral_hold_test

