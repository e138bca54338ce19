#include "evolve/ResonatorBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace resonator_bank_test
{

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double rate = 48000.0;

ResonatorTargets targetsAt (float base, float amplitude)
{
    ResonatorTargets t;
    for (int k = 0; k < 4; ++k)
    {
        t.frequency[k] = base * (float) (k + 1);
        t.amplitude[k] = amplitude / (float) (k + 1);
    }
    return t;
}

/** Runs a bank over blocks of `block` samples with the input x(s); drift(blockIndex) per
    block. Returns the stereo output interleaved. */
template <typename Input, typename Drift>
std::vector<float> runBank (ResonatorBank& bank, int blocks, int block, Input x, Drift drift, bool* everEnabled = nullptr)
{
    std::vector<float> out;
    const float neighbour[16] = {};
    int64_t s = 0;
    for (int b = 0; b < blocks; ++b)
    {
        bank.setTargets (targetsAt (440.0f, 0.5f), drift (b), 3.0f, block, neighbour);
        for (int i = 0; i < block; ++i, ++s)
        {
            float l = x (s), r = 0.5f * x (s);
            if (bank.isEnabled())
            {
                if (everEnabled != nullptr)
                    *everEnabled = true;
                bank.process (l, r);
                bank.stepRamp();
            }
            out.push_back (l);
            out.push_back (r);
        }
    }
    return out;
}

float sine440 (int64_t s) { return (float) (0.3 * std::sin (2.0 * pi * 440.0 * (double) s / rate)); }
} // namespace

// The AVX2 form and the SSE form give the same bits, through gate changes, ramps, coupling,
// a drift that rises and falls to 0, and block lengths from 1 sample up.
TEST (ResonatorBank, Avx2AndBaselineAreBitEqual)
{
    if (! ResonatorBank::cpuHasAvx2())
        GTEST_SKIP() << "this processor has no AVX2";

    ResonatorBank wide, narrow;
    wide.prepare (rate, true);
    narrow.prepare (rate, false);
    ASSERT_TRUE (wide.usesAvx2());
    ASSERT_FALSE (narrow.usesAvx2());

    juce::Random random (1234);
    const int lengths[] = { 1, 64, 300, 17, 256, 2 };
    int64_t s = 0;
    for (int b = 0; b < 120; ++b)
    {
        const int n = lengths[b % 6];
        const float drift = b < 90 ? 0.2f + 0.8f * random.nextFloat() : 0.0f;
        ResonatorTargets t = targetsAt (100.0f + 900.0f * random.nextFloat(), random.nextFloat());
        float neighbour[16];
        for (auto& v : neighbour)
            v = 0.01f * (random.nextFloat() - 0.5f);
        const float decay = 5.0f * random.nextFloat();
        wide.setTargets (t, drift, decay, n, neighbour);
        narrow.setTargets (t, drift, decay, n, neighbour);
        ASSERT_EQ (wide.isEnabled(), narrow.isEnabled());
        for (int i = 0; i < n; ++i, ++s)
        {
            const float x = sine440 (s) + 0.05f * (random.nextFloat() - 0.5f) * (b % 3 == 0 ? 0.0f : 1.0f);
            float wl = x, wr = -0.7f * x, nl = x, nr = -0.7f * x;
            if (wide.isEnabled())
            {
                wide.process (wl, wr);
                wide.stepRamp();
                narrow.process (nl, nr);
                narrow.stepRamp();
            }
            ASSERT_EQ (std::memcmp (&wl, &nl, sizeof wl), 0) << "block " << b << " sample " << i;
            ASSERT_EQ (std::memcmp (&wr, &nr, sizeof wr), 0) << "block " << b << " sample " << i;
        }
        float stateWide[16], stateNarrow[16];
        wide.copyState (stateWide);
        narrow.copyState (stateNarrow);
        ASSERT_EQ (std::memcmp (stateWide, stateNarrow, sizeof stateWide), 0) << "block " << b;
    }
}

// Drift 0 disables the bank: never enabled when it starts at 0; from a ringing bank, the
// amplitudes ramp to 0 over one block and the next block finds it disabled, passing the input
// unchanged.
TEST (ResonatorBank, DriftZeroDisables)
{
    struct Case { const char* name; int driftOnBlocks; bool enabledAtEnd; bool everEnabled; };
    for (const auto& c : { Case { "always 0", 0, false, false }, Case { "0.6 then 0", 4, false, true },
                           Case { "0.6 throughout", 100, true, true } })
    {
        ResonatorBank bank;
        bank.prepare (rate);
        bool everEnabled = false;
        const int blocks = 8, block = 256;
        const auto out = runBank (bank, blocks, block, sine440, [&] (int b) { return b < c.driftOnBlocks ? 0.6f : 0.0f; },
                                  &everEnabled);
        EXPECT_EQ (bank.isEnabled(), c.enabledAtEnd) << c.name;
        EXPECT_EQ (everEnabled, c.everEnabled) << c.name;
        if (! c.enabledAtEnd)
        {
            // The last two blocks: the input exactly.
            for (int s = (blocks - 2) * block; s < blocks * block; ++s)
            {
                ASSERT_EQ (out[(size_t) (2 * s)], sine440 (s)) << c.name;
                ASSERT_EQ (out[(size_t) (2 * s + 1)], 0.5f * sine440 (s)) << c.name;
            }
        }
    }
}

// A closed gate leaves the resonators ringing after the input stops, longer with more drift.
TEST (ResonatorBank, RingsLongerWithMoreDrift)
{
    double previousTail = 0.0;
    for (const float drift : { 0.3f, 0.6f, 1.0f })
    {
        ResonatorBank bank;
        bank.prepare (rate);
        const int block = 480, onBlocks = 50, blocks = 100; // 0.5 s of sine, 0.5 s of silence
        const auto out = runBank (bank, blocks, block, [&] (int64_t s) { return s < onBlocks * block ? sine440 (s) : 0.0f; },
                                  [&] (int) { return drift; });
        double tail = 0.0;
        for (int s = onBlocks * block + 2400; s < blocks * block; ++s)
            tail += (double) out[(size_t) (2 * s)] * out[(size_t) (2 * s)];
        EXPECT_GT (tail, previousTail * 1.5) << drift;
        EXPECT_TRUE (std::isfinite (tail));
        previousTail = tail;
    }
    EXPECT_GT (previousTail, 0.0);
}

} // namespace resonator_bank_test
