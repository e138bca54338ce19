// Cost of the corner-chain and soothe stages per second of audio at a 48 kHz host rate, each
// at the rate it runs at: the corner soothe chain and the tail freeze at 48 kHz, the master
// soothe banks at 96 kHz (2x), the corner filter and the saturator pair at 384 kHz (8x).
// One benchmark iteration processes one second of audio; "x_realtime" is how many seconds of
// audio one core processes per second.

#include "engine/CornerFilter.h"
#include "engine/HarmonicSaturator.h"
#include "engine/SootheBank.h"
#include "engine/SootheChain.h"
#include "engine/TailFreeze.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
constexpr double hostRate = 48000.0;
constexpr int hostBlock = 256;

std::vector<float> noise (int length, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-0.5f, 0.5f);
    std::vector<float> samples ((size_t) length);
    for (auto& s : samples)
        s = distribution (generator);
    return samples;
}

void setRealtimeCounter (benchmark::State& state)
{
    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}

// Runs one second of stereo audio at rate through fn (buffer, numSamples) in blocks.
template <typename Fn>
void perSecondInBlocks (benchmark::State& state, double rate, int block, Fn&& fn)
{
    const int length = (int) rate;
    const auto left = noise (length, 1), right = noise (length, 2);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        for (int start = 0; start < length; start += block)
        {
            const int n = std::min (block, length - start);
            buffer.copyFrom (0, 0, left.data() + start, n);
            buffer.copyFrom (1, 0, right.data() + start, n);
            fn (buffer, n);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        benchmark::ClobberMemory();
    }
    setRealtimeCounter (state);
}
} // namespace

static void BM_SootheChain_Corner_48k (benchmark::State& state)
{
    SootheChain chain;
    chain.prepare (hostRate, hostBlock, 0.7f, 1.0f);
    perSecondInBlocks (state, hostRate, hostBlock, [&] (juce::AudioBuffer<float>& b, int n) { chain.process (b, n); });
}
BENCHMARK (BM_SootheChain_Corner_48k)->Unit (benchmark::kMillisecond);

static void BM_SootheBanks_Master_96k (benchmark::State& state)
{
    const double rate = 2.0 * hostRate;
    SootheBank main, low, sub;
    main.prepare (rate, SootheBank::typeMain, std::min (0.44 * hostRate, 20000.0));
    low.prepare (rate, SootheBank::typeLow, 20000.0);
    sub.prepare (rate, SootheBank::typeSub, 20000.0);
    perSecondInBlocks (state, rate, 2 * hostBlock, [&] (juce::AudioBuffer<float>& b, int n)
    {
        main.process (b, n, 0.5f);
        low.process (b, n, 0.5f);
        sub.process (b, n, 0.5f);
    });
}
BENCHMARK (BM_SootheBanks_Master_96k)->Unit (benchmark::kMillisecond);

static void BM_TailFreeze_48k (benchmark::State& state)
{
    // 0: recording; 1: frozen, plain loop; 2: frozen, granular heads with decay shaping.
    const int mode = (int) state.range (0);
    TailFreeze stage;
    stage.prepare (hostRate);
    std::vector<float> stretch ((size_t) hostBlock, 1.0f), decay ((size_t) hostBlock, 3.0f), release ((size_t) hostBlock, 0.5f);
    juce::AudioBuffer<float> warm (2, hostBlock);
    const auto warmNoise = noise (hostBlock, 3);
    for (int b = 0; b < 200; ++b)   // fill the ring
    {
        warm.copyFrom (0, 0, warmNoise.data(), hostBlock);
        warm.copyFrom (1, 0, warmNoise.data(), hostBlock);
        stage.process (warm, hostBlock, false, stretch.data(), decay.data(), release.data());
    }
    const bool freezeOn = mode > 0;
    if (mode == 2)
    {
        stage.process (warm, hostBlock, true, stretch.data(), decay.data(), release.data());
        std::fill (stretch.begin(), stretch.end(), 1.7f);
        std::fill (decay.begin(), decay.end(), 1.2f);
    }
    perSecondInBlocks (state, hostRate, hostBlock, [&] (juce::AudioBuffer<float>& b, int n)
    {
        stage.process (b, n, freezeOn, stretch.data(), decay.data(), release.data());
    });
}
BENCHMARK (BM_TailFreeze_48k)->Arg (0)->Arg (1)->Arg (2)->ArgName ("mode")->Unit (benchmark::kMillisecond);

static void BM_CornerFilter_384k (benchmark::State& state)
{
    // 0: controls at their defaults (bypassed); 1: both filters engaged and settled;
    // 2: both cutoffs animated (gliding every sample, 1 ms ramps).
    const int mode = (int) state.range (0);
    const double rate = 8.0 * hostRate;
    CornerFilter filter;
    filter.prepare (rate);
    const auto left = noise ((int) rate, 4), right = noise ((int) rate, 5);
    float sink = 0.0f;
    int n = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < (int) rate; ++i, ++n)
        {
            float hp = 20.0f, lp = 20000.0f;
            if (mode == 1) { hp = 150.0f; lp = 9000.0f; }
            if (mode == 2) { hp = 150.0f + 100.0f * (float) ((n >> 10) & 7); lp = 9000.0f - 500.0f * (float) ((n >> 11) & 7); }
            const auto out = filter.process (left[(size_t) i], right[(size_t) i], hp, lp, mode == 2, mode == 2);
            sink += out.left + out.right;
        }
        benchmark::DoNotOptimize (sink);
    }
    setRealtimeCounter (state);
}
BENCHMARK (BM_CornerFilter_384k)->Arg (0)->Arg (1)->Arg (2)->ArgName ("mode")->Unit (benchmark::kMillisecond);

// A stereo pair, as on a corner's raw path and on the input, through step (left, right,
// l, r, drive); drive in percent.
namespace corner_stages_bench
{
template <typename Step>
void runSaturatorPair (benchmark::State& state, Step&& step)
{
    const float drive = (float) state.range (0) / 100.0f;
    const double rate = 8.0 * hostRate;
    HarmonicSaturator left, right;
    const auto inLeft = noise ((int) rate, 6), inRight = noise ((int) rate, 7);
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < (int) rate; ++i)
        {
            float l = inLeft[(size_t) i], r = inRight[(size_t) i];
            step (left, right, l, r, drive);
            sink += l + r;
        }
        benchmark::DoNotOptimize (sink);
    }
    setRealtimeCounter (state);
}
} // namespace corner_stages_bench

static void BM_HarmonicSaturatorPair_384k (benchmark::State& state)
{
    corner_stages_bench::runSaturatorPair (state, [] (HarmonicSaturator& left, HarmonicSaturator& right, float& l, float& r, float drive)
    {
        l = left.processSample (l, drive);
        r = right.processSample (r, drive);
    });
}
BENCHMARK (BM_HarmonicSaturatorPair_384k)->Arg (0)->Arg (15)->Arg (100)->Arg (200)->ArgName ("drive_pct")->Unit (benchmark::kMillisecond);

// The same pair through the stereo step the audio path uses (the same output bits).
static void BM_HarmonicSaturatorStereo_384k (benchmark::State& state)
{
    corner_stages_bench::runSaturatorPair (state, &HarmonicSaturator::processStereo);
}
BENCHMARK (BM_HarmonicSaturatorStereo_384k)->Arg (0)->Arg (15)->Arg (100)->Arg (200)->ArgName ("drive_pct")->Unit (benchmark::kMillisecond);

// The same pair over spans of 64 samples with one drive, as the corner chains and the input
// stage call it (the same output bits again).
static void BM_HarmonicSaturatorSpan64_384k (benchmark::State& state)
{
    constexpr int span = 64;
    const float drive = (float) state.range (0) / 100.0f;
    const int length = (int) (8.0 * hostRate);
    HarmonicSaturator left, right;
    const auto inLeft = noise (length, 6), inRight = noise (length, 7);
    std::vector<float> l ((size_t) span), r ((size_t) span), drives ((size_t) span, drive);
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i + span <= length; i += span)
        {
            std::copy_n (inLeft.data() + i, span, l.data());
            std::copy_n (inRight.data() + i, span, r.data());
            HarmonicSaturator::processStereoSpan (left, right, l.data(), r.data(), drives.data(), span);
            sink += l[0] + r[span - 1];
        }
        benchmark::DoNotOptimize (sink);
    }
    setRealtimeCounter (state);
}
BENCHMARK (BM_HarmonicSaturatorSpan64_384k)->Arg (0)->Arg (15)->Arg (100)->Arg (200)->ArgName ("drive_pct")->Unit (benchmark::kMillisecond);
