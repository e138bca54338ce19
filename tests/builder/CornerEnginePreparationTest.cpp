#include "builder/CornerEnginePreparation.h"

#include "builder/CornerSource.h"
#include "builder/CornerSourceLoader.h"
#include "builder/ImpulseAnalysis.h"
#include "builder/PeakReference.h"
#include "builder/PreparedIR.h"
#include "builder/RecentProducts.h"
#include "builder/TransformCache.h"
#include "builder/WetCalibration.h"
#include "engine/StretchEngine.h"
#include "support/AudioFileFixtures.h"
#include "support/TemporaryTestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
using kestrimon::test::makeDecayingImpulse;

const MachineFacts smallMachine { 8192, 4 };

CornerEngineSettings makeSettings (double processingRate, double stretch = 1.0, float decay = 3.0f)
{
    CornerEngineSettings settings;
    settings.processingRate = processingRate;
    settings.stretchRatio = stretch;
    settings.decaySeconds = decay;
    settings.machineFacts = smallMachine;
    return settings;
}

/** A record as the builder hands it over after create, without shape or reference copies. */
std::unique_ptr<PreparedIR> makeRecord (const juce::AudioBuffer<float>& impulse, double rate)
{
    auto ir = std::make_unique<PreparedIR>();
    ir->impulse.makeCopyOf (impulse);
    ir->sourceRate = rate;
    ir->duration = impulse.getNumSamples() / rate;
    return ir;
}

/** A record made the builder's way: create from a corner source, then its wet reference. */
std::unique_ptr<PreparedIR> makeRecordFromSource (const CornerSource& source, float start, float end,
                                                  double processingRate)
{
    auto ir = PreparedIR::create (source, start, end);
    const auto reference = buildWetReference (*ir, processingRate);
    ir->referenceGain = computeReferenceGain (reference.get());
    return ir;
}

CornerSource makeSource (const juce::AudioBuffer<float>& audio, double rate)
{
    CornerSource source;
    source.audio.makeCopyOf (audio);
    source.sampleRate = rate;
    source.computeOverview();
    return source;
}

/** Holds `count` heavy-job slots for the life of the object. */
struct HeldSlots
{
    explicit HeldSlots (int slots) : count (slots)
    {
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE (acquireHeavyJobSlot (1000, {}));
    }
    ~HeldSlots()
    {
        for (int i = 0; i < count; ++i)
            releaseHeavyJobSlot();
    }
    int count;
};

/** A cancel test that fires from its `fireAt`-th call on (0-based) and counts its calls. */
struct CountingCancel
{
    int fireAt = 1 << 30;
    int calls = 0;

    std::function<bool()> function()
    {
        return [this] { return calls++ >= fireAt; };
    }
};

/** Runs `engine` over stereo `input` in 256-sample blocks at a constant ratio and decay time;
    returns the largest output magnitude and the output's mean square per channel. */
struct EngineRun
{
    float peak = 0.0f;
    double meanSquare = 0.0;
};

EngineRun runEngine (StretchEngine& engine, const juce::AudioBuffer<float>& input, float ratio, float decay)
{
    const int total = input.getNumSamples();
    juce::AudioBuffer<float> block (2, StretchEngine::maxBlockSize);
    std::vector<float> ratios ((size_t) StretchEngine::maxBlockSize, ratio);
    std::vector<float> decays ((size_t) StretchEngine::maxBlockSize, decay);
    EngineRun run;
    double sum = 0.0;

    for (int start = 0; start < total; start += StretchEngine::maxBlockSize)
    {
        const int n = std::min (StretchEngine::maxBlockSize, total - start);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);

        engine.process (block, n, ratios.data(), decays.data(), false, false);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float y = block.getSample (ch, i);
                run.peak = std::max (run.peak, std::abs (y));
                sum += static_cast<double> (y) * y;
            }
    }

    run.meanSquare = sum / (2.0 * total);
    return run;
}
} // namespace

TEST (CornerEnginePreparationTest, HeavyJobLimitsFollowLengthAndMachine)
{
    struct Case
    {
        int length;
        bool large;
        int limit;
    };

    const Case cases[] = {
        { 1, false, 0 },         { 65536, false, 0 },      { 65536, true, 0 },
        { 65537, false, 4 },     { 220000, false, 4 },     { 220001, false, 2 },  { 576000, false, 2 },
        { 65537, true, 8 },      { 220000, true, 8 },      { 220001, true, 4 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (getHeavyJobLimit (c.length, c.large), c.limit) << c.length << (c.large ? " large" : " small");

    struct MachineCase
    {
        MachineFacts facts;
        bool large;
    };

    const MachineCase machines[] = {
        { { 32768, 16 }, true },  { { 65536, 64 }, true },  { { 32767, 16 }, false },
        { { 32768, 15 }, false }, { { 8192, 4 }, false },
    };

    for (const auto& m : machines)
        EXPECT_EQ (isLargeMachine (m.facts), m.large) << m.facts.physicalMemoryMB << " MB, " << m.facts.logicalCpus;
}

TEST (CornerEnginePreparationTest, StretchRatioFromTheCornerGlobalAndTempo)
{
    struct Case
    {
        float corner, global;
        bool synced;
        float sourceBpm;
        double hostTempo;
        double expected;
    };

    const Case cases[] = {
        { 2.0f, 1.5f, false, 0.0f, 120.0, 3.0 },
        { 4.0f, 4.0f, false, 0.0f, 120.0, 6.25 },          // product clamped
        { 0.1f, 0.1f, false, 0.0f, 120.0, 0.0625 },
        { 0.0f, 1.0f, false, 0.0f, 120.0, 0.0625 },        // a missing control reads 0
        { 1.0f, 1.0f, true, 90.0f, 180.0, 0.5 },
        { 2.0f, 1.0f, true, 100.0f, 50.0, 4.0 },
        { 1.0f, 1.0f, true, 100.0f, 1000.5, 100.0 / 120.0 },   // tempo out of range: 120
        { 1.0f, 1.0f, true, 100.0f, 0.5, 100.0 / 120.0 },
        { 1.0f, 1.0f, true, 100.0f, std::nan (""), 100.0 / 120.0 },
        { 6.0f, 1.0f, true, 200.0f, 60.0, 6.25 },          // clamped after the tempo
        { 0.0625f, 1.0f, true, 30.0f, 240.0, 0.0625 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (computeCornerStretchRatio (c.corner, c.global, c.synced, c.sourceBpm, c.hostTempo), c.expected)
            << c.corner << " x " << c.global << (c.synced ? " synced" : "") << " at " << c.hostTempo;
}

TEST (CornerEnginePreparationTest, JobSlotsWaitWhileTheLimitIsReached)
{
    ASSERT_EQ (getHeavyJobsInFlight(), 0);

    {
        // Four long jobs in flight on a small machine: a fifth of at most 220,000 samples waits,
        // and so does one of more than 220,000 samples while two or more are in flight.
        const HeldSlots held (4);
        for (const int length : { 220000, 220001 })
        {
            CountingCancel cancel;
            cancel.fireAt = 3;
            EXPECT_FALSE (acquireHeavyJobSlot (getHeavyJobLimit (length, false), cancel.function())) << length;
            EXPECT_EQ (cancel.calls, 4);   // three attempts, 1 ms apart, then the cancel
            EXPECT_EQ (getHeavyJobsInFlight(), 4);
        }
    }

    {
        const HeldSlots held (2);
        CountingCancel cancel;
        cancel.fireAt = 3;
        EXPECT_FALSE (acquireHeavyJobSlot (getHeavyJobLimit (220001, false), cancel.function()));
        EXPECT_TRUE (acquireHeavyJobSlot (getHeavyJobLimit (220000, false), {}));
        EXPECT_EQ (getHeavyJobsInFlight(), 3);
        releaseHeavyJobSlot();
    }

    EXPECT_EQ (getHeavyJobsInFlight(), 0);
}

TEST (CornerEnginePreparationTest, ContendedSlotsNeverExceedTheLimit)
{
    // Eight jobs from as many threads compete for three slots: at no time do more than three
    // hold one, every job gets through, and every slot comes back. Each thread's first job
    // keeps its slot until a second one is held, so the slots surely overlap however the
    // threads are scheduled (the minute is only a hang guard).
    constexpr int limit = 3;
    std::atomic<int> holding { 0 }, mostHolding { 0 }, finished { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&] {
            for (int job = 0; job < 10; ++job)
            {
                ASSERT_TRUE (acquireHeavyJobSlot (limit, {}));
                const int now = holding.fetch_add (1) + 1;
                int seen = mostHolding.load();
                while (now > seen && ! mostHolding.compare_exchange_weak (seen, now)) {}
                if (job == 0)
                    for (int waited = 0; waited < 60000 && mostHolding.load() < 2; ++waited)
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                std::this_thread::sleep_for (std::chrono::microseconds (300));
                holding.fetch_sub (1);
                releaseHeavyJobSlot();
                finished.fetch_add (1);
            }
        });

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (finished.load(), 80);
    EXPECT_LE (mostHolding.load(), limit);
    EXPECT_GE (mostHolding.load(), 2);   // they did overlap
    EXPECT_EQ (getHeavyJobsInFlight(), 0);
}

TEST (CornerEnginePreparationTest, OnlyImpulsesLongerThan65536SamplesTakeTheGate)
{
    // With every slot of a small machine taken, a job that needs one waits until cancelled and
    // leaves the raw engine only; a job that needs none completes.
    const HeldSlots held (4);

    struct Case
    {
        int length;
        bool completes;
    };

    for (const auto& c : { Case { 65536, true }, Case { 65537, false } })
    {
        SCOPED_TRACE (c.length);
        auto ir = makeRecord (makeDecayingImpulse (2, c.length, 48000.0, 0.3, 7), 48000.0);
        ir->wetCalibrationGain = -7.0f;   // a sentinel: untouched unless the analysis ran

        CountingCancel cancel;
        cancel.fireAt = c.completes ? 1 << 30 : 5;
        prepareCornerEngines (*ir, 2, makeSettings (48000.0), cancel.function());

        EXPECT_NE (ir->rawEngine, nullptr);
        EXPECT_EQ (ir->processedEngine != nullptr, c.completes);
        EXPECT_EQ (ir->wetCalibrationGain >= 1.0f, c.completes);
        if (! c.completes)
        {
            EXPECT_EQ (ir->wetCalibrationGain, -7.0f);
            EXPECT_GE (cancel.calls, 6);   // it waited in the gate until the cancel fired
        }
        EXPECT_EQ (getHeavyJobsInFlight(), 4);
    }
}

TEST (CornerEnginePreparationTest, ExactlyOneAndAHalfTakesNoCorrection)
{
    // A lone first sample: a flat spectrum at every decay, unit compensation, M = 2 at equal
    // rates and a neutral reference gain, so the peak spectrum is exactly 2 a everywhere.
    struct Case
    {
        float amplitude;
        bool corrected;
    };

    for (const auto& c : { Case { 0.75f, false }, Case { 0.76f, true } })
    {
        SCOPED_TRACE (c.amplitude);
        juce::AudioBuffer<float> impulse (2, 4800);
        impulse.clear();
        impulse.setSample (0, 0, c.amplitude);
        impulse.setSample (1, 0, c.amplitude);

        const auto analysis = analyseImpulse (impulse, 48000.0, 48000.0, computeAnalysisGains (computeDecayCompensation (impulse, 48000.0)),
                                              1.0, 0.0, {});
        ASSERT_EQ (*std::max_element (analysis.peakSpectrum.begin(), analysis.peakSpectrum.end()), 2.0f * c.amplitude);

        auto ir = makeRecord (impulse, 48000.0);
        prepareCornerEngines (*ir, 0, makeSettings (48000.0), {});

        ASSERT_NE (ir->processedEngine, nullptr);
        // A corrected impulse runs 0.16 s longer: 4,800 + 7,680 samples.
        EXPECT_EQ (ir->processedDuration, c.corrected ? 12480 / 48000.0 : 4800 / 48000.0);
        if (! c.corrected)
        {
            EXPECT_EQ (ir->wetCalibrationGain, 1.5f);
        }
        EXPECT_GE (ir->wetCalibrationGain, 2.0f * c.amplitude);
    }
}

TEST (CornerEnginePreparationTest, TailClasses)
{
    constexpr double rate = 48000.0;
    const int longLength = 240000;   // 5 s

    auto steadyNoise = [] (int length, unsigned seed) {
        juce::AudioBuffer<float> b (1, length);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (int n = 0; n < length; ++n)
            b.setSample (0, n, noise (rng));
        return b;
    };

    auto stereo = [] (const juce::AudioBuffer<float>& left, const juce::AudioBuffer<float>& right) {
        juce::AudioBuffer<float> b (2, left.getNumSamples());
        b.copyFrom (0, 0, left, 0, 0, left.getNumSamples());
        b.copyFrom (1, 0, right, 0, 0, right.getNumSamples());
        return b;
    };

    const auto decaying = makeDecayingImpulse (1, longLength, rate, 2.0, 3);
    const auto steady = steadyNoise (longLength, 4);

    juce::AudioBuffer<float> clicks (1, longLength);
    clicks.clear();
    for (int n = 0; n < longLength / 2; n += 10000)
        clicks.setSample (0, n, 1.0f - n / (float) longLength);

    juce::AudioBuffer<float> silence (2, longLength);
    silence.clear();

    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> impulse;
        double expected;
    };

    const Case cases[] = {
        { "exactly 4 s", makeDecayingImpulse (2, 192000, rate, 2.0, 5), 0.0 },
        { "4 s and one sample, decaying", makeDecayingImpulse (2, 192001, rate, 2.0, 5), 0.4 },
        { "long and decaying", stereo (decaying, decaying), 0.4 },
        { "long, steady: the last quarter keeps its energy", stereo (steady, steady), 0.1 },
        { "steady right channel only", stereo (decaying, steady), 0.1 },
        { "steady left channel only", stereo (steady, decaying), 0.1 },
        { "sparse clicks, silent tail", stereo (clicks, clicks), 0.1 },
        { "silence", silence, 0.4 },
        { "mono, decaying", decaying, 0.4 },
        { "short steady noise", steadyNoise (48000, 6), 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (classifyImpulseTail (c.impulse, rate), c.expected) << c.name;

    EXPECT_EQ (classifyImpulseTail (juce::AudioBuffer<float> (0, longLength), rate), 0.4);
}

TEST (CornerEnginePreparationTest, AnalysisGainsReadTheTableLikeTheEngine)
{
    DecayCompensationTable ramp {};
    for (int i = 0; i < decayCompensationSize; ++i)
        ramp[(size_t) i] = static_cast<float> (i);

    // On the analysis grid the position is 4 j up to single-precision rounding of the logarithm.
    const auto gains = computeAnalysisGains (ramp);
    for (int j = 0; j < analysisPointCount; ++j)
        EXPECT_NEAR (gains[(size_t) j], 4.0f * j, 1e-3f) << j;

    const auto impulse = makeDecayingImpulse (2, 24000, 48000.0, 0.4, 9);
    const StretchEngine engine (impulse, 48000.0, 48000.0, 1.0, 0, 3.0, nullptr);
    const auto engineGains = computeAnalysisGains (engine.decayCompensation());
    for (int j = 0; j < analysisPointCount; ++j)
        EXPECT_NEAR (engineGains[(size_t) j], engine.decayGainFor (static_cast<float> (analysisDecayTime (j))),
                     1e-4f * engineGains[(size_t) j]) << j;
}

TEST (CornerEnginePreparationTest, EnginesComeFromTheRightCopyWithTheImpulsesOwnTable)
{
    struct Case
    {
        const char* name;
        double sourceRate;
        double processingRate;
        float start;
        bool fromProcessingCopy;
    };

    const Case cases[] = {
        { "other rate: built from the processing-rate copy", 44100.0, 48000.0, 0.0f, true },
        { "same rate: built from the impulse", 48000.0, 48000.0, 0.0f, false },
        { "trimmed at another rate: the unshaped copy feeds the reference, no processing copy", 44100.0, 48000.0, 0.1f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = makeSource (makeDecayingImpulse (2, (int) (0.8 * c.sourceRate), c.sourceRate, 0.5, 12, 2000.0, 1.0),
                                        c.sourceRate);
        auto ir = makeRecordFromSource (source, c.start, 1.0f, c.processingRate);
        ASSERT_EQ (ir->processingRateImpulse.getNumSamples() > 0, c.fromProcessingCopy);

        juce::AudioBuffer<float> trimmed;
        trimmed.makeCopyOf (ir->impulse);
        const auto expectedTable = computeDecayCompensation (trimmed, c.sourceRate);
        const bool deferralBefore = isThreadFftDeferralEnabled();

        const int corner = 5;
        prepareCornerEngines (*ir, corner, makeSettings (c.processingRate, 2.0, 1.5f), {});

        ASSERT_NE (ir->rawEngine, nullptr);
        ASSERT_NE (ir->processedEngine, nullptr);
        EXPECT_EQ (ir->rawEngine->decayCompensation(), expectedTable);
        EXPECT_EQ (ir->processedEngine->decayCompensation(), expectedTable);
        EXPECT_EQ (ir->rawEngine->getSampleRate(), c.processingRate);
        EXPECT_EQ (ir->rawEngine->getSeedOffset(), corner * 4096);
        EXPECT_EQ (ir->processedEngine->getSeedOffset(), corner * 4096);
        EXPECT_EQ (ir->rawEngine->getLastRatio(), 2.0);
        EXPECT_GE (ir->wetCalibrationGain, 1.0f);
        EXPECT_GE (ir->processedDuration, ir->duration);

        // A complete record holds only its engines.
        EXPECT_EQ (ir->impulse.getNumSamples(), 0);
        EXPECT_EQ (ir->unshapedImpulse.getNumSamples(), 0);
        EXPECT_EQ (ir->processingRateImpulse.getNumSamples(), 0);
        EXPECT_EQ (isThreadFftDeferralEnabled(), deferralBefore);
        EXPECT_EQ (getHeavyJobsInFlight(), 0);
    }
}

TEST (CornerEnginePreparationTest, ASharedAnalysisIsTheOneAPreparationMakes)
{
    // A resonant impulse (corrected) short and long (gated), prepared three times: shared into
    // an empty table, shared again with every heavy slot taken (the analysis is found, so it
    // neither waits for a slot nor polls the cancel test as an analysis does), and unshared.
    // All three give the same bound, duration and engine output, bit for bit.
    for (const double seconds : { 2.0, 6.0 })
    {
        SCOPED_TRACE (seconds);
        constexpr double rate = 16000.0;
        const auto impulse = makeDecayingImpulse (2, (int) (seconds * rate), rate, 1.5, 17, 1000.0, 1.5);
        const auto input = makeDecayingImpulse (2, 4096, rate, 0.05, 3);
        RecentProducts::clear();

        struct Result
        {
            float bound;
            double processedDuration;
            EngineRun raw, processed;
            int polls;
        };
        auto prepare = [&] (bool share)
        {
            auto ir = makeRecord (impulse, rate);
            auto settings = makeSettings (rate);
            settings.shareAnalysis = share;
            CountingCancel cancel;
            cancel.fireAt = 5000; // a job waiting for a slot gives up after about 5 s
            prepareCornerEngines (*ir, 1, settings, cancel.function());
            EXPECT_NE (ir->processedEngine, nullptr);
            if (ir->processedEngine == nullptr)
                return Result {};
            return Result { ir->wetCalibrationGain, ir->processedDuration, runEngine (*ir->rawEngine, input, 1.0f, 3.0f),
                            runEngine (*ir->processedEngine, input, 1.0f, 3.0f), cancel.calls };
        };

        const auto made = prepare (true);
        EXPECT_GT (RecentProducts::getKeptBytes(), sizeof (float) * (std::size_t) impulse.getNumSamples());
        Result found {};
        {
            const HeldSlots held (4);
            found = prepare (true);
        }
        const auto unshared = prepare (false);

        EXPECT_LT (found.polls, made.polls);
        EXPECT_EQ (unshared.polls, made.polls);
        const Result* others[] = { &found, &unshared };
        for (const Result* r : others)
        {
            EXPECT_EQ (r->bound, made.bound);
            EXPECT_EQ (r->processedDuration, made.processedDuration);
            EXPECT_EQ (r->raw.peak, made.raw.peak);
            EXPECT_EQ (r->raw.meanSquare, made.raw.meanSquare);
            EXPECT_EQ (r->processed.peak, made.processed.peak);
            EXPECT_EQ (r->processed.meanSquare, made.processed.meanSquare);
        }
        EXPECT_GT (made.processed.meanSquare, 0.0);
        EXPECT_EQ (getHeavyJobsInFlight(), 0);
    }
    RecentProducts::clear();
}

TEST (CornerEnginePreparationTest, CancelLeavesNullEngines)
{
    // A resonant 2 s impulse (corrected, whole-length analysis) and a resonant 6 s one (gated,
    // folded analysis, long calibration). First count the polls of a full run, then cancel at
    // the first poll (untouched), the second, half way and the last (raw engine only).
    for (const double seconds : { 2.0, 6.0 })
    {
        SCOPED_TRACE (seconds);
        constexpr double rate = 16000.0;
        const auto impulse = makeDecayingImpulse (2, (int) (seconds * rate), rate, 1.5, 17, 1000.0, 1.5);

        CountingCancel counter;
        {
            auto ir = makeRecord (impulse, rate);
            prepareCornerEngines (*ir, 1, makeSettings (rate), counter.function());
            ASSERT_NE (ir->processedEngine, nullptr);
        }
        const int polls = counter.calls;
        ASSERT_GE (polls, 4);

        for (const int fireAt : { 0, 1, polls / 2, polls - 1 })
        {
            SCOPED_TRACE (fireAt);
            auto ir = makeRecord (impulse, rate);
            CountingCancel cancel;
            cancel.fireAt = fireAt;
            prepareCornerEngines (*ir, 1, makeSettings (rate), cancel.function());

            EXPECT_EQ (ir->rawEngine != nullptr, fireAt > 0);
            EXPECT_EQ (ir->processedEngine, nullptr);
            EXPECT_EQ (ir->impulse.getNumSamples(), impulse.getNumSamples());   // kept: not complete
            EXPECT_EQ (getHeavyJobsInFlight(), 0);
            EXPECT_FALSE (isThreadFftDeferralEnabled());
        }
    }
}

TEST (CornerEnginePreparationTest, AnExceptionGivesBackTheSlotAndTheDeferralFlag)
{
    // A gated impulse whose cancel test throws inside the analysis, with the slot held and the
    // deferral flag set: both must be restored on the way out.
    constexpr double rate = 16000.0;
    const auto impulse = makeDecayingImpulse (2, 96000, rate, 1.5, 19);

    for (const int throwAt : { 2, 3, 10 })
    {
        SCOPED_TRACE (throwAt);
        auto ir = makeRecord (impulse, rate);
        int calls = 0;
        bool deferralWhenThrown = false;
        int slotsWhenThrown = 0;

        EXPECT_THROW (prepareCornerEngines (*ir, 0, makeSettings (rate), [&] {
                          if (calls++ == throwAt)
                          {
                              deferralWhenThrown = isThreadFftDeferralEnabled();
                              slotsWhenThrown = getHeavyJobsInFlight();
                              throw std::runtime_error ("stop");
                          }
                          return false;
                      }),
                      std::runtime_error);

        EXPECT_TRUE (deferralWhenThrown);
        EXPECT_EQ (slotsWhenThrown, 1);
        EXPECT_FALSE (isThreadFftDeferralEnabled());
        EXPECT_EQ (getHeavyJobsInFlight(), 0);
        EXPECT_EQ (ir->processedEngine, nullptr);
    }
}

TEST (CornerEnginePreparationTest, TwelveSecondFileAt44kPreparesForA48kInstance)
{
    constexpr double fileRate = 44100.0;
    constexpr double processingRate = 48000.0;
    const int fileLength = (int) (12.0 * fileRate);

    // A room-like impulse: decaying stereo noise (2.5 s) with a weak ringing mode at 440 Hz,
    // under full scale. The mode's narrow peak is what the correction and the bound are about.
    auto audio = makeDecayingImpulse (2, fileLength, fileRate, 2.5, 2026, 440.0, 0.05);
    audio.applyGain (0.5f);

    kestrimon::test::TemporaryTestFolder folder;
    const auto file = folder.child ("room.wav");
    juce::WavAudioFormat wav;
    ASSERT_TRUE (kestrimon::test::writeAudioFile (file, wav, audio, fileRate, 24));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto loaded = CornerSourceLoader::readSourceFile (file.getFullPathName(), formats);
    ASSERT_TRUE (loaded.error.isEmpty()) << loaded.error;
    ASSERT_EQ (loaded.source.getAudio().getNumSamples(), fileLength);
    ASSERT_EQ (loaded.source.sampleRate, fileRate);

    auto ir = makeRecordFromSource (loaded.source, 0.0f, 1.0f, processingRate);
    ASSERT_GT (ir->processingRateImpulse.getNumSamples(), 0);

    CornerEngineSettings settings = makeSettings (processingRate, 1.0, 3.0f);
    settings.machineFacts.reset();   // the process-wide flag
    prepareCornerEngines (*ir, 3, settings, {});

    ASSERT_NE (ir->rawEngine, nullptr);
    ASSERT_NE (ir->processedEngine, nullptr);
    EXPECT_GE (ir->wetCalibrationGain, 1.0f);
    EXPECT_EQ (getHeavyJobsInFlight(), 0);
    // The mode's peak asked for a correction: the processed impulse is 0.16 s longer.
    EXPECT_EQ (ir->processedDuration, (fileLength + 7056) / fileRate);

    // Full-scale white noise for the whole 12 s of the impulse.
    const int noiseLength = (int) (12.0 * processingRate);
    juce::AudioBuffer<float> noise (2, noiseLength);
    std::mt19937 rng (99);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < noiseLength; ++n)
            noise.setSample (ch, n, uniform (rng));

    const double inputMeanSquare = 1.0 / 3.0;   // uniform on [-1, 1]

    // A full-scale sine on the ringing mode: the input the spectral bound is tightest for.
    juce::AudioBuffer<float> sine (2, noiseLength);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < noiseLength; ++n)
            sine.setSample (ch, n, static_cast<float> (std::sin (6.283185307179586 * 440.0 * n / processingRate)));

    for (auto* engine : { ir->rawEngine.get(), ir->processedEngine.get() })
    {
        const auto noiseRun = runEngine (*engine, noise, 1.0f, 3.0f);
        EXPECT_GT (noiseRun.peak, 0.0f);
        EXPECT_LE (noiseRun.peak, ir->wetCalibrationGain);
        // White noise passes with its power weighted by |H|^2, which the bound caps.
        EXPECT_LE (std::sqrt (noiseRun.meanSquare / inputMeanSquare), ir->wetCalibrationGain);

        // The mode rings longest at the longest decay.
        for (const float decay : { 3.0f, 12.0f })
            EXPECT_LE (runEngine (*engine, sine, 1.0f, decay).peak, ir->wetCalibrationGain) << decay;
    }
}
