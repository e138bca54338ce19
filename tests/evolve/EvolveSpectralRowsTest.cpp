#include "evolve/EvolveBlockFixture.h"
#include "evolve/EvolveEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace evolve_spectral_rows_test
{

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

namespace
{
/** Corner taps of steady sines (a few partials per corner) for the fixture's next block. */
void fillSines (evolve_test::Fixture& fx, int64_t& sample)
{
    for (int i = 0; i < evolve_test::block; ++i, ++sample)
        for (int ch = 0; ch < 16; ++ch)
        {
            const double t = (double) sample / evolve_test::rate;
            fx.taps.setSample (ch, i, (float) (0.2 * std::sin (2.0 * 3.141592653589793 * (330.0 + 55.0 * (ch / 2)) * t)
                                               + 0.1 * std::sin (2.0 * 3.141592653589793 * 1250.0 * t)));
        }
}
} // namespace

// Spectral engine fish sound without loops: each fish's first spectral voice resynthesises the
// capture spectrum and, once warm, takes the voice over (blend 1). With the hold on the school
// keeps sounding from the frozen spectrum after the corners fall silent, at about its level.
TEST (EvolveSpectralRows, SpectralFishSoundFromTheHeldSpectrumAfterTheInputStops)
{
    evolve_test::Fixture fx;
    fx.settings.fishCount = 8;
    fx.settings.spectralEngine = 1;
    fx.settings.holdOn = 1;
    int64_t sample = 0;
    for (int b = 0; b < 80; ++b)
    {
        fillSines (fx, sample);
        fx.run();
    }
    auto& e = *fx.engine;
    ASSERT_TRUE (e.holdEngaged.load());
    for (int f = 0; f < 8; ++f)
    {
        EXPECT_FALSE (e.getVoice (f).hasLoop) << f;
        EXPECT_TRUE (e.getVoice (f).spectralVoiceReady (0)) << f;
        EXPECT_EQ (e.getVoice (f).spectralBlend.getCurrentValue(), 1.0f) << f;
    }
    const float playing = e.outputRms.load();
    EXPECT_GT (playing, 1e-4f);

    fx.taps.clear();
    float late = 0.0f;
    for (int b = 0; b < 200; ++b) // a second of silent corners
    {
        fx.run();
        late = e.outputRms.load();
        ASSERT_TRUE (std::isfinite (late));
    }
    EXPECT_TRUE (e.holdEngaged.load());
    EXPECT_GT (late, 0.5f * playing);
    EXPECT_EQ (e.nonFiniteCount.load(), 0);
}

// Drift tunes the fish's resonator banks to the partials the row analysers track in the rows'
// own sound; drift 0 lets every bank ramp out and switch itself off, and stops the feed.
TEST (EvolveSpectralRows, DriftEnablesTheRowResonatorsAndZeroDisablesThem)
{
    evolve_test::Fixture fx;
    fx.settings.fishCount = 16;
    constexpr int driftSlot = 10;
    fx.force (driftSlot, 1.0f);
    int64_t sample = 0;
    auto& e = *fx.engine;
    for (int b = 0; b < 120; ++b)
    {
        fillSines (fx, sample);
        fx.run();
    }
    int enabled = 0;
    for (int f = 0; f < 16; ++f)
        enabled += e.getVoice (f).resonatorsEnabled() ? 1 : 0;
    EXPECT_GT (enabled, 0);
    EXPECT_GT (e.rowAnalysers[0]->framesAnalysed(), 0);
    EXPECT_GT (e.rowAnalysers[1]->framesAnalysed(), 0);

    fx.force (driftSlot, 0.0f);
    fillSines (fx, sample);
    fx.run();
    const int frames = e.rowAnalysers[0]->framesAnalysed();
    for (int b = 0; b < 20; ++b)
    {
        fillSines (fx, sample);
        fx.run();
    }
    for (int f = 0; f < 16; ++f)
        EXPECT_FALSE (e.getVoice (f).resonatorsEnabled()) << f;
    EXPECT_EQ (e.rowAnalysers[0]->framesAnalysed(), frames);
    EXPECT_GT (e.outputRms.load(), 0.0f);
}

} // namespace evolve_spectral_rows_test
