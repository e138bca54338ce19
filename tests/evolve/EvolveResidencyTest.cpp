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
    engine.makeResidentFor (true, false, faultedIn);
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
        EXPECT_LT (resident (voice.wash.getMemory()), 0.01) << i;
    }

    engine.makeResidentFor (true, false, school);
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

    // The Spectral engine selected with the loops resident but not yet the spectral voices:
    // the fish run, their spectral layers stay silent and their voices untouched.
    evolve_test::Fixture f;
    auto& engine = *f.engine;
    f.settings.fishCount = school;
    f.settings.spectralEngine = f.settings.holdOn = 1;
    engine.makeResidentFor (true, false, school);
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

    engine.makeResidentFor (true, true, school);
    f.runWithNoise (3 * captureBlocks);
    for (int i = 0; i < school; ++i)
        EXPECT_GT (engine.getVoice (i).spectralBlend.getCurrentValue(), 0.0f) << i;
    EXPECT_GT (engine.outputRms.load(), 0.0f);
}
} // namespace evolve_residency_test
