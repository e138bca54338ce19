#include "builder/CornerInputKey.h"
#include "builder/PreparedIR.h"
#include "builder/WetCalibration.h"
#include "engine/StretchEngine.h"
#include "core/KestrimonProcessor.h"
#include "platform/WaitOnAddress.h"
#include "platform/MachineFacts.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <xmmintrin.h>
#include <pmmintrin.h>

namespace
{
/** Flushes denormals to zero on this thread until the scope ends (FTZ and DAZ). */
struct ScopedFlushDenormals
{
    ScopedFlushDenormals() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); }
    ~ScopedFlushDenormals() { _mm_setcsr (saved); }
    unsigned int saved;
};

bool differs (float a, float b) noexcept
{
    return ! (a == b); // a NaN on either side counts as a change
}
} // namespace

/** One pass of the builder loop: what it snapshotted and what it built. */
struct KestrimonProcessor::BuildPass
{
    std::array<CornerSource, numCorners> sources;
    std::array<uint64_t, numCorners> generations {};
    std::array<float, numCorners> starts {}, ends {};
    WetCalibration::References references;
    std::array<int, numCorners> changed {};
    int changedCount = 0;
    std::array<ContentDigest, numCorners> keys {};   // cornerInputKey of each changed corner
    std::array<std::unique_ptr<PreparedIR>, numCorners> results;
    float similarity[numCorners][numCorners] {};
    std::atomic<int> nextIndex { 0 };
    std::function<void (int)> preparationFault; // tests only; empty otherwise
};

bool KestrimonProcessor::hasCornerMovedOn (const BuildPass& pass, size_t i) const
{
    return corners[i].requestCounter != pass.generations[i] || differs (loadCell (startValues[i]), pass.starts[i])
        || differs (loadCell (endValues[i]), pass.ends[i]);
}

bool KestrimonProcessor::isSnapshotStale (const BuildPass& pass) const
{
    if (threadShouldExit() || randomiseMask.load() != 0)
        return true;
    const juce::ScopedLock sl (cornersLock);
    for (size_t i = 0; i < (size_t) numCorners; ++i)
        if (hasCornerMovedOn (pass, i))
            return true;
    return false;
}

void KestrimonProcessor::loadPendingCornerSources (NamedThreadPool& pool, int workers)
{
    std::atomic<int> nextCorner { 0 };
    const int jobs = std::max (0, std::min (workers, 4) - 1);
    for (int j = 0; j < jobs; ++j)
        pool.addJob ([this, &nextCorner] { sourceLoader.loadCornerSources (nextCorner); });
    sourceLoader.loadCornerSources (nextCorner);
    // Every corner has been handed out by now: unstarted jobs would find nothing.
    pool.removeAllJobs();
}

bool KestrimonProcessor::takeBuildSnapshot (BuildPass& pass)
{
    // A state read halfway through has given the corners their new audio but not yet their
    // trims: its end wakes the builder again.
    if (stateReadsInProgress.load (std::memory_order_acquire) > 0)
        return false;

    const juce::ScopedLock sl (cornersLock);
    pass.references = wetReferences;
    pass.preparationFault = preparationFaultForTests;
    for (int i = 0; i < numCorners; ++i)
    {
        const auto& corner = corners[(size_t) i];
        pass.generations[(size_t) i] = corner.requestCounter;
        pass.starts[(size_t) i] = loadCell (startValues[(size_t) i]);
        pass.ends[(size_t) i] = loadCell (endValues[(size_t) i]);

        // A corner that is loading, or whose last load or preparation failed, keeps playing.
        if (corner.pendingPath.isNotEmpty() || corner.statusText.isNotEmpty())
            continue;

        if (pass.generations[(size_t) i] != builtGenerations[(size_t) i] || differs (pass.starts[(size_t) i], builtStarts[(size_t) i])
            || differs (pass.ends[(size_t) i], builtEnds[(size_t) i]))
        {
            copyCornerSource (i, pass.sources[(size_t) i]); // moves the corner's own audio into its shared form
            pass.sources[(size_t) i] = corner;              // so this copy shares it
            pass.changed[(size_t) pass.changedCount++] = i;
        }
    }
    return pass.changedCount > 0;
}

void KestrimonProcessor::skipUnchangedCorners (BuildPass& pass)
{
    // Keys outside the lock: the pass's copies share the corners' audio, which nobody changes
    // in place. Before the first preparation a build makes no engines: rate 0 keeps such a
    // build from ever standing for a prepared one.
    const double processingRate = isPrepared.load() ? currentSampleRate.load() : 0.0;
    std::array<bool, numCorners> same {};
    for (int k = 0; k < pass.changedCount; ++k)
    {
        const auto i = (size_t) pass.changed[(size_t) k];
        pass.keys[i] = cornerInputKey (builderAudioDigests.digestOf ((int) i, pass.sources[i]), pass.sources[i],
                                       pass.starts[i], pass.ends[i], processingRate);
    }
    {
        const juce::ScopedLock sl (cornersLock);
        for (int k = 0; k < pass.changedCount; ++k)
        {
            const auto i = (size_t) pass.changed[(size_t) k];
            same[i] = builtKeys[i].has_value() && *builtKeys[i] == pass.keys[i];
        }
    }
    if (std::none_of (same.begin(), same.end(), [] (bool b) { return b; }))
        return;

    // The record these inputs were built into is installed or waits in the incoming slot; it
    // now answers for the new request. The audio thread reads a waiting record's generation
    // and writes the promoted requests only while it holds the hand-over flag.
    while (publishFlag.exchange (1, std::memory_order_acquire) == 1)
        std::this_thread::yield();
    {
        const juce::ScopedLock sl (cornersLock);
        for (size_t i = 0; i < (size_t) numCorners; ++i)
        {
            // A corner that moved on since the snapshot is looked at again by the next pass.
            if (! same[i] || hasCornerMovedOn (pass, i))
                continue;
            const auto previous = builtGenerations[i];
            builtGenerations[i] = pass.generations[i];
            builtStarts[i] = pass.starts[i];
            builtEnds[i] = pass.ends[i];
            if (auto* waiting = incomingIRs[i].load (std::memory_order_acquire))
                waiting->generation = pass.generations[i];
            else if (promotedRequests[i].load (std::memory_order_relaxed) == previous)
                promotedRequests[i].store (pass.generations[i], std::memory_order_relaxed);
        }
    }
    publishFlag.store (0, std::memory_order_release);

    int kept = 0;
    for (int k = 0; k < pass.changedCount; ++k)
        if (const int i = pass.changed[(size_t) k]; ! same[(size_t) i])
            pass.changed[(size_t) kept++] = i;
        else
            pass.sources[(size_t) i] = {};
    pass.changedCount = kept;
}

void KestrimonProcessor::runPreparationJobs (BuildPass& pass)
{
    const ScopedFlushDenormals ftz;
    auto cancel = [this, &pass] { return isSnapshotStale (pass); };

    for (;;)
    {
        const int k = pass.nextIndex.fetch_add (1);
        if (k >= pass.changedCount || threadShouldExit() || randomiseMask.load() != 0 || isSnapshotStale (pass))
            return;

        const int i = pass.changed[(size_t) k];
        const auto oldReference = pass.references[(size_t) i];
        try
        {
            auto ir = PreparedIR::create (pass.sources[(size_t) i], pass.starts[(size_t) i], pass.ends[(size_t) i]);
            ir->generation = pass.generations[(size_t) i];
            pass.results[(size_t) i] = std::move (ir);

            if (! isPrepared.load())
                continue; // before preparation records carry no engines and no reference

            auto& record = *pass.results[(size_t) i];
            pass.references[(size_t) i] = buildWetReference (record, currentSampleRate.load(), cancel);
            record.referenceGain = computeReferenceGain (pass.references[(size_t) i].get());
            if (pass.preparationFault)
                pass.preparationFault (i);
            prepareCornerEngines (record, i, cancel);
        }
        catch (const std::exception& e)
        {
            pass.results[(size_t) i].reset();
            pass.references[(size_t) i] = oldReference;
            const juce::ScopedLock sl (cornersLock);
            if (corners[(size_t) i].requestCounter == pass.generations[(size_t) i])
                corners[(size_t) i].statusText = "Could not prepare impulse: " + juce::String (e.what());
        }
    }
}

void KestrimonProcessor::computeSimilarity (BuildPass& pass, NamedThreadPool& pool, int workers)
{
    for (int i = 0; i < numCorners; ++i)
        for (int j = 0; j < numCorners; ++j)
            pass.similarity[i][j] = i == j ? 1.0f : 0.0f;

    static constexpr int numPairs = 28;
    std::array<std::pair<int, int>, numPairs> pairs {};
    for (int i = 0, n = 0; i < numCorners; ++i)
        for (int j = i + 1; j < numCorners; ++j)
            pairs[(size_t) n++] = { i, j };

    std::atomic<int> nextPair { 0 };
    auto worker = [&pass, &pairs, &nextPair]
    {
        for (int k; (k = nextPair.fetch_add (1)) < numPairs;)
        {
            // One product sum per pair: the matrix is symmetric bit for bit.
            const auto [i, j] = pairs[(size_t) k];
            pass.similarity[i][j] = pass.similarity[j][i] = computeCornerSimilarity (pass.references, i, j);
        }
    };
    for (int j = 0; j < workers - 1; ++j)
        pool.addJob (worker);
    worker();
    pool.removeAllJobs();

    for (int i = 0; i < numCorners; ++i)
        if (auto& record = pass.results[(size_t) i])
            for (int j = 0; j < numCorners; ++j)
                record->similarity[(size_t) j] = pass.similarity[i][j];
}

void KestrimonProcessor::publishPreparedIRs (BuildPass& pass)
{
    retirePreparedIRs();

    // The audio thread tries this flag once per sub-block and skips when busy; we wait.
    while (publishFlag.exchange (1, std::memory_order_acquire) == 1)
        std::this_thread::yield();

    std::vector<std::unique_ptr<PreparedIR>> displaced;
    {
        const juce::ScopedLock sl (cornersLock);
        if (! isSnapshotStale (pass))
        {
            const bool prepared = isPrepared.load();
            for (int i = 0; i < numCorners; ++i)
            {
                auto& record = pass.results[(size_t) i];
                if (record == nullptr || (prepared && (record->rawEngine == nullptr || record->processedEngine == nullptr)))
                    continue;
                wetReferences[(size_t) i] = pass.references[(size_t) i];
                referenceDigests[(size_t) i] = {};
                builtGenerations[(size_t) i] = pass.generations[(size_t) i];
                builtStarts[(size_t) i] = pass.starts[(size_t) i];
                builtEnds[(size_t) i] = pass.ends[(size_t) i];
                builtKeys[(size_t) i] = pass.keys[(size_t) i];
                if (auto* old = incomingIRs[(size_t) i].exchange (record.release(), std::memory_order_acq_rel))
                    displaced.emplace_back (old); // published earlier and never taken
            }
        }
    }
    publishFlag.store (0, std::memory_order_release);
    displaced.clear(); // freed here, on the builder thread
}

void KestrimonProcessor::retirePreparedIRs()
{
    if (crossfadeMask.load (std::memory_order_acquire) != 0)
        return; // the audio thread may still be moving records between its slots

    for (auto& slot : retiredIRs)
        if (auto* record = slot.exchange (nullptr, std::memory_order_acq_rel))
        {
            // The job holds the last reference; the record (engines and buffers) is freed when
            // the finished job is destroyed on the pool's thread.
            // Moved, not copied, into the job: a copy left here could outlive the job and free
            // the record on this thread.
            std::shared_ptr<PreparedIR> owned (record);
            retiredIRPool.addJob ([owned = std::move (owned)] {});
        }
}

void KestrimonProcessor::wakeBuilderThread() noexcept
{
    builderWakeWord.fetch_add (1, std::memory_order_release);
    wakeAllOnAddress (&builderWakeWord);
}

void KestrimonProcessor::run()
{
    const ScopedFlushDenormals ftz;
    const int workers = getBuilderWorkerCount (getMachineFacts());
    NamedThreadPool preparationPool ("Kestrimon IR preparation", std::max (1, workers - 1), juce::Thread::Priority::low);

    while (! threadShouldExit())
    {
        // Read before looking for work: a wake-up that comes after this makes the wait below
        // return at once instead of being lost.
        const auto wakeSeen = builderWakeWord.load (std::memory_order_acquire);

        // The pending file job; one waiting for the audio side is looked at again next pass.
        runFileJob();

        // Evolve (or its Spectral engine) switched on after preparation, or a larger school:
        // fault the fish's capture loops (spectral voices) in here; the real-time workers run a
        // fish only once its pages are resident.
        if (isPrepared.load())
            evolveEngine->makeResidentFor (getRawParameter ("evolve") > 0.5f, getRawParameter ("evolveengine") > 0.5f,
                                           (int) getRawParameter ("evolvefish"), getRawParameter ("evolvesingularity") > 0.0f);
        // The same for the processed engines' running state (KestrimonProcessorEngines.cpp)
        // and the processed path's tail freezes.
        if (isPrepared.load() && getRawParameter ("evolve") > 0.5f)
        {
            StretchEngine::makeDeferredResident (this);
            if (! processedFreezesResident)
            {
                for (auto& freeze : tailFreezesA)
                    freeze.makeResident();
                processedFreezesResident = true;
            }
        }
        // The step actions' captures once the sequencer is on.
        if (! stepCapturesResident && isPrepared.load() && getRawParameter ("sequence") > 0.5f)
        {
            stepActions->makeCapturesResident();
            stepCapturesResident = true;
        }

        // A slice of the sample-folder scan, then the random picks it can serve.
        const auto scanStart = juce::Time::getMillisecondCounterHiRes();
        scanSampleFolders();
        const auto scanStepMs = juce::Time::getMillisecondCounterHiRes() - scanStart;

        for (int l = 0; l < numLfos; ++l)
            lfoShapes[(size_t) l].refreshBandLimited ((int) getModulatedParameter (("lfo" + juce::String (l + 1) + "shape").toRawUTF8()));

        if (sourceLoader.hasPendingRequests())
            loadPendingCornerSources (preparationPool, workers);

        // A randomisation's undo step waits for the corner files it asked for.
        commitPendingSnapshot();

        if (threadShouldExit())
            break;

        BuildPass pass;
        if (takeBuildSnapshot (pass))
            skipUnchangedCorners (pass);
        retirePreparedIRs();

        if (pass.changedCount == 0)
        {
            sleepAfterPass (wakeSeen, scanStepMs);
            continue;
        }

        // Longest first, so the longest build starts earliest.
        std::stable_sort (pass.changed.begin(), pass.changed.begin() + pass.changedCount, [&pass] (int a, int b)
        {
            auto key = [&pass] (int i)
            {
                const auto& s = pass.sources[(size_t) i];
                return std::max (pass.ends[(size_t) i] - pass.starts[(size_t) i], 0.0f) * (double) s.getAudio().getNumSamples() / s.sampleRate;
            };
            return key (a) > key (b);
        });

        pass.nextIndex = 0;
        for (int j = 0; j < std::min (pass.changedCount, workers) - 1; ++j)
            preparationPool.addJob ([this, &pass] { runPreparationJobs (pass); });
        runPreparationJobs (pass);
        preparationPool.removeAllJobs();

        if (isPrepared.load() && ! isSnapshotStale (pass))
            computeSimilarity (pass, preparationPool, workers);

        if (! isSnapshotStale (pass))
            publishPreparedIRs (pass);

        retirePreparedIRs();

        // Picks pending or a corner changed during the pass (both make the snapshot stale):
        // the next pass starts at once.
        if (threadShouldExit() || isSnapshotStale (pass))
            continue;
        sleepAfterPass (wakeSeen, scanStepMs);
    }
}

void KestrimonProcessor::sleepAfterPass (uint32_t wakeSeen, double scanStepMs)
{
    // Picks still waiting for the scan: go straight on scanning. A running scan alone comes
    // back every 4 ms, so it advances in short slices between other work.
    BuilderIdleWait idle;
    idle.scanStepMs = scanStepMs;
    idle.picksPending = randomiseMask.load() != 0;
    idle.scanPending = isSampleScanPending();
    idle.waitMs = idle.picksPending ? 0 : idle.scanPending ? 4 : 75;

    if (const auto* observer = builderIdleObserverForTests.load (std::memory_order_acquire))
        (*observer) (idle);

    if (idle.waitMs > 0)
        waitOnAddress32 (&builderWakeWord, wakeSeen, idle.waitMs);
}
