// Corner engine preparation time per corner for stereo impulses of 1 s, 4 s and 12 s, prepared
// for a 48 kHz instance: from a 48 kHz source (the raw engine built from the impulse itself) and
// from a 44.1 kHz source (built from the processing-rate copy that the wet reference leaves).
//
// Impulses are decaying noise with a weak resonant tone, distinct per channel, as a room with a
// ringing mode: the analysis finds a peak above 1.5, so every run renders a corrected impulse,
// calibrates it and builds two engines. 1 s and 4 s take the whole-length analysis; 12 s is a
// long impulse (tail class 0.4: folded analysis, heavy-job slot, long calibration).
// The record is rebuilt outside the timed region for every iteration (preparation consumes it);
// the thread's transform cache is warmed once first, as a builder thread's cache stays warm.

#include "builder/CornerEnginePreparation.h"
#include "builder/PreparedIR.h"
#include "builder/WetCalibration.h"
#include "engine/StretchEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
constexpr double processingRate = 48000.0;

juce::AudioBuffer<float> makeRoomImpulse (double seconds, double rate)
{
    const int length = static_cast<int> (seconds * rate);
    juce::AudioBuffer<float> impulse (2, length);
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double a = std::exp (-6.90775527898 / (rate * std::max (0.5, seconds / 4.0)));

    for (int ch = 0; ch < 2; ++ch)
    {
        double envelope = 0.4;
        for (int n = 0; n < length; ++n)
        {
            const double tone = 0.05 * std::sin (6.283185307179586 * 440.0 * n / rate + ch);
            impulse.setSample (ch, n, static_cast<float> (envelope * (0.5 * noise (rng) + tone)));
            envelope *= a;
        }
    }
    return impulse;
}

/** A fresh record as the builder has it when the engines are prepared: the impulse, and for a
    source at another rate the processing-rate copy that the wet reference made. */
std::unique_ptr<PreparedIR> makeRecord (const juce::AudioBuffer<float>& impulse, double sourceRate,
                                        const juce::AudioBuffer<float>& processingCopy)
{
    auto ir = std::make_unique<PreparedIR>();
    ir->impulse.makeCopyOf (impulse);
    ir->sourceRate = sourceRate;
    ir->duration = impulse.getNumSamples() / sourceRate;
    if (processingCopy.getNumSamples() > 0)
        ir->processingRateImpulse.makeCopyOf (processingCopy);
    return ir;
}

void BM_PrepareCornerEngines (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.range (0));
    const double sourceRate = static_cast<double> (state.range (1));
    const auto impulse = makeRoomImpulse (seconds, sourceRate);

    juce::AudioBuffer<float> processingCopy;
    float referenceGain = 1.0f;
    {
        auto probe = makeRecord (impulse, sourceRate, {});
        const auto reference = buildWetReference (*probe, processingRate);
        referenceGain = computeReferenceGain (reference.get());
        if (probe->processingRateImpulse.getNumSamples() > 0)
            processingCopy.makeCopyOf (probe->processingRateImpulse);
    }

    CornerEngineSettings settings;
    settings.processingRate = processingRate;
    settings.stretchRatio = 1.0;
    settings.decaySeconds = 3.0f;

    bool corrected = false;
    {
        auto warm = makeRecord (impulse, sourceRate, processingCopy);
        warm->referenceGain = referenceGain;
        prepareCornerEngines (*warm, 0, settings, {});
        corrected = warm->processedDuration > warm->duration;
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        auto ir = makeRecord (impulse, sourceRate, processingCopy);
        ir->referenceGain = referenceGain;
        state.ResumeTiming();

        prepareCornerEngines (*ir, 0, settings, {});
        benchmark::DoNotOptimize (ir->processedEngine.get());

        state.PauseTiming();
        ir.reset();   // freeing two engines is not part of the preparation
        state.ResumeTiming();
    }

    state.SetLabel (std::string (sourceRate == processingRate ? "48 kHz source" : "44.1 kHz source, processing copy")
                    + (corrected ? ", corrected" : ", clone"));
}
} // namespace

BENCHMARK (BM_PrepareCornerEngines)
    ->ArgsProduct ({ { 1, 4, 12 }, { 48000, 44100 } })
    ->ArgNames ({ "seconds", "rate" })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
