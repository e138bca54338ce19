// The processor's oversamplers, the framework's juce::dsp::Oversampling beside our
// StereoOversampler (the same output bits): one second of stereo noise at 48 kHz in host
// blocks, up and down, for the 8x three-stage polyphase IIR (input, corner mix, each corner)
// and the 2x equiripple FIR (wet and dry). "x_realtime" is seconds of audio per second of CPU.

#include "engine/StereoOversampler.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace oversampler_bench
{
using OS = juce::dsp::Oversampling<float>;
constexpr int hostRate = 48000;

struct Stage
{
    OS::FilterType type;
    float tw, db;
};

std::vector<Stage> stagesFor (bool eightTimes)
{
    if (eightTimes)
        return { { OS::filterHalfBandPolyphaseIIR, 0.04f, -110.0f },
                 { OS::filterHalfBandPolyphaseIIR, 0.1f, -110.0f },
                 { OS::filterHalfBandPolyphaseIIR, 0.1f, -110.0f } };
    return { { OS::filterHalfBandFIREquiripple, 0.04f, -110.0f } };
}

// Left channel at 0, right at hostRate + block: one second of each, plus a block's slack.
std::vector<float> noiseSource (int block)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> source (2 * (size_t) hostRate + 2 * (size_t) block);
    for (auto& x : source)
        x = noise (rng);
    return source;
}

// One second through either oversampler, in blocks of state.range (0); range (1) 8x or 2x.
template <typename Oversampler, typename Configure>
void runSecond (benchmark::State& state, Oversampler& os, Configure&& configure)
{
    const int block = (int) state.range (0);
    for (const auto& s : stagesFor (state.range (1) == 8))
        configure (os, s);
    os.setUsingIntegerLatency (true);
    os.initProcessing ((size_t) block);

    const auto source = noiseSource (block);
    std::vector<float> l ((size_t) block), r ((size_t) block);
    float* channels[] = { l.data(), r.data() };
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int done = 0; done < hostRate; done += block)
        {
            std::copy_n (source.begin() + done, block, l.begin());
            std::copy_n (source.begin() + hostRate + block + done, block, r.begin());
            juce::dsp::AudioBlock<float> io (channels, 2, (size_t) block);
            auto up = os.processSamplesUp (io);
            up.multiplyBy (0.9f);
            os.processSamplesDown (io);
            sink += l[0] + r[(size_t) block - 1];
        }
        benchmark::DoNotOptimize (sink);
    }
    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}

void BM_OversamplerFramework (benchmark::State& state)
{
    OS os (2);
    os.clearOversamplingStages();
    runSecond (state, os, [] (OS& o, const Stage& s) { o.addOversamplingStage (s.type, s.tw, s.db, s.tw, s.db); });
}

void BM_OversamplerStereo (benchmark::State& state)
{
    StereoOversampler os;
    runSecond (state, os, [] (StereoOversampler& o, const Stage& s) { o.addStage (s.type, s.tw, s.db, s.tw, s.db); });
}

void oversamplerArgs (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "block", "factor" });
    for (int factor : { 8, 2 })
        for (int block : { 64, 256 })
            b->Args ({ block, factor });
    b->Unit (benchmark::kMillisecond);
}

// Up only, the 8x design: what each corner row does every block (its way down runs only
// while Evolve listens to it or the processed path plays).
void BM_OversamplerStereoUpOnly (benchmark::State& state)
{
    const int block = (int) state.range (0);
    StereoOversampler os;
    for (const auto& s : stagesFor (true))
        os.addStage (s.type, s.tw, s.db, s.tw, s.db);
    os.setUsingIntegerLatency (true);
    os.initProcessing ((size_t) block);
    const auto source = noiseSource (block);
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int done = 0; done < hostRate; done += block)
        {
            const float* channels[] = { source.data() + done, source.data() + hostRate + block + done };
            const juce::dsp::AudioBlock<const float> in (channels, 2, (size_t) block);
            auto up = os.processSamplesUp (in);
            sink += up.getSample (0, 0) + up.getSample (1, 8 * block - 1);
        }
        benchmark::DoNotOptimize (sink);
    }
    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK (BM_OversamplerFramework)->Apply (oversamplerArgs);
BENCHMARK (BM_OversamplerStereo)->Apply (oversamplerArgs);
BENCHMARK (BM_OversamplerStereoUpOnly)->ArgName ("block")->Arg (64)->Arg (256)->Unit (benchmark::kMillisecond);
} // namespace oversampler_bench
