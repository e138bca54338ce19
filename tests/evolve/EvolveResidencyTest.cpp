#include "evolve/EvolveBlockFixture.h"
#include "support/ResidentPages.h"

#include <gtest/gtest.h>

namespace evolve_residency_test
{

// Once the owner asks for residency, the fish rows run only the fish whose pages have been
// faulted in: a fish beyond them stays silent, captures nothing and leaves its loops, effects
// and spectral voices untouched (no page fault on a real-time thread), until a later call
// covers it; then it joins the school as any fish does.

using kestrimon::test::canPopulatePages;
using kestrimon::test::residentFraction;

namespace
{
double resident (const ZeroPageBlock& block) { return residentFraction (block.data(), block.size()); }

constexpr int school = 16, faultedIn = 8;
constexpr int captureBlocks = 48; // 0.26 s of noise: longer than the longest loop (0.18 s)
} // namespace

TEST (EvolveResidency, FishBeyondTheResidentOnesWaitUntouchedUntilFaultedIn)
{
    if (! canPopulatePages())
        GTEST_SKIP() << "this kernel cannot populate pages ahead of their first write";

    evolve_test::Fixture f;
    auto& engine = *f.engine;
    f.settings.fishCount = school;
    engine.makeResidentFor (true, false, faultedIn, true);
    f.runWithNoise (captureBlocks);

    for (int i = 0; i < faultedIn; ++i)
    {
        EXPECT_TRUE (engine.getVoice (i).isCaptured()) << i;
        EXPECT_GT (engine.getVoice (i).level.getCurrentValue(), 0.0f) << i;
    }
    for (int i = faultedIn; i < school; ++i)
    {
        const auto& voice = engine.getVoice (i);
        EXPECT_FALSE (voice.isCaptured()) << i;
        EXPECT_FALSE (voice.captureArmed) << i;
        EXPECT_EQ (voice.level.getCurrentValue(), 0.0f) << i;
        EXPECT_LT (resident (voice.loopMemory), 0.01) << i;
        EXPECT_LT (resident (voice.singularityMemory), 0.01) << i;
        EXPECT_LT (resident (voice.wash.getMemory()), 0.01) << i;
    }

    engine.makeResidentFor (true, false, school, true);
    f.runWithNoise (captureBlocks);
    for (int i = faultedIn; i < school; ++i)
    {
        EXPECT_TRUE (engine.getVoice (i).isCaptured()) << i;
        EXPECT_GT (engine.getVoice (i).level.getCurrentValue(), 0.0f) << i;
    }
}

TEST (EvolveResidency, SpectralLayersWaitForTheirVoicesPages)
{
    if (! canPopulatePages())
        GTEST_SKIP() << "this kernel cannot populate pages ahead of their first write";

    // The Grain engine's pages resident but not yet the spectral voices, then the Spectral
    // engine selected:
    // the fish run, their spectral layers stay silent and their voices untouched.
    evolve_test::Fixture f;
    auto& engine = *f.engine;
    f.settings.fishCount = school;
    engine.makeResidentFor (true, false, school, true);
    f.settings.spectralEngine = f.settings.holdOn = 1;
    f.runWithNoise (3 * captureBlocks);

    ASSERT_TRUE (engine.holdEngaged.load());
    for (int i = 0; i < school; ++i)
    {
        const auto& voice = engine.getVoice (i);
        EXPECT_EQ (voice.spectralBlend.getCurrentValue(), 0.0f) << i;
        for (const auto& spectralVoice : voice.spectralVoices)
            EXPECT_LT (resident (spectralVoice.getMemory()), 0.01) << i;
    }
    EXPECT_EQ (engine.outputRms.load(), 0.0f);

    engine.makeResidentFor (true, true, school, true);
    f.runWithNoise (3 * captureBlocks);
    for (int i = 0; i < school; ++i)
        EXPECT_GT (engine.getVoice (i).spectralBlend.getCurrentValue(), 0.0f) << i;
    EXPECT_GT (engine.outputRms.load(), 0.0f);
}

TEST (EvolveResidency, TheSpectralEngineLeavesTheCaptureLoopsOutUntilGrainIsChosen)
{
    if (! canPopulatePages())
        GTEST_SKIP() << "this kernel cannot populate pages ahead of their first write";

    // Only the Grain engine captures: under the Spectral one the loops stay fresh zero pages.
    // A switch to Grain arms no fish until its loops are in; then the school captures.
    evolve_test::Fixture f;
    auto& engine = *f.engine;
    f.settings.fishCount = school;
    f.settings.spectralEngine = f.settings.holdOn = 1;
    engine.makeResidentFor (true, true, school, false);
    f.runWithNoise (3 * captureBlocks);
    EXPECT_GT (engine.outputRms.load(), 0.0f);

    f.settings.spectralEngine = f.settings.holdOn = 0;
    f.runWithNoise (captureBlocks);
    for (int i = 0; i < school; ++i)
    {
        const auto& voice = engine.getVoice (i);
        EXPECT_EQ (resident (voice.wash.getMemory()), 1.0) << i;
        EXPECT_LT (resident (voice.loopMemory), 0.01) << i;
        EXPECT_FALSE (voice.captureArmed) << i;
        EXPECT_FALSE (voice.isCaptured()) << i;
    }

    engine.makeResidentFor (true, false, school, false);
    f.runWithNoise (captureBlocks);
    for (int i = 0; i < school; ++i)
    {
        EXPECT_EQ (resident (engine.getVoice (i).loopMemory), 1.0) << i;
        EXPECT_TRUE (engine.getVoice (i).isCaptured()) << i;
    }
    EXPECT_GT (engine.outputRms.load(), 0.0f);
}

TEST (EvolveResidency, TheSingularityLayerRecordsOnlyOnceItsLoopsAreIn)
{
    if (! canPopulatePages())
        GTEST_SKIP() << "this kernel cannot populate pages ahead of their first write";

    // The owner saw the setting at 0, then the layer rises (here a host lane, as a route
    // modulation would): the fish record nothing into their singularity loops, which stay
    // fresh zero pages, until the next call, which faults them in because the layer ran.
    evolve_test::Fixture f;
    auto& engine = *f.engine;
    f.settings.fishCount = school;
    engine.makeResidentFor (true, false, school, false);
    f.force (11, 0.5f); // singularity
    const auto runWithLiveNoise = [&f] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            f.fillTaps (0);
            f.run (&f.taps);
        }
    };
    runWithLiveNoise (2 * captureBlocks);
    EXPECT_TRUE (engine.singularityStarted.load());
    for (int i = 0; i < school; ++i)
    {
        const auto& voice = engine.getVoice (i);
        EXPECT_TRUE (voice.isCaptured()) << i;
        EXPECT_FALSE (voice.singularityHasLoop) << i;
        EXPECT_LT (resident (voice.singularityMemory), 0.01) << i;
    }

    engine.makeResidentFor (true, false, school, false);
    runWithLiveNoise (2 * captureBlocks);
    for (int i = 0; i < school; ++i)
    {
        EXPECT_EQ (resident (engine.getVoice (i).singularityMemory), 1.0) << i;
        EXPECT_TRUE (engine.getVoice (i).singularityHasLoop) << i;
    }
}
} // namespace evolve_residency_test
