/*
 * Times VectorPathTables two ways: evaluating the path 2,048 times per iteration at a fixed small
 * phase step, and building a fresh set of tables.
 */
#include "core/VectorPathTables.h"

#include <benchmark/benchmark.h>

// The render step evaluates the path once per 8x sample: 2,048 calls per 256-sample sub-block.

static void BM_VectorPathEvaluate (benchmark::State& state)
{
    // Static, so the table build happens once and stays out of the evaluate timing.
    static const VectorPathTables tables;
    double phase = 0.0;

    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < 2048; ++i)
        {
            const auto p = tables.evaluate (phase, 14, 2.6e-6);
            sum += p.x + p.y + p.z;
            // Phase keeps advancing across iterations and is never reset.
            phase += 2.6e-6;
        }
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations() * 2048);
}
BENCHMARK (BM_VectorPathEvaluate);

static void BM_VectorPathTablesBuild (benchmark::State& state)
{
    for (auto _ : state)
    {
        VectorPathTables tables;
        // Reading one point keeps the construction from being optimised away.
        benchmark::DoNotOptimize (tables.getPoint (0, 0, 0));
    }
}
BENCHMARK (BM_VectorPathTablesBuild)->Unit (benchmark::kMillisecond);
