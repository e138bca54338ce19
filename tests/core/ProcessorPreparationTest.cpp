#include "builder/WetCalibration.h"
#include "core/CornerBlend.h"
#include "engine/StretchEngine.h"
#include "evolve/EvolveEngine.h"
#include "support/ProcessorAccess.h"
#include "support/ResidentPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace processor_preparation_test
{

namespace
{
using Access = KestrimonProcessorTestAccess;
using kestrimon::test::canPopulatePages;
using kestrimon::test::residentFraction;
using OS = juce::dsp::Oversampling<float>;

void setPlain (KestrimonProcessor& p, const char* id, float plain)
{
    auto* param = p.getParameterState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** The latencies of oversamplers configured independently of the processor, the way the
    product configures its 8x and 2x ones. */
struct ReferenceLatencies
{
    float li = 0.0f, lm = 0.0f, lw = 0.0f;
    int m1 = 0, m2 = 0;
};

ReferenceLatencies referenceLatencies (double rate, int blockSize)
{
    auto eightTimes = [blockSize]
    {
        OS os (2);
        os.setUsingIntegerLatency (true);
        os.addOversamplingStage (OS::filterHalfBandPolyphaseIIR, 0.04f, -110.0f, 0.04f, -110.0f);
        os.addOversamplingStage (OS::filterHalfBandPolyphaseIIR, 0.1f, -110.0f, 0.1f, -110.0f);
        os.addOversamplingStage (OS::filterHalfBandPolyphaseIIR, 0.1f, -110.0f, 0.1f, -110.0f);
        os.reset();
        os.initProcessing ((size_t) blockSize);
        return os.getLatencyInSamples();
    };
    OS twice (2);
    twice.setUsingIntegerLatency (true);
    twice.addOversamplingStage (OS::filterHalfBandFIREquiripple, 0.04f, -110.0f, 0.04f, -110.0f);
    twice.reset();
    twice.initProcessing ((size_t) blockSize);

    MelBandDynamics mel;
    mel.prepare (rate);

    ReferenceLatencies r;
    r.li = eightTimes();
    r.lm = eightTimes();
    r.lw = twice.getLatencyInSamples();
    r.m1 = mel.getLookahead();
    r.m2 = mel.getLimiterHold();
    return r;
}
} // namespace

TEST (ProcessorPreparation, SubBlockLimitIsTheHostBlockClampedToOneTo256)
{
    KestrimonProcessor p (false);
    struct Case { int hostBlock; int expected; };
    for (const auto c : { Case { 0, 1 }, Case { -5, 1 }, Case { 64, 64 }, Case { 1000, 256 } })
    {
        p.prepareToPlay (48000.0, c.hostBlock);
        EXPECT_EQ (Access::subBlockLimit (p), c.expected) << "host block " << c.hostBlock;
        EXPECT_EQ (Access::rawOutputSamples (p, 7), c.expected);
        EXPECT_EQ (Access::cornerMixSamples (p), 8 * c.expected);
    }
}

TEST (ProcessorPreparation, ReportedLatencyMatchesTheOversamplersAndTheMelBandStage)
{
    KestrimonProcessor p (false);
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto r = referenceLatencies (rate, 512);
        const int b = (int) std::roundf (r.lm + r.li + r.lw) + StretchEngine::latencySamples;
        const int expected = b + r.m1 + r.m2;

        p.prepareToPlay (rate, 512);
        EXPECT_EQ (p.getLatencySamples(), expected) << rate;
        EXPECT_EQ (Access::dryDelay (p), (float) b - r.lw) << rate;
        EXPECT_EQ (Access::stepRingDelay (p), (int) std::roundf (r.lw + r.lm)) << rate;

        if (rate == 48000.0)
        {
            // A second preparation with the same arguments reports the same.
            p.prepareToPlay (rate, 512);
            EXPECT_EQ (p.getLatencySamples(), expected);

            // The mel-band stage's two values at 48 kHz, as its own contract states them.
            EXPECT_EQ (r.m1, 192);
            EXPECT_EQ (r.m2, 96);

            // The figure the user documentation gives: 1,257 samples (26 ms) at 48 kHz.
            EXPECT_EQ (expected, 1257);
        }
    }
}

TEST (ProcessorPreparation, DestinationDelaysFollowTheirIdRules)
{
    KestrimonProcessor p (false);
    p.prepareToPlay (48000.0, 256);
    const auto r = referenceLatencies (48000.0, 256);
    const double e = StretchEngine::latencySamples;
    const double other = r.li + e + 0.5 * r.lm;

    struct Case { const char* id; double delay; };
    const Case cases[] = {
        { "harmonics", 0.5 * r.li },       // whole-ID match only...
        { "harmonics1", other },           // ...so a corner's harmonics falls through
        { "decay", r.li },
        { "stretch", r.li },
        { "stretch1", r.li },              // prefix rule
        { "mix", r.lm + r.li + e + 0.5 * r.lw },
        { "wetoffset", r.lm + r.li + e + 0.5 * r.lw },
        { "wetoffsetdivision", r.lm + r.li + e + 0.5 * r.lw },
        { "lfo1rate", 0.0 },
        { "x", other },
        { "volume3", other },
    };
    const auto& list = Access::destinationList (p);
    for (const auto& c : cases)
    {
        const int index = p.getDestinationIndex (c.id);
        ASSERT_GE (index, 0) << c.id;
        EXPECT_DOUBLE_EQ (list[(size_t) index].modulationDelay, 8.0 * c.delay) << c.id;
    }
}

TEST (ProcessorPreparation, EveryCornerHasBothEnginesAndItsPublishedGains)
{
    KestrimonProcessor p (false);
    p.prepareToPlay (48000.0, 128);
    ASSERT_TRUE (Access::isPrepared (p));
    EXPECT_TRUE (Access::builderRunning (p));

    const auto& references = Access::wetReferences (p);
    for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
    {
        EXPECT_NE (Access::rawEngine (p, c), nullptr) << c;
        EXPECT_NE (Access::processedEngine (p, c), nullptr) << c;
        ASSERT_NE (references[(size_t) c], nullptr) << c;
        EXPECT_EQ (Access::referenceGain (p, c), computeReferenceGain (references[(size_t) c].get())) << c;
        const auto row = computeCornerSimilarityRow (references, c);
        for (int k = 0; k < KestrimonProcessor::numCorners; ++k)
            EXPECT_EQ (Access::similarity (p, c, k), row[(size_t) k]) << c << ", " << k;
    }
}

namespace
{
    /** Turns a switch on and waits (a generous hang guard only) until `resident` says 1. */
    template <typename Fraction>
    double switchOnAndWait (KestrimonProcessor& p, const char* id, Fraction resident)
    {
        auto* parameter = p.getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (1.0f));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (2);
        while (resident() < 1.0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return resident();
    }

    double residentFraction (const ZeroPageBlock& block) { return residentFraction (block.data(), block.size()); }

    /** Waits (a generous hang guard only) until the builder has made the block fully resident. */
    double waitUntilResident (const ZeroPageBlock& block)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (2);
        while (residentFraction (block) < 1.0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return residentFraction (block);
    }
}

TEST (ProcessorPreparation, EvolveSwitchedOnLaterHasTheBuilderMakeTheCaptureLoopsResident)
{
    // The capture loops and the wash's rings are fresh zero pages: an instance that never
    // runs Evolve keeps none of them resident, and once Evolve is on the builder faults in
    // those of the school's fish, not the audio workers; a larger school has the builder
    // fault in the fish it adds. The singularity loops follow the singularity setting.
    if (! canPopulatePages())
        GTEST_SKIP() << "this kernel cannot populate pages ahead of their first write";

    KestrimonProcessor p (false);
    ASSERT_LE (p.getRawParameter ("evolve"), 0.5f);
    const int school = (int) p.getRawParameter ("evolvefish");
    ASSERT_LT (school, EvolveEngine::numFish);
    p.prepareToPlay (48000.0, 256);
    const auto& engine = p.getEvolveEngine();
    const auto& schoolsLast = engine.getVoice (school - 1);
    const auto& firstBeyond = engine.getVoice (school);
    const auto& lastVoice = engine.getVoice (EvolveEngine::numFish - 1);
    EXPECT_LT (residentFraction (schoolsLast.loopMemory), 0.01);
    EXPECT_LT (residentFraction (schoolsLast.wash.getMemory()), 0.01);

    setPlain (p, "evolve", 1.0f);
    EXPECT_EQ (waitUntilResident (schoolsLast.loopMemory), 1.0);
    EXPECT_EQ (waitUntilResident (schoolsLast.wash.getMemory()), 1.0);
    EXPECT_EQ (residentFraction (engine.getVoice (0).loopMemory), 1.0);
    EXPECT_LT (residentFraction (schoolsLast.spectralVoices[1].getMemory()), 0.01); // Grain engine
    EXPECT_LT (residentFraction (firstBeyond.loopMemory), 0.01);
    EXPECT_LT (residentFraction (lastVoice.loopMemory), 0.01);
    EXPECT_LT (residentFraction (schoolsLast.singularityMemory), 0.01); // singularity at 0

    setPlain (p, "evolvesingularity", 0.5f);
    EXPECT_EQ (waitUntilResident (schoolsLast.singularityMemory), 1.0);
    EXPECT_EQ (residentFraction (engine.getVoice (0).singularityMemory), 1.0);
    EXPECT_LT (residentFraction (firstBeyond.singularityMemory), 0.01);

    setPlain (p, "evolvefish", (float) EvolveEngine::numFish);
    EXPECT_EQ (waitUntilResident (lastVoice.loopMemory), 1.0);
    EXPECT_EQ (waitUntilResident (lastVoice.wash.getMemory()), 1.0);
    EXPECT_EQ (residentFraction (firstBeyond.loopMemory), 1.0);
}

TEST (ProcessorPreparation, SequencerSwitchedOnLaterHasTheBuilderMakeTheStepCapturesResident)
{
    // The same for the step actions' captures, which only a running sequencer records into.
    if (! canPopulatePages())
        GTEST_SKIP() << "this kernel cannot populate pages ahead of their first write";

    KestrimonProcessor p (false);
    ASSERT_LE (p.getRawParameter ("sequence"), 0.5f);
    p.prepareToPlay (48000.0, 256);
    const auto& actions = Access::stepActions (p);
    auto captures = [&actions]
    {
        const auto& capture = actions.getPreviousCapture();
        return std::min (residentFraction (capture.getReadPointer (0), sizeof (float) * (size_t) capture.getNumSamples()),
                         residentFraction (capture.getReadPointer (1), sizeof (float) * (size_t) capture.getNumSamples()));
    };
    EXPECT_LT (captures(), 0.01);
    EXPECT_EQ (switchOnAndWait (p, "sequence", captures), 1.0);
}

// The spectral voices' rings and spectra are fresh zero pages too: with Evolve on and the
// Grain engine none of them is resident; the Spectral engine has those of the school's fish
// faulted in, by the preparing thread when it is selected at preparation, else by the builder
// once selected. The capture loops, which only the Grain engine writes, stay out under the
// Spectral engine until Grain is selected.
struct SpectralResidencyCase
{
    const char* name;
    bool spectralAtPreparation;
};

class SpectralVoiceResidency : public ::testing::TestWithParam<SpectralResidencyCase> {};

TEST_P (SpectralVoiceResidency, TheSpectralEngineMakesTheVoicesResidentBeforeTheWorkersRunThem)
{
    if (! canPopulatePages())
        GTEST_SKIP() << "this kernel cannot populate pages ahead of their first write";
    const auto c = GetParam();

    KestrimonProcessor p (false);
    setPlain (p, "evolve", 1.0f);
    setPlain (p, "evolveengine", c.spectralAtPreparation ? 1.0f : 0.0f);
    p.prepareToPlay (48000.0, 256);
    const int school = (int) p.getRawParameter ("evolvefish");
    const auto& voice = p.getEvolveEngine().getVoice (school - 1);
    const auto& first = p.getEvolveEngine().getVoice (0).spectralVoices[0].getMemory();
    const auto& last = voice.spectralVoices[1].getMemory();
    const auto& beyond = p.getEvolveEngine().getVoice (school).spectralVoices[0].getMemory();
    EXPECT_EQ (residentFraction (voice.wash.getMemory()), 1.0);
    EXPECT_LT (residentFraction (p.getEvolveEngine().getVoice (school).wash.getMemory()), 0.01); // not in the school
    if (c.spectralAtPreparation)
    {
        EXPECT_EQ (residentFraction (first), 1.0);
        EXPECT_EQ (residentFraction (last), 1.0);
        EXPECT_LT (residentFraction (beyond), 0.01);
        // Only the Grain engine captures: its loops come in once it is selected.
        EXPECT_LT (residentFraction (voice.loopMemory), 0.01);
        setPlain (p, "evolveengine", 0.0f);
        EXPECT_EQ (waitUntilResident (voice.loopMemory), 1.0);
        return;
    }
    EXPECT_EQ (residentFraction (voice.loopMemory), 1.0);
    EXPECT_LT (residentFraction (first), 0.01);
    EXPECT_LT (residentFraction (last), 0.01);

    setPlain (p, "evolveengine", 1.0f);
    EXPECT_EQ (waitUntilResident (last), 1.0);
    EXPECT_EQ (residentFraction (first), 1.0);
}

INSTANTIATE_TEST_SUITE_P (ProcessorPreparation, SpectralVoiceResidency, ::testing::Values (
    SpectralResidencyCase { "SelectedLater", false }, SpectralResidencyCase { "SelectedAtPreparation", true }),
    [] (const auto& test) { return std::string (test.param.name); });

TEST (ProcessorPreparation, ReleaseKeepsTheBuilderAndTheEngines)
{
    KestrimonProcessor p (false);
    p.prepareToPlay (48000.0, 256);
    const int latency = p.getLatencySamples();
    Access::cornerSaturator (p, 4, 1).processSample (0.5f, 1.0f);
    ASSERT_TRUE (Access::cornerSaturator (p, 4, 1).isPrimed());
    p.releaseResources();
    EXPECT_TRUE (Access::builderRunning (p));
    EXPECT_TRUE (Access::isPrepared (p));
    EXPECT_EQ (p.getLatencySamples(), latency);
    for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
        EXPECT_NE (Access::rawEngine (p, c), nullptr) << c;

    // A new preparation clears the saturators' histories.
    p.prepareToPlay (48000.0, 256);
    EXPECT_FALSE (Access::cornerSaturator (p, 4, 1).isPrimed());
}

TEST (ProcessorPreparation, DestroyingAnInstanceWhileItsBuilderWorksIsClean)
{
    // Trim moves wake the builder, which starts preparing new impulses with the processor's
    // engines; the destructor must stop it mid-build and free whatever is in flight or
    // published. Run under AddressSanitizer as well.
    for (int delayMs : { 0, 20, 150 })
    {
        auto p = std::make_unique<KestrimonProcessor> (true);
        p->prepareToPlay (48000.0, 256);
        for (int c = 1; c <= KestrimonProcessor::numCorners; ++c)
            setPlain (*p, ("start" + juce::String (c)).toRawUTF8(), 0.1f);
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        p.reset();
    }
}

TEST (ProcessorPreparation, VectorWeightsArePublishedFromThePosition)
{
    KestrimonProcessor p (false);
    struct Case { float x, y, z; int loudest; };
    // Corner index bits: x is bit 0, y bit 1, z bit 2.
    for (const auto c : { Case { 1.0f, 0.0f, 0.0f, 1 }, Case { 0.0f, 1.0f, 1.0f, 6 } })
    {
        setPlain (p, "x", c.x);
        setPlain (p, "y", c.y);
        setPlain (p, "z", c.z);
        p.prepareToPlay (48000.0, 256);
        float expected[KestrimonProcessor::numCorners];
        getCornerWeights (c.x, c.y, c.z, expected);
        for (int i = 0; i < KestrimonProcessor::numCorners; ++i)
            EXPECT_EQ (p.publishedCornerWeights[(size_t) i].load(), expected[i]) << i;
        EXPECT_EQ (p.publishedCornerWeights[(size_t) c.loudest].load(), 1.0f);
    }
}

// The processed path runs only while Evolve excites it: an instance with Evolve off keeps its
// engines' running state and its tail freezes' rings in fresh zero pages; Evolve on has them
// made resident by the preparing thread (on at preparation) or by the builder (switched on
// later), never by the workers. The raw path is resident from the start. A second preparation
// with the same impulses remakes the engines instead of building them: the same rule holds.
struct ProcessedEngineResidencyCase
{
    const char* name;
    bool evolveAtPreparation;
    int preparations;
};

class ProcessedEngineResidency : public ::testing::TestWithParam<ProcessedEngineResidencyCase> {};

TEST_P (ProcessedEngineResidency, FollowsEvolve)
{
    if (! canPopulatePages())
        GTEST_SKIP() << "this kernel cannot populate pages ahead of their first write";

    const auto& c = GetParam();
    KestrimonProcessor p (false);
    auto* evolve = p.getParameterState().getParameter ("evolve");
    evolve->setValueNotifyingHost (evolve->convertTo0to1 (c.evolveAtPreparation ? 1.0f : 0.0f));
    for (int i = 0; i < c.preparations; ++i)
    {
        p.prepareToPlay (48000.0, 256);
        if (i + 1 < c.preparations)
            p.releaseResources();
    }

    auto leastProcessed = [&p]
    {
        double least = 1.0;
        for (int corner = 0; corner < KestrimonProcessor::numCorners; ++corner)
            least = std::min ({ least, Access::processedEngine (p, corner)->residentFraction(),
                                Access::processedTailFreeze (p, corner).residentFraction() });
        return least;
    };
    for (int corner = 0; corner < KestrimonProcessor::numCorners; ++corner)
    {
        ASSERT_NE (Access::processedEngine (p, corner), nullptr) << corner;
        EXPECT_EQ (Access::rawEngine (p, corner)->residentFraction(), 1.0) << corner;
        EXPECT_EQ (Access::rawTailFreeze (p, corner).residentFraction(), 1.0) << corner;
    }

    if (c.evolveAtPreparation)
    {
        EXPECT_EQ (leastProcessed(), 1.0);
        return;
    }
    for (int corner = 0; corner < KestrimonProcessor::numCorners; ++corner)
    {
        EXPECT_LT (Access::processedEngine (p, corner)->residentFraction(), 0.01) << corner;
        EXPECT_LT (Access::processedTailFreeze (p, corner).residentFraction(), 0.01) << corner;
    }
    EXPECT_EQ (switchOnAndWait (p, "evolve", leastProcessed), 1.0);
}

INSTANTIATE_TEST_SUITE_P (ProcessorPreparation, ProcessedEngineResidency,
                          ::testing::Values (ProcessedEngineResidencyCase { "EvolveOffThenOn", false, 1 },
                                             ProcessedEngineResidencyCase { "EvolveOnAtPreparation", true, 1 },
                                             ProcessedEngineResidencyCase { "PreparedAgainEvolveOffThenOn", false, 2 },
                                             ProcessedEngineResidencyCase { "PreparedAgainEvolveOn", true, 2 }),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

} // namespace processor_preparation_test
