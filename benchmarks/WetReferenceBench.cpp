// Preparing one corner on the builder side: PreparedIR::create (trim, window normalisation,
// shape and fades) and the wet reference filter, for a 2 s impulse (one transform) and a 10 s
// impulse (blocks of 8,192 against the shared kernel spectrum), with distinct and identical
// channels (identical ones are filtered once).

#include "builder/PreparedIR.h"
#include "builder/WetCalibration.h"
#include "engine/StretchResamplerTables.h"

#include <benchmark/benchmark.h>

namespace
{
juce::AudioBuffer<float> makeImpulse (int n, bool identical)
{
    juce::AudioBuffer<float> audio (2, n);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            audio.setSample (ch, i, (2.0f * random.nextFloat() - 1.0f) * std::exp (-3.0f * (float) i / (float) n));
    if (identical)
        audio.copyFrom (1, 0, audio, 0, 0, n);
    return audio;
}

// args: seconds at 48 kHz, identical channels (0/1)
void BM_FilterForWetReference (benchmark::State& state)
{
    getStretchResamplerTables();   // built once per process, not part of a preparation
    const auto impulse = makeImpulse ((int) state.range (0) * 48000, state.range (1) != 0);

    for (auto _ : state)
        benchmark::DoNotOptimize (filterForWetReference (impulse, 48000.0, 48000.0));

    state.SetItemsProcessed (state.iterations() * impulse.getNumSamples());
}

// args: seconds at 48 kHz; trimmed and shaped, so every step runs
void BM_PreparedIRCreate (benchmark::State& state)
{
    CornerSource source;
    source.sampleRate = 48000.0;
    source.audio = makeImpulse ((int) state.range (0) * 48000, false);
    source.shape = { { 0.2f, 1.5f, 0.1f }, { 0.7f, 0.5f, 0.2f } };

    for (auto _ : state)
        benchmark::DoNotOptimize (PreparedIR::create (source, 0.05f, 0.95f));

    state.SetItemsProcessed (state.iterations() * source.audio.getNumSamples());
}
} // namespace

BENCHMARK (BM_FilterForWetReference)->Args ({ 2, 0 })->Args ({ 2, 1 })->Args ({ 10, 0 })->Args ({ 10, 1 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PreparedIRCreate)->Arg (2)->Arg (10)->Unit (benchmark::kMillisecond);
