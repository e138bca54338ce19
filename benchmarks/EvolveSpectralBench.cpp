// The Evolve layer's spectral costs at 48 kHz, in sub-blocks of 256 samples:
// - spectralHoldAnalysis: the render step's spectral batch run in turn on one thread (both
//   analysers, eight corner rows each, a 2048-point transform per row and channel every 512
//   samples);
// - spectralVoiceSynthesis/F: the first spectral voice of F fish (64, 256) resynthesising a
//   frozen eight-row spectrum at a transposition (one inverse transform per channel every 512
//   samples, hops staggered by identity);
// - driftResonators/F: F fish's resonator banks, enabled, retuned once per sub-block.
// Counters: cpu_per_audio_s, the CPU seconds per second of audio; cpu_per_fish_audio_s, the
// same divided by the fish count.

#include "evolve/ResonatorBank.h"
#include "evolve/SpectralHold.h"
#include "evolve/SpectralVoice.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace evolve_spectral_bench
{

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int block = 256;

/** Sixteen channels of eight different tone clusters. */
juce::AudioBuffer<float> cornerTaps (int64_t start)
{
    juce::AudioBuffer<float> taps (16, block);
    for (int ch = 0; ch < 16; ++ch)
        for (int i = 0; i < block; ++i)
        {
            const double t = (double) (start + i) / sampleRate;
            taps.setSample (ch, i, (float) (0.1 * std::sin (2.0 * 3.141592653589793 * (220.0 + 37.0 * ch) * t)
                                            + 0.05 * std::sin (2.0 * 3.141592653589793 * (1310.0 + 91.0 * ch) * t)));
        }
    return taps;
}

void setCounters (benchmark::State& state, int fish)
{
    const double audioSeconds = (double) state.iterations() * block / sampleRate;
    state.counters["cpu_per_audio_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cpu_per_fish_audio_s"] = benchmark::Counter (audioSeconds * fish,
                                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::unique_ptr<SpectralHold> frozenSpectrum()
{
    auto hold = std::make_unique<SpectralHold>();
    hold->prepare (sampleRate);
    for (int64_t s = 0; s < 16 * block && ! hold->isHoldEngaged(); s += block)
    {
        const auto taps = cornerTaps (s);
        hold->setHold (true);
        for (int r = 0; r < 8; ++r)
            hold->pushInput (r, &taps, block);
        hold->finishBlock();
    }
    return hold;
}

void spectralHoldAnalysis (benchmark::State& state)
{
    SpectralHold capture, live;
    capture.prepare (sampleRate);
    live.prepare (sampleRate);
    std::vector<juce::AudioBuffer<float>> inputs;
    for (int b = 0; b < 8; ++b)
        inputs.push_back (cornerTaps (b * block));
    size_t next = 0;
    for (auto _ : state)
    {
        const auto& taps = inputs[next++ % inputs.size()];
        capture.setHold (false);
        live.setHold (false);
        for (int r = 0; r < 8; ++r)
        {
            capture.pushInput (r, &taps, block);
            live.pushInput (r, &taps, block);
        }
        benchmark::DoNotOptimize (capture.finishBlock());
        benchmark::DoNotOptimize (live.finishBlock());
    }
    setCounters (state, 1);
}

void spectralVoiceSynthesis (benchmark::State& state)
{
    const int fish = (int) state.range (0);
    const auto hold = frozenSpectrum();
    const SpectrumSet& set = hold->getHeldSet();
    std::vector<std::unique_ptr<SpectralVoice>> voices;
    std::vector<std::array<float, 8>> weights;
    for (int f = 0; f < fish; ++f)
    {
        voices.push_back (std::make_unique<SpectralVoice>());
        voices.back()->prepare (sampleRate, f);
        weights.push_back ({});
        for (int k = 0; k < 8; ++k)
            weights.back()[(size_t) k] = 0.125f * (float) (1 + (f + k) % 3);
    }
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int f = 0; f < fish; ++f)
        {
            auto& voice = *voices[(size_t) f];
            const float pitch = 0.75f + 0.01f * (float) (f % 50);
            for (int i = 0; i < block; ++i)
                sink += voice.next (&set, weights[(size_t) f].data(), pitch, 0.3f, 0.2f, 3.0f).left;
        }
        benchmark::DoNotOptimize (sink);
    }
    setCounters (state, fish);
}

void driftResonators (benchmark::State& state)
{
    const int fish = (int) state.range (0);
    std::vector<ResonatorBank> banks ((size_t) fish);
    ResonatorTargets targets;
    for (int k = 0; k < 4; ++k)
    {
        targets.frequency[k] = 180.0f * (float) (k + 1);
        targets.amplitude[k] = 0.2f;
    }
    const float neighbour[16] = {};
    for (auto& bank : banks)
        bank.prepare (sampleRate);
    const auto input = cornerTaps (0);
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (auto& bank : banks)
        {
            bank.setTargets (targets, 0.8f, 3.0f, block, neighbour);
            const float* x = input.getReadPointer (0);
            for (int i = 0; i < block; ++i)
            {
                float l = x[i], r = -x[i];
                bank.process (l, r);
                bank.stepRamp();
                sink += l;
            }
        }
        benchmark::DoNotOptimize (sink);
    }
    setCounters (state, fish);
}
} // namespace

BENCHMARK (spectralHoldAnalysis)->Unit (benchmark::kMicrosecond);
BENCHMARK (spectralVoiceSynthesis)->Arg (64)->Arg (256)->Unit (benchmark::kMicrosecond);
BENCHMARK (driftResonators)->Arg (64)->Arg (256)->Unit (benchmark::kMicrosecond);

} // namespace evolve_spectral_bench
