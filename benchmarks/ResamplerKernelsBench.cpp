// The stretch resampler's reads alone: 256 stereo reads of one tap count, one per consecutive
// input sample, either each with the lone dual dot kernel (how the engine read before batching)
// or in the batch kernel, four at a time. Args: taps (128, the unity table's, which every read
// of a corner at ratio 1 uses; 256; 864) and whether all reads share one filter row (1, as at
// a constant integral ratio) or each has its own phase row (0). The CPU's widest kernels.
// One iteration is the 256 reads.

#include "engine/ResamplerKernels.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace resampler_kernels_bench
{
namespace
{
constexpr int numReads = 256;

struct Reads
{
    std::vector<float> left, right, rows;
    std::vector<ResamplerRead> reads;

    Reads (int taps, bool shared)
        : left ((size_t) (numReads + taps + 16)), right (left.size()), rows ((size_t) (257 * taps))
    {
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> d (-1.0f, 1.0f);
        for (auto* v : { &left, &right, &rows })
            for (auto& x : *v)
                x = d (rng);
        for (int r = 0; r < numReads; ++r)
            reads.push_back ({ left.data() + r, right.data() + r, rows.data() + (shared ? 0 : (r * 67 % 257) * taps) });
    }
};

void BM_ResamplerReadsLone (benchmark::State& state)
{
    const int taps = (int) state.range (0);
    Reads in (taps, state.range (1) != 0);
    const auto dualDot = selectDualDotKernel();
    std::vector<float> out (2 * numReads);
    for (auto _ : state)
    {
        for (int r = 0; r < numReads; ++r)
        {
            const auto& q = in.reads[(size_t) r];
            const auto y = dualDot (q.left, q.right, q.kernel, taps);
            out[(size_t) (2 * r)] = y.first;
            out[(size_t) (2 * r + 1)] = y.second;
        }
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
}

void BM_ResamplerReadsBatched (benchmark::State& state)
{
    const int taps = (int) state.range (0);
    Reads in (taps, state.range (1) != 0);
    const auto batch = selectDualDotBatchKernel();
    std::vector<float> out (2 * numReads);
    for (auto _ : state)
    {
        // The engine's batches hold eight reads.
        for (int r = 0; r < numReads; r += 8)
            batch (in.reads.data() + r, 8, taps, out.data() + 2 * r);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (BM_ResamplerReadsLone)->ArgsProduct ({ { 128, 256, 864 }, { 1, 0 } });
BENCHMARK (BM_ResamplerReadsBatched)->ArgsProduct ({ { 128, 256, 864 }, { 1, 0 } });
} // namespace resampler_kernels_bench
