/*
 * Checks the real-input SimdFFT against a double-precision DFT and against itself: the radix plan
 * and twiddle layout, forward accuracy, the unscaled inverse, and bit-equal results across the
 * in-place, copying, unaligned and sliced paths. The forward output fills N + 2 floats as
 * real/imaginary pairs for bins 0 to N/2, and the tests expect the DC imaginary slot, and the
 * Nyquist one for even N, to be exactly zero. Each parameterized test runs over both planned sizes
 * and unplanned sizes, which use the direct DFT.
 */
#include "engine/SimdFFT.h"
#include "ReferenceDsp.h"
#include "tests/support/FftTestBuffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace simd_ffttest
{

namespace
{
using FftPtr = std::unique_ptr<SimdFFT, SimdFFTHolder::Deleter>;

// The holder's deleter goes with the pointer, so each test's transform is destroyed when it goes
// out of scope.
FftPtr makeFft (int n) { return FftPtr (SimdFFT::createReal (n)); }

// Unit round-off of float. FFT round-off grows with the number of passes, ~log2 N, each adding
// a few roundings per value; the bounds below allow a generous multiple of that while an error
// of a wrong twiddle or index (of the order of the signal itself) still fails by far.
constexpr double floatEps = 5.960464477539063e-8;

// Clamped at 1 so that sizes 1 and 2 still get a non-zero error bound; for example, 4096 gives 12.
double log2Size (int n) { return std::max (1.0, std::log2 (static_cast<double> (n))); }

using Buffer = kestrimon::test::AlignedFloatBuffer;
using kestrimon::test::randomSignal;

// Widens the real signal to complex with zero imaginary parts; the tests read only bins 0 to N/2,
// because the spectrum of a real signal is conjugate-symmetric.
std::vector<std::complex<double>> referenceSpectrum (const std::vector<float>& x)
{
    std::vector<std::complex<double>> c (x.begin(), x.end());
    kestrimon::test::referenceDft (c);
    return c;
}

// The Euclidean norm in double; the error bounds scale with it, so louder random signals get
// proportionally wider tolerances.
double norm2 (const std::vector<float>& x)
{
    double s = 0.0;
    for (float v : x)
        s += static_cast<double> (v) * v;
    return std::sqrt (s);
}
} // namespace

//==============================================================================
TEST (SimdFFTPlan, FactorTablesFollowTheRadixOrder)
{
    // A record is the quarter length, the pass count, then the radices in order, whose product is
    // the quarter length: for 96 that is 24, then 3 passes of 2, 4 and 3. An empty record means no
    // plan.
    struct Case { int n; std::vector<int> record; };
    const std::vector<Case> cases = {
        { 32, { 8, 2, 2, 4 } },
        { 96, { 24, 3, 2, 4, 3 } },
        { 128, { 32, 3, 2, 4, 4 } },
        { 160, { 40, 3, 2, 4, 5 } },
        { 480, { 120, 4, 2, 4, 3, 5 } },
        { 4096, { 1024, 5, 4, 4, 4, 4, 4 } },
        { 65536, { 16384, 7, 4, 4, 4, 4, 4, 4, 4 } },
        { 1 << 26, { 1 << 24, 12, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4 } },
        { 16, {} },                     // below 32
        { 224, {} },                    // quarter length 56 holds the factor 7
        { 1000, {} },                   // not a multiple of 32
        { (1 << 26) + 32, {} },         // above 2^26
        { -32, {} },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (SimdFFT::planFactors (c.n), c.record) << "n = " << c.n;
    }

    // Whether the transform has a plan agrees with planFactors: 96 has a record and 224 has none.
    auto planned = makeFft (96);
    auto unplanned = makeFft (224);
    EXPECT_TRUE (planned->hasPlan());
    EXPECT_FALSE (unplanned->hasPlan());
}

TEST (SimdFFTPlan, TwiddleTableHoldsCombinationAndLaneValues)
{
    auto setup = SimdFFT::Setup::create (128);
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->vectorCount, 16);
    // Group 0, m = 1: cos and sin of -2 pi k / N for k = 0..3.
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_FLOAT_EQ (setup->twiddles[k], std::cos (-6.2831855f * k / 128.0f));
        // An absolute bound, since the sine values start at zero, where a ulp-based check allows
        // almost no difference.
        EXPECT_NEAR (setup->twiddles[4 + k], std::sin (-6.2831855f * k / 128.0f), 1e-7);
    }
    // First lane pass (radix 2, l1 = 1, ido = 16): cos and sin of i * 2 pi / 32.
    const float* wa = setup->twiddles + 6 * 16;
    // The lane pass values start 6 * 16 floats into the table, after the combination values.
    EXPECT_FLOAT_EQ (wa[0], std::cos (6.2831855f / 32.0f));
    EXPECT_FLOAT_EQ (wa[1], std::sin (6.2831855f / 32.0f));
}

//==============================================================================
class SimdFFTSizes : public ::testing::TestWithParam<int> {};

TEST_P (SimdFFTSizes, ForwardMatchesDoublePrecisionDft)
{
    const int n = GetParam();
    const auto x = randomSignal (n, 1234u + static_cast<unsigned> (n));
    const auto ref = referenceSpectrum (x);
    // For example, N = 1024 gives 6 * 5.96e-8 * 10 ≈ 3.6e-6 times the signal norm.
    const double tolerance = 6.0 * floatEps * log2Size (n) * norm2 (x);
    auto fft = makeFft (n);

    // N + 2 floats hold the N/2 + 1 complex bins of an even size; an odd size uses only N + 1 of
    // them.
    Buffer inPlace (n + 2), copying (n + 2), out (n + 2);
    std::memcpy (inPlace.aligned(), x.data(), sizeof (float) * static_cast<size_t> (n));
    fft->forwardInPlace (inPlace.aligned());
    fft->forwardCopying (x.data(), out.aligned());
    std::memcpy (copying.aligned(), x.data(), sizeof (float) * static_cast<size_t> (n));
    // forward() on a single buffer takes the copying path, even though it reads and writes the
    // same memory.
    fft->forward (copying.aligned());

    // Every path runs the same arithmetic, so they agree bit for bit.
    EXPECT_EQ (0, std::memcmp (inPlace.aligned(), out.aligned(), sizeof (float) * static_cast<size_t> (n + 2)));
    EXPECT_EQ (0, std::memcmp (copying.aligned(), out.aligned(), sizeof (float) * static_cast<size_t> (n + 2)));

    const float* X = out.aligned();
    double worst = 0.0;
    // The imaginary parts of DC and of Nyquist (2k == N) are skipped here and checked exactly
    // against zero below.
    for (int k = 0; k <= n / 2; ++k)
    {
        const double reErr = std::abs (X[2 * k] - ref[static_cast<size_t> (k)].real());
        const double imErr = (k == 0 || 2 * k == n) ? 0.0 : std::abs (X[2 * k + 1] - ref[static_cast<size_t> (k)].imag());
        worst = std::max ({ worst, reErr, imErr });
    }
    EXPECT_LE (worst, tolerance) << "n = " << n;

    // Without a plan the output comes from the direct DFT, so a much tighter per-bin bound
    // applies.
    if (! fft->hasPlan())
    {
        // The direct DFT works in double and rounds once: every bin is within half an ulp of
        // the exact value (plus the reference's own double round-off).
        for (int k = 0; k <= n / 2; ++k)
        {
            const auto& want = ref[static_cast<size_t> (k)];
            // The absolute slack covers bins whose exact value is near zero, where the relative
            // bound alone would be zero.
            const double slack = 1e-12 * norm2 (x);
            ASSERT_LE (std::abs (X[2 * k] - want.real()), std::abs (want.real()) * floatEps + slack) << "bin " << k;
            if (k != 0 && 2 * k != n)
            {
                ASSERT_LE (std::abs (X[2 * k + 1] - want.imag()), std::abs (want.imag()) * floatEps + slack) << "bin " << k;
            }
        }
    }
    EXPECT_EQ (X[1], 0.0f);
    // Only even sizes have a Nyquist bin, which is stored in slot N.
    if (n % 2 == 0)
    {
        EXPECT_EQ (X[n + 1], 0.0f);
        EXPECT_NEAR (X[n], ref[static_cast<size_t> (n / 2)].real(), tolerance);
    }
}

TEST_P (SimdFFTSizes, InverseOfForwardIsSizeTimesInput)
{
    const int n = GetParam();
    const auto x = randomSignal (n, 99u + static_cast<unsigned> (n));
    auto fft = makeFft (n);
    // The inverse is unscaled, so the output is N times the input; norm2 / sqrt(N) is the input's
    // RMS, and the bound grows with N accordingly.
    const double tolerance = 8.0 * floatEps * log2Size (n) * norm2 (x) / std::sqrt (static_cast<double> (n)) * n;

    Buffer a (n + 2), b (n + 2);
    std::memcpy (a.aligned(), x.data(), sizeof (float) * static_cast<size_t> (n));
    fft->forwardInPlace (a.aligned());
    std::memcpy (b.aligned(), a.aligned(), sizeof (float) * static_cast<size_t> (n + 2));
    // Slot N keeps whatever the forward left there and slot N + 1 gets a fresh value; the inverse
    // reads only N floats and must leave both slots alone.
    const float sentinelN = a.aligned()[n], sentinelN1 = 1234.5f;
    a.aligned()[n + 1] = sentinelN1;
    b.aligned()[n + 1] = sentinelN1;

    fft->inverseInPlace (a.aligned());
    fft->inverse (b.aligned());
    EXPECT_EQ (0, std::memcmp (a.aligned(), b.aligned(), sizeof (float) * static_cast<size_t> (n)));

    double worst = 0.0;
    for (int i = 0; i < n; ++i)
        worst = std::max (worst, std::abs (static_cast<double> (a.aligned()[i]) - static_cast<double> (n) * x[static_cast<size_t> (i)]));
    EXPECT_LE (worst, tolerance) << "n = " << n;

    // Slots N and N + 1 keep what they held.
    if (n > 1)
    {
        EXPECT_EQ (a.aligned()[n], sentinelN);
        EXPECT_EQ (a.aligned()[n + 1], sentinelN1);
        EXPECT_EQ (b.aligned()[n], sentinelN);
        EXPECT_EQ (b.aligned()[n + 1], sentinelN1);
    }
}

TEST_P (SimdFFTSizes, UnalignedBufferTakesTheCopyingPathWithEqualResults)
{
    const int n = GetParam();
    const auto x = randomSignal (n, 7u);
    auto fft = makeFft (n);

    Buffer aligned (n + 2), shifted (n + 4);
    float* a = aligned.aligned();
    float* s = shifted.aligned (2);      // 8-byte but not 16-byte boundary
    std::memcpy (a, x.data(), sizeof (float) * static_cast<size_t> (n));
    std::memcpy (s, x.data(), sizeof (float) * static_cast<size_t> (n));
    fft->forwardInPlace (a);
    // The shifted pointer misses the 16-byte alignment, so the in-place call falls back to the
    // copying path and must still give the same bits.
    fft->forwardInPlace (s);
    EXPECT_EQ (0, std::memcmp (a, s, sizeof (float) * static_cast<size_t> (n + 2)));
    fft->inverseInPlace (a);
    fft->inverseInPlace (s);
    EXPECT_EQ (0, std::memcmp (a, s, sizeof (float) * static_cast<size_t> (n)));
}

TEST_P (SimdFFTSizes, ConstantAndAlternatingInputsHitSingleBins)
{
    const int n = GetParam();
    auto fft = makeFft (n);
    Buffer buf (n + 2);
    float* d = buf.aligned();
    // The inputs have unit-scale amplitude, so this bound uses N directly instead of the signal
    // norm.
    const double tolerance = 8.0 * floatEps * log2Size (n) * n;

    for (int i = 0; i < n; ++i)
        d[i] = 0.5f;
    fft->forwardInPlace (d);
    // A constant 0.5 puts all its energy in DC: 0.5 * N, for example 16 for N = 32.
    EXPECT_NEAR (d[0], 0.5 * n, tolerance);
    // Runs up to slot 2 * (N/2) + 1, which is N + 1 for even N and N for odd N, so every slot
    // except DC's real part must be zero.
    for (int s = 1; s < 2 * (n / 2) + 2; ++s)
        ASSERT_NEAR (d[s], 0.0, tolerance) << "slot " << s;

    if (n % 2 != 0)
        return;     // an odd size has no Nyquist bin
    // An alternating ±1 sequence puts everything into the Nyquist bin, with value N, leaving slots
    // 0 to N - 1 at zero.
    for (int i = 0; i < n; ++i)
        d[i] = (i % 2 == 0) ? 1.0f : -1.0f;
    fft->forwardInPlace (d);
    EXPECT_NEAR (d[n], static_cast<double> (n), tolerance);
    EXPECT_EQ (d[n + 1], 0.0f);
    for (int s = 0; s < n; ++s)
        ASSERT_NEAR (d[s], 0.0, tolerance) << "slot " << s;
}

TEST_P (SimdFFTSizes, NothingIsWrittenPastSlotNPlusOne)
{
    const int n = GetParam();
    const auto x = randomSignal (n, 5u);
    auto fft = makeFft (n);
    constexpr float sentinel = -12345.0f;
    for (int offset : { 0, 2 })   // aligned (in-place path) and 8-byte aligned (copying path)
    {
        // Sixteen spare floats cover the offset of 2 plus the 8 sentinel slots after N + 2.
        Buffer buffer (n + 2 + 16);
        float* d = buffer.aligned (offset);
        std::fill (d + n + 2, d + n + 2 + 8, sentinel);
        std::memcpy (d, x.data(), sizeof (float) * static_cast<size_t> (n));
        fft->forwardInPlace (d);
        fft->inverseInPlace (d);
        fft->forward (d);
        fft->inverse (d);
        fft->forwardCopying (x.data(), d);
        // inverseCopying with the same source and destination must also stay within N + 2 floats.
        fft->inverseCopying (d, d);
        for (int i = n + 2; i < n + 10; ++i)
            ASSERT_EQ (d[i], sentinel) << "offset " << offset << ", slot " << i;
    }
}

TEST_P (SimdFFTSizes, SlicedTransformsEqualTheWholeOnesBitForBit)
{
    const int n = GetParam();
    const auto x = randomSignal (n, 19u);
    const auto passes = SimdFFT::planFactors (n);
    // Each planned transform counts N points per pass plus N for the combination: 96 gives 96 * (3
    // + 1) = 384. Unplanned sizes count N per transform.
    const std::int64_t wholePoints = passes.empty() ? n : static_cast<std::int64_t> (n) * (passes[1] + 1);
    for (std::int64_t budget : { std::int64_t (1), std::int64_t (37), std::int64_t (1000) })
    {
        auto whole = makeFft (n);
        auto sliced = makeFft (n);
        Buffer a (n + 2), b (n + 2);
        std::memcpy (a.aligned(), x.data(), sizeof (float) * static_cast<size_t> (n));
        std::memcpy (b.aligned(), x.data(), sizeof (float) * static_cast<size_t> (n));

        // Every slice moves at least one piece of work and never more than the budget plus one
        // piece (two pass columns of at most 4 vectors, or a combination group of 32 points);
        // passes of radix 3 or 5 run whole.
        bool onlyTwosAndFours = true;
        for (size_t i = 2; i < passes.size(); ++i)
            onlyTwosAndFours = onlyTwosAndFours && (passes[i] == 2 || passes[i] == 4);
        // For example, budget 37 on size 128 (only radices 2 and 4) allows up to 69 points per
        // slice. A radix 3 or 5 pass can move a whole N in one slice.
        const std::int64_t allowance = budget + 32 + (onlyTwosAndFours ? 0 : n);
        auto runSliced = [&] {
            std::int64_t remaining = sliced->getRemainingPoints();
            // An unplanned transform reports nothing remaining even after begin, since it has no
            // passes to slice.
            EXPECT_EQ (remaining, passes.empty() ? 0 : wholePoints);
            while (true)
            {
                const std::int64_t before = sliced->getTransformedPoints();
                const bool finished = sliced->advance (budget);
                const std::int64_t moved = sliced->getTransformedPoints() - before;
                // Without a plan, a slice need not move anything, so the per-slice bounds apply to
                // planned sizes only.
                if (! passes.empty())
                {
                    EXPECT_GT (moved, 0);
                    EXPECT_LE (moved, allowance);
                    EXPECT_EQ (sliced->getRemainingPoints(), remaining - moved);
                }
                remaining -= moved;
                if (finished)
                    break;
            }
            EXPECT_EQ (sliced->getRemainingPoints(), 0);
        };

        whole->forwardInPlace (a.aligned());
        // beginForwardInPlace only arms the transform; the work happens in the advance calls
        // inside runSliced.
        sliced->beginForwardInPlace (b.aligned());
        runSliced();
        EXPECT_EQ (0, std::memcmp (a.aligned(), b.aligned(), sizeof (float) * static_cast<size_t> (n + 2))) << budget;
        whole->inverseInPlace (a.aligned());
        sliced->beginInverseInPlace (b.aligned());
        runSliced();
        EXPECT_EQ (0, std::memcmp (a.aligned(), b.aligned(), sizeof (float) * static_cast<size_t> (n))) << budget;
        EXPECT_EQ (whole->getTransformedPoints(), sliced->getTransformedPoints());
        // Both transforms together, forward then inverse, count twice the points of one.
        EXPECT_EQ (whole->getTransformedPoints(), 2 * wholePoints);
    }
}

// Planned sizes with radices 2, 3, 4 and 5 in every position, and unplanned sizes (direct DFT).
INSTANTIATE_TEST_SUITE_P (Planned, SimdFFTSizes,
                          ::testing::Values (32, 64, 96, 128, 160, 192, 320, 480, 960, 1024, 2400, 4096,
                                             6144, 16384, 61440, 65536));
// Unplanned sizes include 16, which is below 32, 224 and 250, whose quarter lengths have other
// factors, and 1000, which is not a multiple of 32.
INSTANTIATE_TEST_SUITE_P (Unplanned, SimdFFTSizes, ::testing::Values (1, 2, 3, 7, 16, 30, 224, 250, 1000));

TEST (SimdFFTEdge, SizeOneInverseCopiesItsValue)
{
    auto fft = makeFft (1);
    // Four floats give the N + 2 = 3 slots with one to spare.
    float d[4] = { 3.25f, 0.0f, 0.0f, 0.0f };
    fft->forward (d);
    EXPECT_EQ (d[0], 3.25f);
    EXPECT_EQ (d[1], 0.0f);
    // With N = 1 the unscaled inverse multiplies by 1, so the value comes back exactly.
    fft->inverse (d);
    EXPECT_EQ (d[0], 3.25f);
}

TEST (SimdFFTEdge, AlignedAllocatorGives64ByteBlocks)
{
    for (size_t count : { size_t (1), size_t (3), size_t (130), size_t (4097) })
    {
        float* p = SimdFFT::allocateAligned (count);
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (p) % 64, 0u);
        // Writing the last element checks that the whole requested count is usable.
        p[count - 1] = 1.0f;
        SimdFFT::freeAligned (p);
    }
    // Null is accepted by both freeAligned and destroy without effect.
    SimdFFT::freeAligned (nullptr);
    SimdFFT::destroy (nullptr);
}

} // namespace simd_ffttest
