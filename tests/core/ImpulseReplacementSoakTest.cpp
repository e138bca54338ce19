#include "evolve/EvolveBuffer.h"
#include "support/ProcessorAccess.h"
#include "support/RealtimeInterposer.h"
#include "support/ShortCornerImpulses.h"
#include "support/TemporaryTestFolder.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace impulse_replacement_soak_test
{

namespace
{
using Access = KestrimonProcessorTestAccess;
using namespace kestrimon::test;

constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 4096;
constexpr int numCorners = KestrimonProcessor::numCorners;

/** Installs the worker hook for the lifetime of the processor it is declared before. */
struct ScopedWorkerChecks
{
    ScopedWorkerChecks() { RealtimeWorkerThreadHook::function.store (&checkRealtimeWorkerThread); }
    ~ScopedWorkerChecks() { RealtimeWorkerThreadHook::function.store (nullptr); }
};

/** What the audio thread saw; written by it, read after the join. */
struct AudioThreadReport
{
    RealtimeViolations violations;
    std::atomic<int64_t> blocks { 0 }; // also read while playing, to wait for enough blocks
    int64_t samples = 0;
    bool allFinite = true;
    float peak = 0.0f;
};

/** The host's audio thread: blocks of awkward lengths in a seeded random order, stereo noise
    in, until told to stop. Everything it touches is allocated before its checks begin. */
void runAudioThread (KestrimonProcessor& p, const std::atomic<bool>& stop, AudioThreadReport& report)
{
    static constexpr std::array<int, 9> blockSizes { 1, 2, 31, 64, 255, 256, 257, 1000, 4096 };
    juce::AudioBuffer<float> storage (2, maxBlock);
    juce::MidiBuffer midi;
    juce::Random random (20261214);
    std::array<float*, 2> channels { storage.getWritePointer (0), storage.getWritePointer (1) };

    {
        const ScopedRealtimeChecks checks;
        while (! stop.load (std::memory_order_relaxed))
        {
            const int n = blockSizes[(size_t) random.nextInt ((int) blockSizes.size())];
            // A view over the preallocated channels: the buffer object itself allocates nothing.
            juce::AudioBuffer<float> block (channels.data(), 2, n);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    channels[(size_t) ch][i] = 0.25f * (2.0f * random.nextFloat() - 1.0f);

            p.processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float y = channels[(size_t) ch][i];
                    if (! std::isfinite (y))
                        report.allFinite = false;
                    else
                        report.peak = std::max (report.peak, std::abs (y));
                }
            report.blocks.fetch_add (1, std::memory_order_relaxed);
            report.samples += n;
        }
        report.violations = checks.violations();
    }
}

void setPlain (KestrimonProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.getParameterState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** A processor prepared at 48 kHz whose 31 workers run under the checks (when the interposer
    counts them), with the violation totals reset; on short corner impulses if asked. */
std::unique_ptr<KestrimonProcessor> processorUnderChecks (bool countChecks, bool shortImpulses = false)
{
    const int workersBefore = realtimeWorkerThreadsChecked();
    auto p = std::make_unique<KestrimonProcessor> (true);
    if (shortImpulses)
        giveCornersShortImpulses (*p);
    p->setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    p->prepareToPlay (sampleRate, maxBlock);
    if (countChecks)
    {
        EXPECT_TRUE (waitFor ([&] { return realtimeWorkerThreadsChecked() - workersBefore >= RealtimeTaskPool<32>::numWorkers; }))
            << "every worker must run under the checks, or the test proves nothing for them";
    }
    resetRealtimeViolationTotals();
    return p;
}

/** Nothing allocated, freed or locked on the audio thread, nor on the workers: the totals
    (taken after the processor is gone) hold the audio thread's calls too, so the difference is
    the workers'. */
void expectNoRealtimeViolations (const RealtimeViolations& audio, const RealtimeViolations& totals)
{
    EXPECT_EQ (audio.allocations, 0) << "allocations on the audio thread";
    EXPECT_EQ (audio.frees, 0) << "frees on the audio thread";
    EXPECT_EQ (audio.locks, 0) << "locks on the audio thread";
    EXPECT_EQ (totals.allocations - audio.allocations, 0) << "allocations on the workers";
    EXPECT_EQ (totals.frees - audio.frees, 0) << "frees on the workers";
    EXPECT_EQ (totals.locks - audio.locks, 0) << "locks on the workers";
}
} // namespace

// The builder prepares and publishes new impulses without pause (new files and trim changes on
// every corner) while a host audio thread plays; the audio thread and the task pool's workers
// run under the interposer's allocation and lock checks the whole time.
TEST (ImpulseReplacementSoak, NoAllocationOrLockOnTheAudioSideWhileImpulsesAreReplaced)
{
    // Sanitizer builds own the interposed functions: there the scenario runs for the
    // sanitizer's race checks alone, without the allocation and lock counts.
    const bool countChecks = realtimeInterposerAvailable;

    const TemporaryTestFolder folder;
    std::vector<juce::String> files;
    for (int k = 0; k < 4; ++k)
        files.push_back (writeDecayingTone (folder.child ("impulse" + juce::String (k) + ".wav"), sampleRate,
                                            1500 + 1700 * k, 0.013f * (float) (k + 1), 4.0f + (float) k)
                             .getFullPathName());

    // Every corner is given one of these short files during the soak: starting from the 3 s
    // factory noises would only make the preparation long.
    const ScopedWorkerChecks workerChecks;
    auto p = processorUnderChecks (countChecks, true);
    if (testing::Test::HasFailure())
        return;

    // Evolve on with the sequencer's step shuffle: the engine runs every sub-block. A full
    // school spreads its 32 fish rows over every worker; singularity, collapse and wash put
    // the fish voices' effects and their singularity layer on the road too.
    for (const char* id : { "evolve", "sequence", "evolvestepshuffle" })
        setPlain (*p, id, 1.0f);
    setPlain (*p, "evolvefish", 256.0f);
    for (const char* id : { "evolvesingularity", "evolvecollapse", "evolvewash" })
        setPlain (*p, id, 0.5f);

    std::atomic<bool> stop { false };
    AudioThreadReport audio;
    std::thread audioThread ([&] { runAudioThread (*p, stop, audio); });

    // Each step asks one corner for a new file and retrims another, then waits until the new
    // file is promoted (so the builder is never starved by ever-newer requests). Every fourth
    // step asks twice at once, so a published record is displaced before it is taken. The
    // soak lasts until every corner has been promoted the required number of times, however
    // fast the machine; the waits' deadlines only guard against a hang. Under a sanitizer
    // everything runs several times slower: there one promotion per corner is enough for the
    // race checks.
    const int promotionsPerCorner = countChecks ? 3 : 1;
    const int hangGuardMs = countChecks ? 120000 : 600000;
    juce::Random random (7);
    std::array<std::vector<uint64_t>, numCorners> promoted;
    std::array<int, numCorners> requests {};
    int step = 0;
    bool stalled = false;
    for (; step < numCorners * promotionsPerCorner; ++step)
    {
        const int corner = step % numCorners;
        const int other = (corner + 3) % numCorners;
        const juce::String otherSuffix (other + 1);

        if (step % 4 == 3)
            p->requestCornerSource (corner, files[(size_t) random.nextInt ((int) files.size())]);
        p->requestCornerSource (corner, files[(size_t) random.nextInt ((int) files.size())]);
        ++requests[(size_t) corner];

        const float trimStart = 0.3f * random.nextFloat();
        setPlain (*p, "start" + otherSuffix, trimStart);
        setPlain (*p, "end" + otherSuffix, trimStart + 0.2f + 0.5f * random.nextFloat());

        // Evolve requests and gene edits arrive from this thread as the editor sends them,
        // and Evolve is switched off now and then so the engine winds down and restarts.
        auto& evolve = p->getEvolveEngine();
        switch (step % 4)
        {
            case 0:  evolve.requestMutate(); break;
            case 1:  evolve.requestCapture(); break;
            case 2:  evolve.requestRandomise(); break;
            default: evolve.requestStop(); break;
        }
        evolve.setGene (step % EvolveEngine::numFish, step % EvolveEngine::numGenes, 2.0f * random.nextFloat() - 1.0f);
        setPlain (*p, "evolve", step % 8 == 7 ? 0.0f : 1.0f);
        // The Spectral engine every other pair of steps, its hold now and then: the spectral
        // batch runs on the workers, starting and stopping.
        setPlain (*p, "evolveengine", (step / 2) % 2 == 1 ? 1.0f : 0.0f);
        setPlain (*p, "evolvespectralhold", step % 3 == 0 ? 1.0f : 0.0f);

        const auto wanted = p->getCornerSource (corner).requestCounter;
        if (! waitFor ([&] { return Access::promotedRequest (*p, corner) >= wanted; }, hangGuardMs))
        {
            stalled = true; // reported below: the builder or the promotion stalled
            break;
        }
        promoted[(size_t) corner].push_back (Access::promotedRequest (*p, corner));
    }
    // The audio side must have played a fair number of blocks across the replacements.
    constexpr int64_t minimumBlocks = 100;
    waitFor ([&] { return audio.blocks.load (std::memory_order_relaxed) > minimumBlocks; }, hangGuardMs);

    stop = true;
    audioThread.join();
    const auto workerTotalsWhilePlaying = realtimeViolationTotals();

    // Printed before the assertions so that a violation's origin is in the log.
    if (audio.violations.any() || workerTotalsWhilePlaying.any())
        printRealtimeViolationSites();

    p.reset(); // workers and builder stop; the workers leave the checks as they end
    const auto totalsAfterDestruction = realtimeViolationTotals();

    if (countChecks)
        expectNoRealtimeViolations (audio.violations, totalsAfterDestruction);

    EXPECT_TRUE (audio.allFinite);
    // The output stage ends in a limiter; anything near this bound is a runaway, not a level.
    EXPECT_LT (audio.peak, 4.0f);
    EXPECT_GT (audio.blocks.load(), minimumBlocks);
    EXPECT_FALSE (stalled) << "a promotion never came, after " << step << " steps";

    for (int c = 0; c < numCorners; ++c)
    {
        // Each observed promotion is a newer request than the one before.
        EXPECT_GE ((int) promoted[(size_t) c].size(), promotionsPerCorner) << "corner " << c << " after " << step << " steps";
        for (size_t k = 1; k < promoted[(size_t) c].size(); ++k)
            EXPECT_GT (promoted[(size_t) c][k], promoted[(size_t) c][k - 1]) << "corner " << c;
        EXPECT_EQ ((int) promoted[(size_t) c].size(), requests[(size_t) c]) << "corner " << c << ": a request never promoted";
    }
    std::printf ("[ soak     ] %d steps, %lld blocks, %.1f s of audio, peak %.3f\n", step, (long long) audio.blocks.load(),
                 (double) audio.samples / sampleRate, (double) audio.peak);
}

//==============================================================================
// Each Evolve engine at one fish, 64 and a full school plays under the same checks, with the
// drift resonators, the singularity layer and, for the Spectral engine, the hold on; midway a
// file job's hand-over captures the school into a buffer and installs it back, so the buffer
// exchange runs on the audio thread under the checks too.
struct EvolveSoakCase
{
    bool spectral;
    int fish;
};

class EvolveEngineSoak : public ::testing::TestWithParam<EvolveSoakCase> {};

TEST_P (EvolveEngineSoak, NoAllocationOrLockOnTheAudioSide)
{
    const auto c = GetParam();
    const bool countChecks = realtimeInterposerAvailable;

    const ScopedWorkerChecks workerChecks;
    auto p = processorUnderChecks (countChecks);
    if (testing::Test::HasFailure())
        return;

    setPlain (*p, "evolve", 1.0f);
    setPlain (*p, "evolvefish", (float) c.fish);
    setPlain (*p, "evolveengine", c.spectral ? 1.0f : 0.0f);
    setPlain (*p, "evolvespectralhold", c.spectral ? 1.0f : 0.0f);
    for (const char* id : { "evolvedrift", "evolvesingularity", "evolvecollapse", "evolvewash" })
        setPlain (*p, id, 0.5f);

    std::atomic<bool> stop { false };
    AudioThreadReport audio;
    std::thread audioThread ([&] { runAudioThread (*p, stop, audio); });

    // Let the school capture (or the spectrum settle and freeze), then capture it and install
    // it back through the pending-buffer slot, as a file job does.
    const int hangGuardMs = countChecks ? 120000 : 600000;
    auto& engine = p->getEvolveEngine();
    const bool played = waitFor ([&] { return audio.blocks.load (std::memory_order_relaxed) > 150; }, hangGuardMs);
    auto buffer = EvolveBufferPtr (new EvolveBuffer (sampleRate, true, c.fish));
    buffer->settings[EvolveBuffer::spectralHoldSetting] = c.spectral ? 1.0f : 0.0f;
    auto handOver = [&]
    {
        buffer->status.store (EvolveBuffer::pending);
        engine.pendingBuffer.store (buffer.get(), std::memory_order_release);
        return waitFor ([&] { return buffer->status.load (std::memory_order_acquire) != EvolveBuffer::pending; }, hangGuardMs);
    };
    const bool captured = handOver();
    const int captureStatus = buffer->status.load();
    buffer->loadIntoEngine = true;
    const bool installed = handOver();
    const int installStatus = buffer->status.load();
    const int64_t blocksAtInstall = audio.blocks.load();
    waitFor ([&] { return audio.blocks.load (std::memory_order_relaxed) > blocksAtInstall + 50; }, hangGuardMs);

    stop = true;
    audioThread.join();
    if (audio.violations.any() || realtimeViolationTotals().any())
        printRealtimeViolationSites();
    p.reset();
    const auto totals = realtimeViolationTotals();

    if (countChecks)
        expectNoRealtimeViolations (audio.violations, totals);
    EXPECT_TRUE (played);
    EXPECT_TRUE (captured && installed) << "the hand-over never came back";
    EXPECT_EQ (captureStatus, EvolveBuffer::complete);
    EXPECT_EQ (installStatus, EvolveBuffer::complete);
    EXPECT_TRUE (audio.allFinite);
    EXPECT_LT (audio.peak, 4.0f);
}

INSTANTIATE_TEST_SUITE_P (Soak, EvolveEngineSoak, ::testing::Values (
    EvolveSoakCase { false, 1 }, EvolveSoakCase { false, 64 }, EvolveSoakCase { false, 256 },
    EvolveSoakCase { true, 1 }, EvolveSoakCase { true, 64 }, EvolveSoakCase { true, 256 }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.spectral ? "Spectral" : "Grain") + std::to_string (paramInfo.param.fish); });

} // namespace impulse_replacement_soak_test
