// Impulse analysis and correction times for stereo impulses of 1 s, 4 s and 12 s at 48 kHz,
// and the FFT deferral's wait while an audio callback runs.
//
// Impulses are decaying noise with two resonant tones, distinct per channel, so both channels
// are analysed and the peak spectrum rises above 1.5 (a correction is rendered). Impulses of
// at most 4 s take the whole-length branch (tail resolution 0); the 12 s impulse is timed with
// the two tail resolutions a long impulse can get (0.4 Hz: decays normally, 0.1 Hz: long tail).
// Each benchmark warms the thread's transform cache once before timing, as a builder thread's
// cache is warm from one preparation to the next.

#include "builder/ImpulseAnalysis.h"
#include "builder/ImpulseCorrection.h"
#include "builder/TransformCache.h"
#include "core/AudioCallbackCounter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> makeBenchImpulse (double seconds)
{
    const int length = static_cast<int> (seconds * rate);
    juce::AudioBuffer<float> impulse (2, length);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double a = std::exp (-6.90775527898 / (rate * std::max (0.5, seconds / 2.0)));

    for (int ch = 0; ch < 2; ++ch)
    {
        double envelope = 0.3;
        for (int n = 0; n < length; ++n)
        {
            const double t = n / rate;
            const double tones = 0.2 * std::sin (6.283185307179586 * 211.3 * t + ch) + 0.1 * std::sin (6.283185307179586 * 3001.7 * t);
            impulse.setSample (ch, n, static_cast<float> (envelope * (noise (rng) + tones)));
            envelope *= a;
        }
    }
    return impulse;
}

std::array<float, analysisPointCount> unitGains()
{
    std::array<float, analysisPointCount> g;
    g.fill (1.0f);
    return g;
}

double tailFor (int index)
{
    return index == 0 ? 0.0 : (index == 1 ? 0.4 : 0.1);
}

void BM_AnalyseImpulse (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.range (0));
    const double tail = tailFor (static_cast<int> (state.range (1)));
    const auto impulse = makeBenchImpulse (seconds);

    benchmark::DoNotOptimize (analyseImpulse (impulse, rate, rate, unitGains(), 1.0, tail, {}));

    for (auto _ : state)
    {
        auto analysis = analyseImpulse (impulse, rate, rate, unitGains(), 1.0, tail, {});
        benchmark::DoNotOptimize (analysis.peakSpectrum.data());
    }

    state.SetLabel (tail == 0.0 ? "whole" : (tail == 0.4 ? "folded 0.4 Hz" : "folded 0.1 Hz"));
    state.SetItemsProcessed (state.iterations() * impulse.getNumSamples());
}

void BM_CorrectImpulse (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.range (0));
    const double tail = tailFor (static_cast<int> (state.range (1)));
    const auto impulse = makeBenchImpulse (seconds);
    const auto analysis = analyseImpulse (impulse, rate, rate, unitGains(), 1.0, tail, {});

    if (analysis.peakSpectrum.empty()
        || *std::max_element (analysis.peakSpectrum.begin(), analysis.peakSpectrum.end()) <= 1.5f)
    {
        state.SkipWithError ("the bench impulse needs no correction");
        return;
    }

    benchmark::DoNotOptimize (renderCorrectedImpulse (impulse, rate, analysis.peakSpectrum, 1.5, {}));

    for (auto _ : state)
    {
        auto corrected = renderCorrectedImpulse (impulse, rate, analysis.peakSpectrum, 1.5, {});
        benchmark::DoNotOptimize (corrected.getReadPointer (0));
    }

    state.SetLabel (tail == 0.0 ? "whole" : "overlap-add");
    state.SetItemsProcessed (state.iterations() * impulse.getNumSamples());
}

// Arguments: seconds, tail resolution index (0: 0 Hz, 1: 0.4 Hz, 2: 0.1 Hz).
BENCHMARK (BM_AnalyseImpulse)->Args ({ 1, 0 })->Args ({ 4, 0 })->Args ({ 12, 1 })->Args ({ 12, 2 })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CorrectImpulse)->Args ({ 1, 0 })->Args ({ 4, 0 })->Args ({ 12, 1 })->Args ({ 12, 2 })
    ->Unit (benchmark::kMillisecond);

/** One deferral check of a 65,536-point transform on a flagged thread while another thread
    holds an audio callback open: the wait the builder pays per large transform (about 1 ms). */
void BM_FftDeferralWaitWhileAudioRuns (benchmark::State& state)
{
    std::atomic<bool> entered { false }, release { false };
    std::thread audio ([&]
    {
        const AudioCallbackScope scope;
        entered = true;
        while (! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    while (! entered)
        std::this_thread::yield();

    const ScopedFftDeferral deferral;
    for (auto _ : state)
        benchmark::DoNotOptimize (runFftDeferralCheck (1 << 16));

    release = true;
    audio.join();
}

BENCHMARK (BM_FftDeferralWaitWhileAudioRuns)->Unit (benchmark::kMicrosecond)->UseRealTime();

/** The same check with no audio callback running: the builder's cost when audio is idle. */
void BM_FftDeferralCheckWhileIdle (benchmark::State& state)
{
    const ScopedFftDeferral deferral;
    for (auto _ : state)
        benchmark::DoNotOptimize (runFftDeferralCheck (1 << 16));
}

BENCHMARK (BM_FftDeferralCheckWhileIdle)->Unit (benchmark::kNanosecond);
} // namespace
