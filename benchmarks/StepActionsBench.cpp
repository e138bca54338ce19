// Cost of one second of audio at a 48 kHz host rate through the sequencer's step-action
// engines: the phase vocoder in live mode (Lift/Ground and Catch), each step effect alone, and
// the whole step-action processor holding one action throughout. One iteration is one second
// of audio, so the time per iteration divided by one second is the share of a core it needs.

#include "engine/SpectralFrameProcessor.h"
#include "engine/StepActionProcessor.h"
#include "engine/StepChorus.h"
#include "engine/StepDiffuser.h"
#include "engine/StepPrism.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace step_actions_bench
{

namespace
{
constexpr double hostRate = 48000.0;
constexpr int samples = 48000;

std::vector<StereoSample> noise (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    std::vector<StereoSample> v (n);

    for (auto& x : v)
        x = { d (rng), d (rng) };

    return v;
}

void BM_SpectralFrameProcessorLive (benchmark::State& state)
{
    auto vocoder = std::make_unique<SpectralFrameProcessor>();
    vocoder->prepare (hostRate);
    const auto input = noise (samples, 1);
    const auto ratio = static_cast<float> (state.range (0)) / 100.0f;

    for (auto _ : state)
    {
        float sink = 0.0f;

        for (const auto& x : input)
            sink += vocoder->pushSample (x, ratio, 0.3f, false).left;

        benchmark::DoNotOptimize (sink);
    }
}
BENCHMARK (BM_SpectralFrameProcessorLive)->Arg (100)->Arg (200)->Arg (50)->Unit (benchmark::kMillisecond);

template <typename Effect, typename Call>
void runEffect (benchmark::State& state, Effect& effect, Call call)
{
    const auto input = noise (samples, 2);

    for (auto _ : state)
    {
        float sink = 0.0f;

        for (int n = 0; n < samples; ++n)
            sink += call (effect, input[(size_t) n], n).left;

        benchmark::DoNotOptimize (sink);
    }
}

void BM_StepChorus (benchmark::State& state)
{
    StepChorus chorus;
    chorus.prepare (hostRate);
    runEffect (state, chorus, [] (StepChorus& c, StereoSample x, int) { return c.process (x); });
}
BENCHMARK (BM_StepChorus)->Unit (benchmark::kMillisecond);

void BM_StepDiffuser (benchmark::State& state)
{
    StepDiffuser diffuser;
    diffuser.prepare (hostRate);
    runEffect (state, diffuser, [] (StepDiffuser& d, StereoSample x, int) { return d.process (x); });
}
BENCHMARK (BM_StepDiffuser)->Unit (benchmark::kMillisecond);

// Amount 0 runs only the low-passes; amount 1 adds the band pans (a sine and cosine a sample).
void BM_StepPrism (benchmark::State& state)
{
    StepPrism prism;
    prism.setSampleRate (hostRate);
    const auto amount = static_cast<float> (state.range (0));
    runEffect (state, prism, [amount] (StepPrism& p, StereoSample x, int n)
               { return p.process (x, (n % 6000) / 6000.0, amount); });
}
BENCHMARK (BM_StepPrism)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// The whole processor with every step holding one value (0: a corner, the pass-through cost),
// steps of 0.125 s; the recordings and replays run as in use.
void BM_StepActionProcessor (benchmark::State& state)
{
    const int value = static_cast<int> (state.range (0));
    auto processor = std::make_unique<StepActionProcessor>();
    processor->prepare (hostRate);
    const auto input = noise (samples, 3);
    constexpr int samplesPerStep = 6000;
    long n = 0;

    for (auto _ : state)
    {
        float sink = 0.0f;

        for (const auto& x : input)
        {
            StepEvent e;
            e.step = (int) ((n / samplesPerStep) % 16);
            e.cycle = n / (samplesPerStep * 16);
            e.mode = (e.step % 2 == 0) ? 0 : value; // alternate so replays have a recording
            e.previousMode = e.step % 2 == 0 ? value : 0;
            e.nextMode = e.previousMode;
            e.smooth = 0.2f;
            e.position = (double) (n % samplesPerStep) / samplesPerStep;
            e.stepSeconds = samplesPerStep / hostRate;
            e.running = true;
            sink += processor->process (x, e).left;
            ++n;
        }

        benchmark::DoNotOptimize (sink);
    }
}
BENCHMARK (BM_StepActionProcessor)
    ->ArgName ("value")->Arg (0)->Arg (9)->Arg (10)->Arg (14)->Arg (16)->Arg (17)->Arg (18)->Arg (19)
    ->Unit (benchmark::kMillisecond);
} // namespace

} // namespace step_actions_bench
