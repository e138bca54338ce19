#include "support/ProcessorAccess.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>

namespace unchanged_corner_inputs_test
{

/*  Requests that give a corner back the inputs it was built from: a host restoring the state it
    has (on every undo, preset switch or project load), a trim moved and moved back. The
    installed engines keep playing, no preparation runs, and the corners still count as ready;
    a real change still builds, that corner alone. */

using Access = KestrimonProcessorTestAccess;
using kestrimon::test::waitFor;
constexpr int numCorners = KestrimonProcessor::numCorners;
constexpr int blockSize = 256;

juce::MemoryBlock stateOf (KestrimonProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void setPlain (KestrimonProcessor& p, const char* id, float plain)
{
    auto* param = p.getParameterState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

class UnchangedCornerInputs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p.setPlayConfigDetails (2, 2, 48000.0, blockSize);
        p.prepareToPlay (48000.0, blockSize);
        ASSERT_TRUE (settle());
        Access::setPreparationFault (p, [this] (int corner) { onPreparation (corner); });
        for (int c = 0; c < numCorners; ++c)
            installed[(size_t) c] = Access::rawEngine (p, c).get();
    }

    void TearDown() override
    {
        Access::setPreparationFault (p, {});
        p.releaseResources();
    }

    /** Called on a preparing thread just before a corner's engines are built. */
    virtual void onPreparation (int corner) { builds[(size_t) corner].fetch_add (1); }

    /** Plays silent blocks until every corner plays what its request asks for and no crossfade
        runs (the minute is only a hang guard). */
    bool settle()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        return waitFor ([&]
        {
            buffer.clear();
            p.processBlock (buffer, midi);
            for (int c = 0; c < numCorners; ++c)
                if (Access::promotedRequest (p, c) != p.getCornerSource (c).requestCounter || Access::crossfading (p, c)
                    || p.getCornerView (c).loading)
                    return false;
            return true;
        });
    }

    void read (const juce::MemoryBlock& blob) { p.setStateInformation (blob.getData(), (int) blob.getSize()); }

    /** Every corner except `rebuilt` still plays the engines it played after preparation, and
        none of them was prepared again; `rebuilt` (if any) was prepared once and plays new ones. */
    void expectOnlyRebuilt (int rebuilt)
    {
        for (int c = 0; c < numCorners; ++c)
        {
            const bool expected = c == rebuilt;
            EXPECT_EQ (builds[(size_t) c].load(), expected ? 1 : 0) << "corner " << c;
            EXPECT_EQ (Access::rawEngine (p, c).get() != installed[(size_t) c], expected) << "corner " << c;
        }
    }

    KestrimonProcessor p { false };
    std::array<std::atomic<int>, numCorners> builds {};
    std::array<StretchEngine*, numCorners> installed {};
};

TEST_F (UnchangedCornerInputs, ReadingTheSameStateRebuildsNothing)
{
    const auto blob = stateOf (p);
    for (int round = 0; round < 3; ++round)
    {
        read (blob);
        ASSERT_TRUE (settle()) << "round " << round;
    }
    expectOnlyRebuilt (-1);
    EXPECT_TRUE (stateOf (p) == blob);
}

TEST_F (UnchangedCornerInputs, ATrimMovedAndRestoredBeforeTheBuilderLooksRebuildsNothing)
{
    const auto blob = stateOf (p);
    const float start = p.getRawParameter ("start3");

    // What a checker does for each parameter: move it, then restore the state it started from.
    Access::stopBuilder (p);
    setPlain (p, "start3", 0.25f);
    read (blob);
    ASSERT_EQ (p.getRawParameter ("start3"), start);
    Access::startBuilder (p);

    ASSERT_TRUE (settle());
    expectOnlyRebuilt (-1);
}

TEST_F (UnchangedCornerInputs, ARealChangeRebuildsThatCornerOnly)
{
    Access::stopBuilder (p);
    const auto original = stateOf (p);
    setPlain (p, "start3", 0.25f);
    const auto trimmed = stateOf (p);
    read (original);
    Access::startBuilder (p);
    ASSERT_TRUE (settle());
    expectOnlyRebuilt (-1);

    read (trimmed);
    ASSERT_TRUE (settle());
    EXPECT_EQ (p.getRawParameter ("start3"), 0.25f);
    expectOnlyRebuilt (2);
}

/** Holds corner 3's first preparation until the test has given the corner its old trim back. */
class RestoredDuringABuild : public UnchangedCornerInputs
{
protected:
    void onPreparation (int corner) override
    {
        UnchangedCornerInputs::onPreparation (corner);
        if (corner != 2)
            return;
        preparing.store (true);
        waitFor ([this] { return restored.load(); });
    }

    std::atomic<bool> preparing { false }, restored { false };
};

TEST_F (RestoredDuringABuild, TheBuildIsDroppedAndTheInstalledEnginesStay)
{
    const auto blob = stateOf (p);
    setPlain (p, "start3", 0.25f);
    ASSERT_TRUE (waitFor ([this] { return preparing.load(); }));

    read (blob);
    restored.store (true);
    ASSERT_TRUE (settle());

    // The build that was under way was prepared (once) and never installed.
    EXPECT_EQ (builds[2].load(), 1);
    for (int c = 0; c < numCorners; ++c)
        EXPECT_EQ (Access::rawEngine (p, c).get(), installed[(size_t) c]) << "corner " << c;
    for (int c = 0; c < numCorners; ++c)
        if (c != 2)
        {
            EXPECT_EQ (builds[(size_t) c].load(), 0) << "corner " << c;
        }
}
} // namespace unchanged_corner_inputs_test
