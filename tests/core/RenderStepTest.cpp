#include "support/AllocationCounter.h"
#include "support/RealtimeInterposer.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace render_step_test
{

/*  The render step and its 8x control pass, driven through the processor. One prepared processor
    (48 kHz, 256-sample blocks, corner rows inline) is shared by the suite: preparing rebuilds the
    eight corners and takes about a second. With 256-sample host blocks every processBlock call is
    exactly one sub-block. Each test sets what it relies on and puts the parameters it touched
    back to their defaults. */

namespace
{
using Access = KestrimonProcessorTestAccess;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int n8 = 8 * blockSize;

struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

CornerWeights cornerWeightsOf (int corner)
{
    CornerWeights w {};
    w[(size_t) corner] = 1.0f;
    return w;
}

/** A block setting as the block routine builds it for mode 0 at 120 BPM, transport stopped. */
BlockSettings manualSettings()
{
    BlockSettings s;
    s.bpm = 120.0;
    s.isPlaying = false;
    s.samplesPerStep = 8.0 * sampleRate * 60.0 / (120.0 * 16.0) * 4.0;
    return s;
}
} // namespace

class RenderStep : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        processor = new KestrimonProcessor (false);
        processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        playHead.info.setBpm (120.0);
        playHead.info.setIsPlaying (true);
        playHead.info.setPpqPosition (0.0);
        processor->setPlayHead (&playHead);
    }

    static void TearDownTestSuite()
    {
        delete processor;
        processor = nullptr;
    }

    void TearDown() override
    {
        for (const auto& id : touched)
        {
            auto* param = processor->getParameterState().getParameter (id);
            param->setValueNotifyingHost (param->getDefaultValue());
        }
        playHead.info.setBpm (120.0);
    }

    void set (const char* id, float plain)
    {
        auto* param = processor->getParameterState().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
        touched.add (id);
    }

    /** One host block of silence (a plain zero-filled buffer, not flagged clear). */
    static void processSilence (int blocks = 1)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                std::fill_n (buffer.getWritePointer (ch), blockSize, 0.0f);
            processor->processBlock (buffer, midi);
        }
    }

    /** The holdover counter's refill: one host block, plus the longest processed impulse at the
        slowest stretch, plus 0.1 s, in samples. */
    static int64_t fullHoldover()
    {
        double hold = 0.0;
        for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
            hold = std::max (hold, (double) blockSize / sampleRate + Access::processedDuration (*processor, c) * 6.25 + 0.1);
        return (int64_t) std::ceil (hold * sampleRate);
    }

    /** Puts the vector at rest on a point: smoothers settled, no crossfade, no linger. */
    static void settleVectorAt (float x, float y, float z, const CornerWeights& weights)
    {
        auto& p = *processor;
        Access::xSmoother (p).setCurrentAndTargetValue (x);
        Access::ySmoother (p).setCurrentAndTargetValue (y);
        Access::zSmoother (p).setCurrentAndTargetValue (z);
        Access::weightCrossfadeSmoother (p).setCurrentAndTargetValue (1.0f);
        Access::releaseSmoother (p).setCurrentAndTargetValue (0.0f);
        Access::sequenceAmountSmoother (p).setCurrentAndTargetValue (0.0f);
        Access::depthSmoother (p).setCurrentAndTargetValue (0.0f);
        Access::heldWeights (p) = weights;
        Access::previousWeights (p) = weights;
        Access::currentWeights (p) = weights;
    }

    static KestrimonProcessor* processor;
    static FakePlayHead playHead;
    juce::StringArray touched;
};

KestrimonProcessor* RenderStep::processor = nullptr;
FakePlayHead RenderStep::playHead;

//==============================================================================
TEST_F (RenderStep, ClearHostBufferSilencesInputAndDryWhileTheWetRingsOut)
{
    auto& p = *processor;
    set ("mix", 0.5f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (17);
    for (int b = 0; b < 40; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f));
        p.processBlock (buffer, midi);
    }

    // The host flags the buffer clear but its memory holds stale values: a render step that
    // read it anyway would feed NaN into the dry and wet paths.
    const int dryDelay = (int) std::ceil (Access::dryDelay (p));
    const int dryEmptyFrom = (dryDelay + 2 + blockSize - 1) / blockSize; // first clear block with no old input left
    const int clearBlocks = dryEmptyFrom + 4;
    std::vector<float> wetRms, outputPeak, dryPeak, inputPeak;
    bool finite = true;
    for (int b = 0; b < clearBlocks; ++b)
    {
        buffer.clear();
        ASSERT_TRUE (buffer.hasBeenCleared());
        for (int ch = 0; ch < 2; ++ch)
            std::fill_n (const_cast<float*> (buffer.getReadPointer (ch)), blockSize, std::numeric_limits<float>::quiet_NaN());
        p.processBlock (buffer, midi);

        const auto& dry = Access::delayedDryBuffer (p);
        const auto& input = Access::inputBuffer (p);
        dryPeak.push_back (std::max (dry.getMagnitude (0, 0, blockSize), dry.getMagnitude (1, 0, blockSize)));
        inputPeak.push_back (std::max (input.getMagnitude (0, 0, blockSize), input.getMagnitude (1, 0, blockSize)));
        outputPeak.push_back (std::max (buffer.getMagnitude (0, 0, blockSize), buffer.getMagnitude (1, 0, blockSize)));
        wetRms.push_back (Access::publishedWetRms (p));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                finite = finite && std::isfinite (buffer.getSample (ch, i)) && std::isfinite (dry.getSample (ch, i))
                      && std::isfinite (input.getSample (ch, i));
    }

    EXPECT_TRUE (finite);
    // The dry path still carries the input of before the clear blocks for its delay, then
    // nothing at all.
    EXPECT_GT (dryPeak[0], 0.0f);
    for (int b = dryEmptyFrom; b < clearBlocks; ++b)
    {
        EXPECT_EQ (dryPeak[(size_t) b], 0.0f) << "block " << b;
        // Only the 8x oversampler's filter tail is left of the input; it dies out fast.
        EXPECT_LT (inputPeak[(size_t) b], 1.0e-6f) << "block " << b;
        // The corners' tails keep sounding: the wet path and so the output are not silent.
        EXPECT_GT (wetRms[(size_t) b], 1.0e-6f) << "block " << b;
        EXPECT_GT (outputPeak[(size_t) b], 1.0e-6f) << "block " << b;
    }
}

TEST_F (RenderStep, WetUnityOffAndSettledGivesAUnityGainOfExactlyOne)
{
    auto& p = *processor;
    set ("wetunity", 0.0f);
    processSilence (5); // the 20 ms ramp at 8x is 7,680 steps, under four blocks of 2,049

    for (int s = 0; s <= n8; ++s)
        ASSERT_EQ (Access::wetUnityAt (p, s), 0.0f) << s;
    for (int s = 0; s < n8; ++s)
        ASSERT_EQ (Access::controlRecord (p, s).unityGain, 1.0f) << s;
}

TEST_F (RenderStep, HoldoverCounterIsRefilledWhileAFreezeHoldsAndCountsDownOtherwise)
{
    auto& p = *processor;
    processSilence();

    const auto full = fullHoldover();
    ASSERT_GT (full, 4 * blockSize);

    // A freeze does not start the processed path by itself.
    set ("freeze3", 1.0f);
    Access::holdoverCounter (p) = 0;
    processSilence (2);
    EXPECT_EQ (Access::holdoverCounter (p), 0);
    EXPECT_FALSE (Access::processedPathActive (p));

    // Corner C frozen: a running counter is refilled every sub-block and never ends.
    Access::holdoverCounter (p) = 1000;
    for (int b = 0; b < 6; ++b)
    {
        processSilence();
        EXPECT_EQ (Access::holdoverCounter (p), full - blockSize) << "block " << b;
        EXPECT_TRUE (Access::processedPathActive (p)) << "block " << b;
    }

    // No freeze: n per sub-block, down to 0 and no further.
    set ("freeze3", 0.0f);
    int64_t expected = 1000;
    Access::holdoverCounter (p) = expected;
    for (int b = 0; b < 6; ++b)
    {
        processSilence();
        EXPECT_EQ (Access::processedPathActive (p), expected > 0) << "block " << b;
        expected = std::max<int64_t> (0, expected - blockSize);
        EXPECT_EQ (Access::holdoverCounter (p), expected) << "block " << b;
    }
    EXPECT_EQ (expected, 0);
}

TEST_F (RenderStep, EvolveSendExcitesTheProcessedPathAndNonFiniteRingSamplesReadAsZero)
{
    auto& p = *processor;
    processSilence();
    constexpr int ringSize = 512; // both rings: 16 channels x 512 samples
    const int mask = ringSize - 1;
    auto& sends = Access::evolveSendRing (p);
    auto& feedback = Access::feedbackRing (p);

    // One send sample for corner C's right side, inside the next sub-block's read window: the
    // excitation wakes the processed path with a full holdover, and the cell is consumed.
    Access::holdoverCounter (p) = 0;
    const int at = (Access::ringPosition (p) + 5) & mask;
    sends.setSample (2 * 2 + 1, at, 0.25f);
    processSilence();
    EXPECT_TRUE (Access::processedPathActive (p));
    EXPECT_EQ (Access::holdoverCounter (p), fullHoldover() - blockSize);
    EXPECT_EQ (sends.getSample (2 * 2 + 1, at), 0.0f);

    // Non-finite samples in both rings excite nothing, and every cell read is zeroed.
    Access::holdoverCounter (p) = 0;
    const int start = Access::ringPosition (p);
    const float poison[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity() };
    for (int ch = 0; ch < 2 * KestrimonProcessor::numCorners; ++ch)
        for (int i = 0; i < ringSize; ++i)
        {
            sends.setSample (ch, i, poison[i % 3]);
            feedback.setSample (ch, i, poison[(i + 1) % 3]);
        }
    processSilence();
    EXPECT_FALSE (Access::processedPathActive (p));
    EXPECT_EQ (Access::holdoverCounter (p), 0);
    bool cleared = true;
    for (int ch = 0; ch < 2 * KestrimonProcessor::numCorners; ++ch)
        for (int i = 0; i < blockSize; ++i)
            cleared = cleared && sends.getSample (ch, (start + i) & mask) == 0.0f
                   && feedback.getSample (ch, (start + i) & mask) == 0.0f;
    EXPECT_TRUE (cleared);
    EXPECT_EQ (Access::ringPosition (p), (start + blockSize) & mask);

    // The rest of the rings is read as 0 in the next sub-blocks; leave them clean.
    sends.clear();
    feedback.clear();
}

TEST_F (RenderStep, StretchRatioBaseFollowsSampleSyncAndIsClamped)
{
    struct Case
    {
        const char* name;
        bool sampleSync, globalSync;
        float sourceBpm, stretch, stretchB, hostBpm;
        double cornerB, cornerA; // expected ratios of corners B and A (A keeps source BPM 120)
    };
    const Case cases[] {
        { "B synced, 60 of 120 BPM", true, false, 60.0f, 1.0f, 1.0f, 120.0f, 0.5, 1.0 },
        { "B synced, host at 90", true, false, 60.0f, 1.0f, 1.0f, 90.0f, 60.0 / 90.0, 1.0 },
        { "sync off ignores the source BPM", false, false, 60.0f, 1.0f, 1.0f, 120.0f, 1.0, 1.0 },
        { "global sync reaches every corner", false, true, 60.0f, 1.0f, 1.0f, 90.0f, 60.0 / 90.0, 120.0 / 90.0 },
        { "stretches multiply", true, false, 60.0f, 2.0f, 1.5f, 120.0f, 1.5, 2.0 },
        { "clamped to 6.25", true, false, 400.0f, 2.5f, 2.5f, 120.0f, 6.25, 2.5 },
        { "clamped to 0.0625", true, false, 20.0f, 0.25f, 0.25f, 120.0f, 0.0625, 0.25 },
    };

    auto& p = *processor;
    for (const auto& c : cases)
    {
        set ("samplesync2", c.sampleSync ? 1.0f : 0.0f);
        set ("globalbpmsync", c.globalSync ? 1.0f : 0.0f);
        set ("sourcebpm2", c.sourceBpm);
        set ("stretch", c.stretch);
        set ("stretch2", c.stretchB);
        playHead.info.setBpm (c.hostBpm);
        processSilence();

        // Parameter values are quantised (0.01 BPM, 0.001 stretch): 1e-4 relative covers that.
        const auto& b = Access::stretchRatios (p, 1);
        const auto& a = Access::stretchRatios (p, 0);
        EXPECT_NEAR (b[0], c.cornerB, 1.0e-4 * c.cornerB) << c.name;
        EXPECT_NEAR (a[0], c.cornerA, 1.0e-4 * c.cornerA) << c.name;
        EXPECT_EQ (b[blockSize - 1], b[0]) << c.name; // not animated: one value for the sub-block
    }
}

TEST_F (RenderStep, OutputHighPassBlocksDcUnlessBypassed)
{
    // Fully dry, so the output is the delayed input through the output stage. The 20 Hz
    // high-pass (time constant about 8 ms) has taken a DC step down to well under 1e-3 after
    // 40 blocks (213 ms); bypassed, the wet gate takes it out and the DC passes at unity (the
    // 2x half-band filters of the dry path have a DC gain within 1e-3 of one).
    struct Case
    {
        const char* name;
        bool bypassed;
        float expected;
    };
    const Case cases[] { { "processing", false, 0.0f }, { "bypassed", true, 0.25f } };

    auto& p = *processor;
    set ("mix", 0.0f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (const auto& c : cases)
    {
        for (int b = 0; b < 40; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                std::fill_n (buffer.getWritePointer (ch), blockSize, 0.25f);
            if (c.bypassed)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; i += 51)
                EXPECT_NEAR (buffer.getSample (ch, i), c.expected, 1.0e-3f) << c.name << " " << ch << " " << i;
    }
}

TEST_F (RenderStep, EvolveListenMutesTheVectorAndForcesTheMixToWet)
{
    // With the Evolve layer silent, listening to it leaves nothing at the master mix: the vector
    // (wet) signal is muted and the mix moves to wet, so the dry input is gone too. The listen
    // ramp is 40 ms (7.5 blocks); what the master soothe banks' filters still ring out of the
    // wet of before the ramp stays below 1e-5, -94 dB under the dry's 0.5. (The output
    // high-pass after the mix rings out on its own, longer.)
    auto& p = *processor;
    set ("mix", 0.0f);
    set ("evolve", 1.0f);
    set ("evolvelisten", 1.0f);
    // The suite's processor is shared: fish left sounding by an earlier test (a spectral voice
    // still on a spectrum, a captured loop) must not reach the mix here.
    set ("evolvemix", 0.0f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int t = 0;
    for (int b = 0; b < 20; ++b)
    {
        for (int i = 0; i < blockSize; ++i, ++t)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.5f * std::sin (0.13f * (float) t));
        p.processBlock (buffer, midi);
    }
    EXPECT_GT (Access::delayedDryBuffer (p).getMagnitude (0, 0, blockSize), 0.1f); // the dry is there to mix
    EXPECT_EQ (Access::publishedWetRms (p), 0.0f);
    EXPECT_LT (Access::masterMix (p).getMagnitude (0, 0, blockSize), 1.0e-5f);
    EXPECT_LT (Access::masterMix (p).getMagnitude (1, 0, blockSize), 1.0e-5f);
    set ("evolvemix", 0.3f);
}

TEST_F (RenderStep, SpectralHoldPredicateFollowsTheCaptureAnalyser)
{
    // With the Spectral engine and the hold on, the capture analyser hears the corner taps and
    // freezes once their spectrum is steady; the predicate reports it, and releasing the hold
    // clears it at the next block.
    auto& p = *processor;
    set ("evolve", 1.0f);
    set ("evolveengine", 1.0f);
    set ("evolvespectralhold", 1.0f);
    EXPECT_FALSE (p.isSpectralHoldActive());
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (11);
    int blocks = 0;
    for (; blocks < 2000 && ! p.isSpectralHoldActive(); ++blocks) // a hang guard: it takes about 20
    {
        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.3f * (random.nextFloat() - 0.5f));
        p.processBlock (buffer, midi);
    }
    EXPECT_TRUE (p.isSpectralHoldActive()) << blocks;
    const auto& engine = p.getEvolveEngine();
    EXPECT_TRUE (engine.captureAnalyser.isHoldEngaged());
    EXPECT_EQ (engine.captureSpectrum, &engine.captureAnalyser.getHeldSet());

    set ("evolvespectralhold", 0.0f);
    p.processBlock (buffer, midi);
    EXPECT_FALSE (p.isSpectralHoldActive());
    EXPECT_EQ (engine.captureSpectrum, &engine.captureAnalyser.getLiveSet());
}

TEST_F (RenderStep, ModulatedSyncedWetOffsetIsTheDivisionInMilliseconds)
{
    // A faint LFO route makes "wetoffsetdivision" animated without moving it off its choice
    // (amount 0.001 at depth 0.5 shifts it by under 0.01 of a step), so the render step builds
    // its per-2x-sample offset table: beats of the division x 60,000 / bpm.
    struct Case
    {
        int division;
        float bpm;
        double milliseconds;
    };
    const Case cases[] { { 4, 120.0f, 500.0 }, { 4, 90.0f, 60000.0 / 90.0 }, { 0, 120.0f, 31.25 }, { 7, 120.0f, 4000.0 },
                         { 7, 10.0f, 24000.0 } }; // tempo clamped to 20 BPM

    auto& p = *processor;
    const int destination = p.getDestinationIndex ("wetoffsetdivision");
    ASSERT_GE (destination, 0);
    set ("wetoffsetsync", 1.0f);
    set ("lfo1target", (float) (destination + 1));
    set ("lfo1amount1", 0.001f);
    for (const auto& c : cases)
    {
        set ("wetoffsetdivision", (float) c.division);
        playHead.info.setBpm (c.bpm);
        processSilence();
        ASSERT_TRUE (p.isDestinationAnimated (destination));
        const auto& table = Access::wetOffsetTable (p);
        for (int j : { 0, 255, 2 * blockSize - 1 })
            EXPECT_NEAR (table[(size_t) j], c.milliseconds, 1.0e-9 * c.milliseconds) << c.division << " at " << c.bpm << " BPM, " << j;
    }
}

//==============================================================================
// The control pass, run directly on one sub-block.

TEST_F (RenderStep, ControlPassCentreGivesEqualWeights)
{
    auto& p = *processor;
    processSilence();
    settleVectorAt (0.5f, 0.5f, 0.5f, cornerWeightsOf (0));
    Access::previousWeights (p) = cornerWeightsOf (0); // a finished crossfade leaves no trace

    Access::runControlPass (p, blockSize, manualSettings(), nullptr, false);
    for (int s : { 0, 1, n8 - 1 })
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_EQ (Access::controlRecord (p, s).weights[k], 0.125f) << s << " " << k;
            EXPECT_EQ (Access::controlRecord (p, s).targetWeights[k], 0.125f) << s << " " << k;
        }
    EXPECT_FALSE (Access::controlRecord (p, n8 - 1).lingering);
}

TEST_F (RenderStep, ControlPassWithoutReleaseNeverLingersEvenDuringACrossfade)
{
    auto& p = *processor;
    processSilence();
    settleVectorAt (0.5f, 0.5f, 0.5f, cornerWeightsOf (0));
    auto& fade = Access::weightCrossfadeSmoother (p);
    fade.setCurrentAndTargetValue (0.0f);
    fade.setTargetValue (1.0f);
    const int rampSteps = fade.getRampLengthInSteps();
    ASSERT_EQ (rampSteps, (int) std::floor (8.0 * sampleRate * 0.03));

    Access::runControlPass (p, blockSize, manualSettings(), nullptr, false);
    for (int s = 0; s < n8; ++s)
    {
        const auto& r = Access::controlRecord (p, s);
        ASSERT_FALSE (r.lingering) << s;
        for (int k = 0; k < 8; ++k)
            ASSERT_NEAR (r.weights[k], r.targetWeights[k], 1.0e-6f) << s << " " << k;
    }
    // The crossfade is under way: A's target runs from 1 toward 0.125 along the ramp. The
    // smoother sums 2,048 float steps, hence the tolerance.
    const double f = (double) n8 / rampSteps;
    EXPECT_NEAR (Access::controlRecord (p, n8 - 1).targetWeights[0], 1.0 - 0.875 * f, 1.0e-4);
    EXPECT_NEAR (Access::controlRecord (p, n8 - 1).targetWeights[7], 0.125 * f, 1.0e-4);
}

TEST_F (RenderStep, ControlPassReleaseLetsTheLeftCornerDecayWhileTheNewOneFollowsAtOnce)
{
    auto& p = *processor;
    set ("release", 1.0f);
    processSilence();
    settleVectorAt (1.0f, 1.0f, 1.0f, cornerWeightsOf (0)); // the point jumps from A to H
    const double r = std::exp (-1.0 / (8.0 * sampleRate * 1.0));
    Access::releaseSmoother (p).setCurrentAndTargetValue (getReleaseCoefficient (1.0, 8.0 * sampleRate));
    ASSERT_FLOAT_EQ (Access::releaseSmoother (p).getCurrentValue(), (float) r);

    Access::runControlPass (p, blockSize, manualSettings(), nullptr, false);

    // Reference in double: A's held weight is r^(s + 1) after sample s, H's is 1; the float
    // products drift by at most about 2,048 roundings, hence 5e-4 relative.
    for (int s = 0; s < n8; ++s)
    {
        const auto& rec = Access::controlRecord (p, s);
        const double held = std::pow (r, s + 1);
        ASSERT_EQ (rec.targetWeights[0], 0.0f) << s;
        ASSERT_EQ (rec.targetWeights[7], 1.0f) << s;
        ASSERT_NEAR (rec.weights[0], held / (1.0 + held), 5.0e-4 * held) << s;
        ASSERT_NEAR (rec.weights[7], 1.0 / (1.0 + held), 5.0e-4) << s;
        ASSERT_TRUE (rec.lingering) << s;
    }
    EXPECT_EQ (Access::heldWeights (p)[7], 1.0f);
    EXPECT_NEAR (Access::heldWeights (p)[0], std::pow (r, n8), 5.0e-4);
    EXPECT_NEAR (Access::currentWeights (p)[0], std::pow (r, n8) / (1.0 + std::pow (r, n8)), 5.0e-4);
}

TEST_F (RenderStep, ControlPassWetUnityGainFollowsTheCornerSimilarity)
{
    struct Case
    {
        const char* name;
        float similarity, amount;
        bool on;
        double settled; // unity gain once the 20 ms normaliser ramp has run out
    };
    const Case cases[] {
        { "uncorrelated corners at the centre", 0.0f, 1.0f, true, std::sqrt (8.0) },
        { "identical corners", 1.0f, 1.0f, true, 1.0 },
        { "half the switch's ramp", 0.0f, 0.5f, true, 1.0 + (std::sqrt (8.0) - 1.0) * 0.5 },
        { "off", 0.0f, 1.0f, false, 1.0 },
    };

    auto& p = *processor;
    for (const auto& c : cases)
    {
        processSilence();
        settleVectorAt (0.5f, 0.5f, 0.5f, getCornerWeights (0.5f, 0.5f, 0.5f));
        auto& normaliser = Access::mixNormaliser (p);
        normaliser.setCurrentAndTargetValue (1.0f);
        if (! c.on)
        {
            // Mid-ramp away from 1: switched off, the gain must still be 1 and the ramp stay put.
            normaliser.setCurrentAndTargetValue (2.0f);
            normaliser.setTargetValue (2.5f);
        }
        const int stepsBefore = normaliser.getStepsLeft();
        Access::setWetUnityTable (p, c.amount);
        std::vector<float> similarity (64, c.similarity);

        // The 20 ms ramp is 7,680 steps at 8x: four passes of 2,048 run it out.
        for (int pass = 0; pass < 4; ++pass)
        {
            Access::runControlPass (p, blockSize, manualSettings(), similarity.data(), c.on);
            if (pass == 0 && c.on && c.similarity == 0.0f)
            {
                // Heading for the gain, not jumping to it.
                EXPECT_GT (Access::controlRecord (p, n8 - 1).unityGain, Access::controlRecord (p, 0).unityGain) << c.name;
                EXPECT_LT (Access::controlRecord (p, n8 - 1).unityGain, 2.0f) << c.name;
            }
        }
        EXPECT_NEAR (Access::controlRecord (p, n8 - 1).unityGain, c.settled, 1.0e-5) << c.name;
        if (! c.on)
        {
            EXPECT_EQ (normaliser.getCurrentValue(), 2.0f) << c.name << ": not advanced while off";
            EXPECT_EQ (normaliser.getStepsLeft(), stepsBefore) << c.name;
        }
    }
}

TEST_F (RenderStep, ControlPassMotionPhaseAdvancesInEveryModeButManualAppliesNoPath)
{
    struct Case
    {
        const char* name;
        int mode;
        bool synced;
        double increment; // path cycles per 8x sample when synced
        bool pathApplied;
    };
    const double rateHz = 3.0;
    const Case cases[] {
        { "Manual", 0, false, rateHz / (8.0 * sampleRate), false },
        { "Free LFO", 1, false, rateHz / (8.0 * sampleRate), true },
        { "Host Sync", 2, true, 1.0e-5, true },
    };

    auto& p = *processor;
    for (const auto& c : cases)
    {
        processSilence();
        settleVectorAt (0.5f, 0.5f, 0.5f, getCornerWeights (0.5f, 0.5f, 0.5f));
        Access::depthSmoother (p).setCurrentAndTargetValue (1.0f);
        auto& rate = Access::rateSmoother (p);
        rate.setCurrentAndTargetValue ((float) rateHz);
        if (c.synced)
            rate.setTargetValue (5.0f); // a ramp, to see it stepped while unused
        const int rateStepsBefore = rate.getStepsLeft();

        auto settings = manualSettings();
        settings.mode = c.mode;
        settings.motionSynced = c.synced;
        settings.motionIncrement = c.synced ? c.increment : 0.0;
        const double start = 0.1;
        Access::motionPhase (p) = start;

        float furthest = 0.0f;
        Access::runControlPass (p, blockSize, settings, nullptr, false);
        for (int s = 0; s < n8; ++s)
            for (int k = 0; k < 8; ++k)
                furthest = std::max (furthest, std::abs (Access::controlRecord (p, s).targetWeights[k] - 0.125f));

        // The rate the Manual mode reads is a float smoother value: 1e-6 of a cycle covers it.
        EXPECT_NEAR (Access::motionPhase (p), start + n8 * c.increment, 1.0e-6) << c.name;
        if (c.pathApplied)
            EXPECT_GT (furthest, 1.0e-3f) << c.name;
        else
            EXPECT_EQ (furthest, 0.0f) << c.name;
        if (c.synced)
        {
            EXPECT_EQ (rate.getStepsLeft(), rateStepsBefore - n8) << c.name << ": the rate smoother still steps";
        }
    }
}

//==============================================================================
TEST_F (RenderStep, AllocatesNothingAndTakesNoLockWithEveryRenderFeatureEngaged)
{
    auto& p = *processor;
    const std::pair<const char*, float> engaged[] { { "wetunity", 1.0f }, { "freeze3", 1.0f }, { "sequence", 1.0f },
                                                    { "mode", 1.0f }, { "samplesync2", 1.0f }, { "wetoffsetsync", 1.0f },
                                                    { "evolve", 1.0f }, { "evolvelisten", 1.0f }, { "release", 0.5f },
                                                    { "soothe", 0.5f }, { "evolveengine", 1.0f }, { "evolvespectralhold", 1.0f } };
    for (const auto& [id, value] : engaged)
        set (id, value);

    juce::AudioBuffer<float> buffer (2, blockSize), source (2, blockSize);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f));
    juce::MidiBuffer midi;
    buffer.makeCopyOf (source);
    p.processBlock (buffer, midi); // first use of every path outside the count
    Access::holdoverCounter (p) = 10000; // the processed path runs too

    int allocations = 0, deallocations = 0;
    kestrimon::test::RealtimeViolations violations;
    {
        const kestrimon::test::ScopedRealtimeChecks checks;
        kestrimon::test::ScopedAllocationCounter counter;
        for (int b = 0; b < 20; ++b)
        {
            buffer.copyFrom (0, 0, source, 0, 0, blockSize);
            buffer.copyFrom (1, 0, source, 1, 0, blockSize);
            if (b % 2 == 0)
                p.processBlock (buffer, midi);
            else
                p.processBlockBypassed (buffer, midi);
        }
        allocations = counter.allocations();
        deallocations = counter.deallocations();
        violations = checks.violations();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
    // Locks and C allocations (not visible in sanitizer builds, where the count stays 0).
    EXPECT_EQ (violations.locks, 0);
    EXPECT_EQ (violations.allocations, 0);
    EXPECT_EQ (violations.frees, 0);
    EXPECT_TRUE (Access::processedPathActive (p));
}

} // namespace render_step_test
