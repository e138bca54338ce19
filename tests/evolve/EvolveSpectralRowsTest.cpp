#include "evolve/EvolveEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

/** The render step's spectral work for one sub-block, as the processor runs it: the school
    step, then (with "evolve" on) the spectral batch: begin, the eight rows, finish. */
struct SpectralRows
{
    std::unique_ptr<EvolveEngine> engine = std::make_unique<EvolveEngine>();
    juce::AudioBuffer<float> taps { 16, block };
    int64_t sample = 0;
    int rowsRun = 0;

    SpectralRows() { engine->prepare (rate, block); }

    void run (bool spectral, bool holdOn, float level = 0.2f)
    {
        for (int i = 0; i < block; ++i, ++sample)
            for (int ch = 0; ch < 16; ++ch)
                taps.setSample (ch, i, level * (float) std::sin (0.05 * (double) sample * (1 + ch / 2)));
        EvolveSettings s;
        s.evolveOn = 1;
        s.spectralEngine = spectral ? 1 : 0;
        s.holdOn = holdOn ? 1 : 0;
        s.fishCount = 32;
        const float point[3] = { 0.5f, 0.5f, 0.5f };
        engine->stepSchool (s, point, 0.0f, block);
        if (engine->getReceivedSettings().evolveOn != 0 && engine->beginSpectralRows())
        {
            for (int r = 0; r < 8; ++r)
                engine->runSpectralRow (r, engine->rawAnalysis ? &taps : nullptr, nullptr, block);
            engine->finishSpectralRows();
            ++rowsRun;
        }
    }
};
} // namespace

// With the Spectral engine the capture analyser hears the corner taps: no spectrum until
// 2,048 samples, then the live one; with the hold on it freezes after six loud frames and the
// fish read the held spectrum, which the processor's hold predicate reports. The live
// analyser without a live wet input analyses silence.
TEST (EvolveSpectralRows, CaptureSpectrumAndHold)
{
    SpectralRows t;
    auto& e = *t.engine;
    for (int b = 0; b < 7; ++b)
    {
        t.run (true, true);
        EXPECT_EQ (e.captureSpectrum, nullptr) << b;
        EXPECT_EQ (e.shownFishCount.load(), 0);
        EXPECT_TRUE (e.holdPending.load());
    }
    t.run (true, true); // sample 2,048
    EXPECT_EQ (e.captureSpectrum, &e.captureAnalyser.getLiveSet());
    EXPECT_EQ (e.liveSpectrum, &e.liveAnalyser.getLiveSet());
    EXPECT_EQ (e.shownFishCount.load(), 32);
    EXPECT_FALSE (e.spectralHoldReady.load());

    int blocks = 8;
    while (! e.holdEngaged.load() && blocks < 40)
    {
        t.run (true, true);
        ++blocks;
    }
    EXPECT_EQ (blocks, 18); // frames end blocks 8, 10, ..., 18: the sixth loud one freezes
    EXPECT_EQ (e.captureSpectrum, &e.captureAnalyser.getHeldSet());
    EXPECT_TRUE (e.spectralHoldReady.load());
    EXPECT_FALSE (e.holdPending.load());
    for (const auto& bin : e.liveAnalyser.getLiveSet().bins)
        ASSERT_EQ (bin.magnitude[0], 0.0f);

    // Releasing the hold hands the fish the live spectrum again.
    t.run (true, false);
    EXPECT_EQ (e.captureSpectrum, &e.captureAnalyser.getLiveSet());
    EXPECT_FALSE (e.spectralHoldReady.load());
}

// The Grain engine needs no spectrum: the batch does not run and the pointers are cleared.
// Coming back to the Spectral engine restarts the analysis from empty rings (counted), so the
// spectrum returns only 2,048 samples later. prepare clears it all.
TEST (EvolveSpectralRows, GrainEngineSkipsTheBatchAndARestartRefills)
{
    SpectralRows t;
    auto& e = *t.engine;
    for (int b = 0; b < 10; ++b)
        t.run (true, false);
    ASSERT_NE (e.captureSpectrum, nullptr);
    EXPECT_EQ (t.rowsRun, 10);

    t.run (false, false);
    EXPECT_EQ (t.rowsRun, 10);
    EXPECT_EQ (e.captureSpectrum, nullptr);
    EXPECT_EQ (e.liveSpectrum, nullptr);
    EXPECT_EQ (e.shownFishCount.load(), 0);
    EXPECT_EQ (e.spectralRestarts, 0u);

    for (int b = 0; b < 7; ++b)
    {
        t.run (true, false);
        EXPECT_EQ (e.captureSpectrum, nullptr) << b;
    }
    EXPECT_EQ (e.spectralRestarts, 1u);
    t.run (true, false);
    EXPECT_NE (e.captureSpectrum, nullptr);

    e.prepare (rate, block);
    EXPECT_EQ (e.captureSpectrum, nullptr);
    EXPECT_FALSE (e.captureAnalyser.isReady());
    EXPECT_EQ (e.spectralRestarts, 0u);
}
