// Cost of the school simulation on the audio thread: one benchmark iteration is one 256-sample
// block at 48 kHz (5.3 ms, so one or two fixed steps of 1/240 s), with the vector point
// circling the cube. 96 fish is the last count searched by all pairs, 97 the first on the
// neighbour grid. The overlap relaxation runs once per block while collapse is above 0: timed
// on a fully collapsed school (fish on the 64 lattice points, four to a point at 256 fish) and
// on a school crowded around the point (spread ±0.12), where most near pairs overlap.

#include "BlockTiming.h"

#include "evolve/SchoolMotion.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace school_motion_bench
{

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int warmupBlocks = 188;  // about 1 s
constexpr int timedBlocks = 1875;  // 10 s

void pointAt (int block, float point[3])
{
    const float t = (float) (block * blockSize / sampleRate);
    point[0] = 0.5f + 0.4f * std::sin (0.9f * t);
    point[1] = 0.5f + 0.35f * std::sin (1.3f * t + 1.0f);
    point[2] = 0.5f + 0.3f * std::sin (0.7f * t + 2.0f);
}

void BM_SchoolMotionAdvance (benchmark::State& state)
{
    const int fishCount = (int) state.range (0);
    auto school = std::make_unique<SchoolMotion>();
    const float centre[3] { 0.5f, 0.5f, 0.5f };
    school->reset (centre);

    // Per-fish factors as the school step hands them on: near 1, different per fish.
    std::vector<float> factors (SchoolMotion::maxFish * SchoolMotion::factorsPerFish);

    for (size_t k = 0; k < factors.size(); ++k)
        factors[k] = 1.0f + 0.2f * std::sin (0.37f * (float) k);

    const auto dt = (float) (blockSize / sampleRate);
    int block = 0;
    auto runBlock = [&]
    {
        float point[3];
        pointAt (block++, point);
        school->advance (point, dt, 0.0f, factors.data(), fishCount);
    };

    for (int i = 0; i < warmupBlocks; ++i)
        runBlock();

    timeAudioBlocks (state, blockSize, sampleRate, [&]
    {
        runBlock();
        benchmark::DoNotOptimize (school->getPublishedFish()[0].position[0]);
    });
}
BENCHMARK (BM_SchoolMotionAdvance)->Arg (64)->Arg (96)->Arg (97)->Arg (256)
    ->UseManualTime()->Iterations (timedBlocks)->Unit (benchmark::kMicrosecond);

void BM_SchoolOverlapRelaxation (benchmark::State& state)
{
    const int fishCount = (int) state.range (0);
    const bool crowded = state.range (1) != 0;
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> jitter (-0.02f, 0.02f);
    std::uniform_real_distribution<float> spread (-0.12f, 0.12f);
    std::uniform_real_distribution<float> radius (0.5f, 2.0f);
    float start[SchoolMotion::maxFish][3];
    float radii[SchoolMotion::maxFish];

    for (int i = 0; i < SchoolMotion::maxFish; ++i)
    {
        const int lattice = (17 + 37 * i) % 64;

        for (int j = 0; j < 3; ++j)
            start[i][j] = crowded ? 0.5f + spread (rng) : (float) ((lattice >> (2 * j)) & 3) * 0.25f + 0.125f + jitter (rng);

        radii[i] = radius (rng);
    }

    float positions[SchoolMotion::maxFish][3];
    const auto maxStep = (float) (0.7 * blockSize / sampleRate);

    timeAudioBlocks (state, blockSize, sampleRate, [&]
    {
        std::copy (&start[0][0], &start[0][0] + 3 * SchoolMotion::maxFish, &positions[0][0]);
        relaxSchoolOverlaps (positions, radii, 1.0f, maxStep, fishCount, fishCount);
        benchmark::DoNotOptimize (positions[0][0]);
    });
}
BENCHMARK (BM_SchoolOverlapRelaxation)->ArgNames ({ "fish", "crowded" })->ArgsProduct ({ { 64, 256 }, { 0, 1 } })
    ->UseManualTime()->Iterations (timedBlocks)->Unit (benchmark::kMicrosecond);
} // namespace

} // namespace school_motion_bench
