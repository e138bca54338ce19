#include "core/LFOShape.h"

#include <benchmark/benchmark.h>

// One sub-block's worth of LFO table reads at the 8x positions (8n + 1 reads for n = 256),
// with and without a running crossfade, and the builder's rebuild of one set.

static void BM_LFOShapeReadSteady (benchmark::State& state)
{
    LFOShape shape;
    shape.setCrossfadeRate (384000.0);
    double phase = 0.0;

    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < 8 * 256 + 1; ++i)
        {
            sum += shape.readBandLimited (phase, 1.0e-4);
            phase += 1.25e-5;
        }
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations() * (8 * 256 + 1));
}
BENCHMARK (BM_LFOShapeReadSteady);

static void BM_LFOShapeReadCrossfading (benchmark::State& state)
{
    LFOShape shape;
    shape.setCrossfadeRate (1.0e-9);   // a fade far longer than the run: both sets read every call
    shape.refreshBandLimited (2);
    shape.readBandLimited (0.0, 0.0);
    double phase = 0.0;

    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < 8 * 256 + 1; ++i)
        {
            sum += shape.readBandLimited (phase, 1.0e-4);
            phase += 1.25e-5;
        }
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations() * (8 * 256 + 1));
}
BENCHMARK (BM_LFOShapeReadCrossfading);

static void BM_LFOShapeBuildSet (benchmark::State& state)
{
    const int type = (int) state.range (0);
    float table[LFOShape::tableSize];
    LFOShape shape;
    shape.fillTable (4, table);

    for (auto _ : state)
        benchmark::DoNotOptimize (buildBandLimitedSet (table, type, {}));
}
BENCHMARK (BM_LFOShapeBuildSet)->Arg (0)->Arg (3)->Arg (4)->Unit (benchmark::kMicrosecond);
