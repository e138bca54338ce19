/*
 * Checks that the SSE, AVX2 and AVX-512 variants of each vector kernel agree with their scalar
 * twins, and that the selectors pick the widest variant the processor features allow. A
 * parameterised fixture turns the test parameter into a row of the variants table and skips rows
 * this processor cannot run. Each test builds seeded random inputs, runs the scalar and vector
 * versions on shifted pointers, and compares the results. Element-wise kernels must match bit for
 * bit. Dot products must match exactly for SSE and within a summation-order bound for the wider
 * sets. The selection test then checks each selector against the table by pointer equality.
 */
#include "engine/VectorKernels.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
// The enumerators double as indices into variants: the selection test casts an Isa to int, and the
// suite is instantiated with 0, 1 and 2, so their order must follow the table's rows.
enum class Isa { sse, avx2, avx512 };

// One row of function pointers per instruction set, so the same kernel can be called through each
// set and compared by address with what a selector returns.
struct Variant
{
    Isa isa;
    const char* name;
    DotKernel dot;
    DualDotKernel dualDot;
    ComplexMultiplyAccumulateKernel cmac;
    WeightedBandDotKernel bandDot;
    CrossfadeKernel crossfade;
    ComplexMultiplyAccumulateTermsKernel cmacTerms;
    SplitComplexKernel split;
    InterleaveComplexKernel interleave;
};

// The row order must stay sse, avx2, avx512 to match the Isa enumerators used as indices.
const Variant variants[] = {
    { Isa::sse, "Sse", dotProductSse, dualDotProductSse, complexMultiplyAccumulateSse, weightedBandDotSse, twoFactorCrossfadeSse,
      complexMultiplyAccumulateTermsSse, splitComplexSse, interleaveComplexSse },
    { Isa::avx2, "Avx2", dotProductAvx2, dualDotProductAvx2, complexMultiplyAccumulateAvx2, weightedBandDotAvx2, twoFactorCrossfadeAvx2,
      complexMultiplyAccumulateTermsAvx2, splitComplexAvx2, interleaveComplexAvx2 },
    { Isa::avx512, "Avx512", dotProductAvx512, dualDotProductAvx512, complexMultiplyAccumulateAvx512, weightedBandDotAvx512,
      twoFactorCrossfadeAvx512, complexMultiplyAccumulateTermsAvx512, splitComplexAvx512, interleaveComplexAvx512 },
};

// Decides whether a variant may run here. SSE is taken as always present, and AVX-512 needs both F
// and DQ, the same rule the selection test expects.
bool supported (Isa isa)
{
    switch (isa)
    {
        case Isa::sse:    return true;
        // What this process may run: the processor under KESTRIMON_CPU_LEVEL's cap.
        case Isa::avx2:   return KernelCpuFeatures::current().avx2;
        case Isa::avx512: return KernelCpuFeatures::current().avx512f && KernelCpuFeatures::current().avx512dq;
    }
    // Reached only if isa holds a value outside the three enumerators.
    return false;
}

// A fixed seed gives the same values on every run, so a failure reproduces. Values are uniform in
// [-1, 1).
std::vector<float> randomFloats (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// Summation-order differences: |sum order A - sum order B| <= 2 n eps sum |a_i b_i| (the
// classic recursive-summation bound for each order, with eps the float unit round-off).
double sumOrderBound (const float* a, const float* b, int n)
{
    // The product is summed in double so the bound itself adds no float rounding of note.
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += std::abs (static_cast<double> (a[i]) * b[i]);
    // n + 2 leaves slack for short runs, and n = 0 gives a bound of 0, so an empty dot product
    // must match exactly. Example: n = 15 with sum |a_i b_i| = 3 gives 2 * 17 * 5.96e-8 * 3, about
    // 6.1e-6.
    return 2.0 * (n + 2) * 5.960464477539063e-8 * s;
}

// 0 and 15 use only the one-by-one remainder, 17 one group and one remainder product,
// 64 the head's length, 1000 a long run with a remainder of 8.
const int lengths[] = { 0, 15, 16, 17, 64, 1000 };
} // namespace

// GetParam is an index into variants. Skipping in SetUp means the test body never calls a kernel
// the processor lacks, and the run reports it as skipped rather than failed.
class VectorKernelParity : public ::testing::TestWithParam<int>
{
protected:
    // Valid only for the parameters 0, 1 and 2 given at instantiation.
    const Variant& variant() const { return variants[GetParam()]; }
    void SetUp() override
    {
        if (! supported (variant().isa))
            GTEST_SKIP() << variant().name << " is not available on this processor";
    }
};

TEST_P (VectorKernelParity, DotProductsAgreeWithScalarTwinUpToRounding)
{
    for (int n : lengths)
    {
        // Each array holds n + 1 values, so the shifted pointers below can read n - 1 values
        // within bounds. The seeds differ per length and per array.
        const auto a = randomFloats (static_cast<size_t> (n) + 1, 1u + static_cast<unsigned> (n));
        const auto b = randomFloats (static_cast<size_t> (n) + 1, 2u + static_cast<unsigned> (n));
        const auto c = randomFloats (static_cast<size_t> (n) + 1, 3u + static_cast<unsigned> (n));
        // Offset by one float so that no load is aligned.
        const float* pa = a.data() + 1;
        const float* pb = b.data() + 1;
        const float* pc = c.data() + 1;

        // The plain dot product reads from the start of each array. Only the dual dot product uses
        // the shifted pointers.
        const float want = dotProductScalar (a.data(), b.data(), n);
        const float got = variant().dot (a.data(), b.data(), n);
        if (variant().isa == Isa::sse)
        {
            EXPECT_EQ (got, want) << "n = " << n;   // same order of operations
        }
        else
        {
            EXPECT_NEAR (got, want, sumOrderBound (a.data(), b.data(), n)) << "n = " << n;
        }
        // An empty product must give exactly zero for every variant.
        if (n == 0)
        {
            EXPECT_EQ (got, 0.0f);
        }

        // The third argument is shared: the first result is checked as pa against pb and the
        // second as pc against pb. std::max keeps the length at 0 when n is 0.
        const auto wantDual = dualDotProductScalar (pa, pc, pb, std::max (0, n - 1));
        const auto gotDual = variant().dualDot (pa, pc, pb, std::max (0, n - 1));
        if (variant().isa == Isa::sse)
        {
            EXPECT_EQ (gotDual.first, wantDual.first);
            EXPECT_EQ (gotDual.second, wantDual.second);
        }
        else
        {
            EXPECT_NEAR (gotDual.first, wantDual.first, sumOrderBound (pa, pb, std::max (0, n - 1)));
            EXPECT_NEAR (gotDual.second, wantDual.second, sumOrderBound (pc, pb, std::max (0, n - 1)));
        }
    }
}

// Exact equality is demanded from every variant here, not only from SSE.
TEST_P (VectorKernelParity, ComplexMultiplyAccumulateIsBitIdentical)
{
    for (int n : lengths)
    {
        // Eight spare entries plus the one-entry shift leave untouched values on both sides of the
        // n processed ones. The whole-vector comparison then catches any write outside the range.
        const size_t size = static_cast<size_t> (n) + 8;
        const auto ar = randomFloats (size, 10), ai = randomFloats (size, 11);
        const auto br = randomFloats (size, 12), bi = randomFloats (size, 13);
        // The targets start with random values, so the test checks accumulation into existing
        // contents and not just an overwrite.
        auto wantRe = randomFloats (size, 14), wantIm = randomFloats (size, 15);
        auto gotRe = wantRe, gotIm = wantIm;
        complexMultiplyAccumulateScalar (wantRe.data() + 1, wantIm.data() + 1, ar.data() + 1, ai.data() + 1,
                                         br.data() + 1, bi.data() + 1, 0.37f, n);
        variant().cmac (gotRe.data() + 1, gotIm.data() + 1, ar.data() + 1, ai.data() + 1, br.data() + 1,
                        bi.data() + 1, 0.37f, n);
        // Including the untouched entries before and after the range.
        EXPECT_EQ (gotRe, wantRe) << "n = " << n;
        EXPECT_EQ (gotIm, wantIm) << "n = " << n;
    }
}

// Split then interleave must give back the pairs, each value in its own place (the input's
// values are all distinct, so a swapped or repeated one shows); nothing outside the n values is
// written. 65 and 2049 are the convolver's bin counts (a remainder of one after the vectors).
TEST_P (VectorKernelParity, SplitAndInterleaveMoveEveryValueToItsPlace)
{
    // The lengths straddle multiples of 4, 8 and 16, the float widths of the three instruction
    // sets, so each vector loop and its remainder are both exercised.
    for (int n : { 0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 33, 65, 2049 })
    {
        const size_t count = static_cast<size_t> (n);
        // Two spare pairs give room for the shift by two. Each value j + 0.5 is exact in float and
        // distinct from the others.
        std::vector<float> pairs (2 * count + 4);
        for (size_t j = 0; j < pairs.size(); ++j)
            pairs[j] = static_cast<float> (j) + 0.5f;
        // The sentinels at index 0 and count + 1 catch a write just before or just after the n
        // bins.
        std::vector<float> re (count + 2, -1.0f), im (count + 2, -2.0f);
        // Off a vector boundary: the kernels make no alignment assumption.
        variant().split (pairs.data() + 2, re.data() + 1, im.data() + 1, n);
        EXPECT_EQ (re.front(), -1.0f);
        EXPECT_EQ (re.back(), -1.0f);
        EXPECT_EQ (im.front(), -2.0f);
        EXPECT_EQ (im.back(), -2.0f);
        for (size_t k = 0; k < count; ++k)
        {
            ASSERT_EQ (re[k + 1], pairs[2 * k + 2]) << "n = " << n << ", bin " << k;
            ASSERT_EQ (im[k + 1], pairs[2 * k + 3]) << "n = " << n << ", bin " << k;
        }

        // The output is shifted by one where the input was shifted by two, so source and
        // destination are misaligned differently.
        std::vector<float> back (2 * count + 4, -3.0f);
        variant().interleave (re.data() + 1, im.data() + 1, back.data() + 1, n);
        EXPECT_EQ (back[0], -3.0f);
        EXPECT_EQ (back[2 * count + 1], -3.0f);
        EXPECT_TRUE (std::equal (back.begin() + 1, back.begin() + 1 + static_cast<std::ptrdiff_t> (2 * count), pairs.begin() + 2))
            << "n = " << n;
    }
}

TEST_P (VectorKernelParity, ComplexMultiplyAccumulateTermsMatchOneCallPerTerm)
{
    // Bin ranges around every group and vector edge (65 and 2049 are the convolver's spectrum
    // lengths), starting on and off a group boundary; 0, 1 and 7 terms.
    struct Range { int first, n; };
    const Range ranges[] = { { 0, 0 }, { 0, 1 }, { 0, 15 }, { 0, 16 }, { 0, 17 }, { 0, 64 }, { 0, 65 },
                             { 0, 81 }, { 3, 47 }, { 16, 80 }, { 5, 2049 } };
    const int termCounts[] = { 0, 1, 7 };
    for (const auto& r : ranges)
    {
        for (int terms : termCounts)
        {
            // Arrays end right after the range, so a lane read past it would touch other memory.
            const size_t size = static_cast<size_t> (r.first + r.n);
            // The four arrays of term t sit at parts[4t] to parts[4t + 3], in the order aRe, aIm,
            // bRe, bIm. The list's pointers point into them, so parts must outlive the kernel
            // call.
            std::vector<std::vector<float>> parts;
            std::vector<ComplexProductTerm> list;
            for (int t = 0; t < terms; ++t)
            {
                for (int k = 0; k < 4; ++k)
                    parts.push_back (randomFloats (size, static_cast<unsigned> (100 + 4 * t + k)));
            }
            for (int t = 0; t < terms; ++t)
            {
                const auto at = static_cast<size_t> (4 * t);
                // The scale grows per term (0.25, 0.55, 0.85, ...), so swapping or dropping a term
                // changes the result.
                list.push_back ({ parts[at].data(), parts[at + 1].data(), parts[at + 2].data(), parts[at + 3].data(),
                                  0.25f + 0.3f * static_cast<float> (t) });
            }
            auto wantRe = randomFloats (size, 20), wantIm = randomFloats (size, 21);
            auto gotRe = wantRe, gotIm = wantIm;
            // The reference applies one scalar call per term, in list order. Bit equality
            // therefore requires the batched kernel to add the terms into each bin in that same
            // order.
            for (const auto& p : list)
                complexMultiplyAccumulateScalar (wantRe.data() + r.first, wantIm.data() + r.first, p.aRe + r.first,
                                                 p.aIm + r.first, p.bRe + r.first, p.bIm + r.first, p.scale, r.n);
            // Unlike the scalar calls, this kernel takes base pointers plus the first bin and
            // applies the offset itself.
            variant().cmacTerms (gotRe.data(), gotIm.data(), list.data(), terms, r.first, r.n);
            // Bit for bit, including the untouched bins before the range.
            EXPECT_EQ (gotRe, wantRe) << "first = " << r.first << ", n = " << r.n << ", terms = " << terms;
            EXPECT_EQ (gotIm, wantIm) << "first = " << r.first << ", n = " << r.n << ", terms = " << terms;
        }
    }
}

TEST_P (VectorKernelParity, TwoFactorCrossfadeIsBitIdenticalAndHitsItsCorners)
{
    for (int n : lengths)
    {
        const size_t size = static_cast<size_t> (n) + 2;
        const auto a0 = randomFloats (size, 20), a1 = randomFloats (size, 21);
        const auto b0 = randomFloats (size, 22), b1 = randomFloats (size, 23);
        // The pairs cover y at both corners, an interior point, and x = 0 with y = 0.5.
        for (auto xy : { std::pair<float, float> { 0.3f, 0.0f }, { 0.3f, 1.0f }, { 0.71f, 0.45f }, { 0.0f, 0.5f } })
        {
            // Both outputs start at -7, so any write the scalar twin skips must also be skipped by
            // the variant.
            std::vector<float> want (size, -7.0f), got (size, -7.0f);
            twoFactorCrossfadeScalar (want.data(), a0.data(), a1.data(), b0.data(), b1.data(), xy.first, xy.second, n);
            variant().crossfade (got.data(), a0.data(), a1.data(), b0.data(), b1.data(), xy.first, xy.second, n);
            EXPECT_EQ (got, want) << "n = " << n << " x = " << xy.first << " y = " << xy.second;

            for (int i = 0; i < n; ++i)
            {
                // First is a0 to a1 at x and second is b0 to b1 at x. At y = 0 or y = 1 the kernel
                // must return one of these exactly, with no extra rounding from the blend.
                const float first = a0[static_cast<size_t> (i)] + (a1[static_cast<size_t> (i)] - a0[static_cast<size_t> (i)]) * xy.first;
                const float second = b0[static_cast<size_t> (i)] + (b1[static_cast<size_t> (i)] - b0[static_cast<size_t> (i)]) * xy.first;
                const size_t u = static_cast<size_t> (i);
                if (xy.second == 0.0f)
                {
                    ASSERT_EQ (got[u], first);
                }
                else if (xy.second == 1.0f)
                {
                    ASSERT_EQ (got[u], second);
                }
                else if (xy.first == 0.0f)
                {
                    // With x = 0 the result should be the mean of a0 and b0. A tolerance allows
                    // for the intermediate roundings.
                    ASSERT_NEAR (got[u], 0.5f * (a0[u] + b0[u]), 1e-6f);
                }
            }
            EXPECT_EQ (got.back(), -7.0f);   // nothing written past n
        }
    }
}

TEST_P (VectorKernelParity, WeightedBandDotAgreesWithScalarTwinAndSkipsQuietBands)
{
    for (int n : { 16, 64, 128 })
    {
        // Channels are read from index 3 onward, while the kernel vector k starts at 0.
        const int offset = 3;
        std::vector<std::vector<float>> channels;
        for (unsigned c = 0; c < 16; ++c)
            channels.push_back (randomFloats (static_cast<size_t> (n + offset), 40 + c));
        WeightedBandChannels bands[8];
        for (int b = 0; b < 8; ++b)
            bands[b] = { channels[static_cast<size_t> (2 * b)].data(), channels[static_cast<size_t> (2 * b + 1)].data() };
        const auto k = randomFloats (static_cast<size_t> (n), 60);
        // 9.0e-5 falls below the 1e-4 threshold and is skipped. 1.0e-4 sits on the threshold and
        // counts, matching the >= in the bound loop.
        const float weights[8] = { 0.9f, 0.0f, 0.5f, 9.0e-5f, 0.25f, 1.0f, 1.0e-4f, 0.1f };

        const auto want = weightedBandDotScalar (bands, weights, k.data(), offset, n);
        const auto got = variant().bandDot (bands, weights, k.data(), offset, n);
        // The bound sums, over the bands that are read, each weight times the left-channel order
        // bound. The factor 8 is headroom for combining eight bands. The same bound is used for
        // both outputs.
        double bound = 0.0;
        for (int b = 0; b < 8; ++b)
            if (weights[b] >= 1.0e-4f)
                bound += weights[b] * sumOrderBound (bands[b].left + offset, k.data(), n) * 8.0;
        if (variant().isa == Isa::sse)
        {
            EXPECT_EQ (got.first, want.first);
            EXPECT_EQ (got.second, want.second);
        }
        else
        {
            EXPECT_NEAR (got.first, want.first, bound) << "n = " << n;
            EXPECT_NEAR (got.second, want.second, bound) << "n = " << n;
        }

        // Every weight below 1e-4: nothing is read and the result is (0, 0).
        const float quiet[8] = { 0.0f, 9.9e-5f, 0.0f, 0.0f, 1.0e-9f, 0.0f, 0.0f, 5.0e-5f };
        WeightedBandChannels nowhere[8] = {};   // null pointers: reading one would crash
        // Every weight is below threshold, so the kernel must return (0, 0) without dereferencing
        // any channel pointer.
        const auto silent = variant().bandDot (nowhere, quiet, k.data(), offset, n);
        EXPECT_EQ (silent.first, 0.0f);
        EXPECT_EQ (silent.second, 0.0f);
    }
}

// Names each instantiation after its variant, such as Sse or Avx2, instead of after the bare
// index.
INSTANTIATE_TEST_SUITE_P (Isa, VectorKernelParity, ::testing::Values (0, 1, 2),
                          [] (const ::testing::TestParamInfo<int>& param) { return std::string (variants[param.param].name); });

TEST (VectorKernelSelection, PicksTheWidestVariantTheFeaturesAllow)
{
    // From the cases' own notes, the three flags are avx2, avx512f and avx512dq in that order.
    // AVX-512 is chosen when F and DQ are both set, even without AVX2.
    struct Case { KernelCpuFeatures features; Isa expected; };
    const Case cases[] = {
        { { false, false, false }, Isa::sse },
        { { true, false, false }, Isa::avx2 },
        { { true, true, false }, Isa::avx2 },     // AVX-512F without DQ is not enough
        { { true, false, true }, Isa::avx2 },
        { { true, true, true }, Isa::avx512 },
        { { false, true, true }, Isa::avx512 },   // only F and DQ are consulted
    };
    for (const auto& c : cases)
    {
        // Casting expected to int indexes the table, which works only because the enum and the
        // rows share an order.
        const auto& v = variants[static_cast<int> (c.expected)];
        EXPECT_EQ (selectDotKernel (c.features), v.dot);
        EXPECT_EQ (selectDualDotKernel (c.features), v.dualDot);
        EXPECT_EQ (selectComplexMultiplyAccumulateKernel (c.features), v.cmac);
        EXPECT_EQ (selectWeightedBandDotKernel (c.features), v.bandDot);
        EXPECT_EQ (selectCrossfadeKernel (c.features), v.crossfade);
        EXPECT_EQ (selectComplexMultiplyAccumulateTermsKernel (c.features), v.cmacTerms);
        EXPECT_EQ (selectSplitComplexKernel (c.features), v.split);
        EXPECT_EQ (selectInterleaveComplexKernel (c.features), v.interleave);
    }
    // The no-argument selector must give the same choice as selecting with the current process
    // features, including their cap.
    EXPECT_EQ (selectDotKernel(), selectDotKernel (KernelCpuFeatures::current()));
}
