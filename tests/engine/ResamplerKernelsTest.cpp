#include "engine/ResamplerKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace resampler_kernels_test
{
namespace
{
struct Level
{
    const char* name;
    DualDotKernel single;
    DualDotBatchKernel batch;
    KernelCpuFeatures features;
};

KernelCpuFeatures features (bool avx2, bool avx512)
{
    KernelCpuFeatures f;
    f.avx2 = avx2;
    f.avx512f = f.avx512dq = avx512;
    return f;
}

const Level levels[] = {
    { "Scalar", dualDotProductScalar, dualDotBatchScalar, features (false, false) },
    { "Sse", dualDotProductSse, dualDotBatchSse, features (false, false) },
    { "Avx2", dualDotProductAvx2, dualDotBatchAvx2, features (true, false) },
    { "Avx512", dualDotProductAvx512, dualDotBatchAvx512, features (true, true) },
};

bool supported (const Level& level)
{
    const auto here = KernelCpuFeatures::current();
    return (! level.features.avx2 || here.avx2) && (! level.features.avx512f || (here.avx512f && here.avx512dq));
}

/** Values over many binary orders of magnitude, so that any other order of the sums shows. */
std::vector<float> spreadFloats (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> mantissa (-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent (-12, 12);
    std::vector<float> v (n);
    for (auto& x : v)
        x = std::ldexp (mantissa (rng), exponent (rng));
    return v;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

} // namespace

class DualDotBatch : public ::testing::TestWithParam<int>
{
protected:
    const Level& level() const { return levels[GetParam()]; }
    void SetUp() override
    {
        if (! supported (level()))
            GTEST_SKIP() << level().name << " is not available on this processor";
    }
};

// Every read of a batch gets the bits the lone kernel gives it: batches of every size around
// the groups of four, one filter row shared or one per read, tap counts with and without a
// remainder past the last 16, starts at every alignment.
TEST_P (DualDotBatch, EveryReadMatchesTheLoneKernelBitForBit)
{
    constexpr int maxReads = 11;
    const auto signalLeft = spreadFloats (4096, 1), signalRight = spreadFloats (4096, 2);
    const auto rows = spreadFloats (maxReads * 2048 + 16, 3);

    for (const int n : { 0, 8, 16, 24, 128, 792, 2048 })
        for (const bool shared : { true, false })
            for (int count = 0; count <= maxReads; ++count)
            {
                std::vector<ResamplerRead> reads ((size_t) count);
                for (int r = 0; r < count; ++r)
                {
                    const int start = 1 + 37 * r;
                    reads[(size_t) r] = { signalLeft.data() + start, signalRight.data() + start,
                                          rows.data() + (shared ? 3 : 3 + r * n + r) };
                }
                std::vector<float> out ((size_t) (2 * count + 1), 12345.0f);
                level().batch (reads.data(), count, n, out.data());

                for (int r = 0; r < count; ++r)
                {
                    const auto& q = reads[(size_t) r];
                    const auto want = level().single (q.left, q.right, q.kernel, n);
                    EXPECT_TRUE (sameBits (out[(size_t) (2 * r)], want.first))
                        << "n " << n << ", count " << count << ", read " << r << (shared ? ", shared" : "");
                    EXPECT_TRUE (sameBits (out[(size_t) (2 * r + 1)], want.second))
                        << "n " << n << ", count " << count << ", read " << r << (shared ? ", shared" : "");
                }
                EXPECT_EQ (out[(size_t) (2 * count)], 12345.0f) << "wrote past the batch";
            }
}

// Selection only compares pointers, so every level is checked on any processor.
TEST (DualDotBatchSelection, PairsWithTheLoneKernelOfEachLevel)
{
    for (const auto& level : levels)
    {
        if (level.single == dualDotProductScalar)
            continue;   // the scalar twins are never selected
        EXPECT_EQ (selectDualDotKernel (level.features), level.single) << level.name;
        EXPECT_EQ (selectDualDotBatchKernel (level.features), level.batch) << level.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Levels, DualDotBatch, ::testing::Values (0, 1, 2, 3),
                          [] (const ::testing::TestParamInfo<int>& p) { return std::string (levels[p.param].name); });
} // namespace resampler_kernels_test
