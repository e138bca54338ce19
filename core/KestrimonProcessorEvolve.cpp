#include "core/KestrimonProcessor.h"

#include <algorithm>
#include <cmath>

/*  The render step's side of the Evolve layer: the step-shuffle clock, the hand-over of the
    genes' and settings' modulation, the school step, and the spectral and fish batches with
    the Evolve mix. Audio thread (and the pool's rows for the batches): no lock, no allocation. */

namespace
{
constexpr int numSettings = EvolveSettings::numContinuous;

/** Workers woken for a fish batch of `rows` fish rows spread over `participants` pool rows, at
    n samples: a fish row costs more than a corner row (eight voices), so one helper per 128
    fish-row samples beyond the first, at most one per pool row besides the audio thread's.

    `chained`: the batch follows the corner rows within the sub-block, its helpers woken for
    those and kept awake between the two (the small blocks). Each such helper costs the block
    a wake-up and two waits for the slowest row of a batch, whose rows are short there, on top
    of its share: never more than one helper per 192 fish-row samples then. At 64 samples with
    64 fish that is two, not three: measured with the block trace (64 fish, block 64, pooled),
    the process's CPU fell by a tenth to a seventh. */
int fishRowHelpers (int rows, int participants, int n, bool chained) noexcept
{
    const int perShare = rows * n / 128 - 1;
    const int helpers = chained ? std::min (perShare, rows * n / 192) : perShare;
    return std::clamp (helpers, 0, participants - 1);
}
} // namespace

bool KestrimonProcessor::needsEvolveCapture (bool evolveOn) const noexcept
{
    if (! evolveOn)
        return false;
    const auto& engine = *evolveEngine;
    if (getRawParameter ("evolveengine") > 0.5f || engine.spectralNeeded || ! engine.lastEvolveOn
        || engine.captureRequests.load (std::memory_order_acquire) != engine.appliedCapture)
        return true;
    const auto stats = engine.collectRowStats();
    return stats.completed < (int) getRawParameter ("evolvefish") || stats.capturing > 0 || stats.waiting > 0;
}

void KestrimonProcessor::feedStepShuffle (int n, bool shuffleOn) noexcept
{
    // Once per host sample with that sample's step record; the engine counts two sample
    // periods of glide time per call.
    for (int i = 0; i < n; ++i)
    {
        const auto& event = sequencer.getEvent (i);
        evolveEngine->updateStepShuffle (shuffleOn, (uint64_t) event.cycle, event.step, (float) event.stepSeconds);
    }
}

void KestrimonProcessor::handOverEvolveModulation (int n) noexcept
{
    auto& engine = *evolveEngine;
    const double last = (double) (n - 1);
    const bool lanes = hostLanes.lanesMoving;

    auto fill = [&] (EvolveModulationSlot& slot, int destination, juce::RangedAudioParameter* parameter) -> bool
    {
        slot.laneActive = false;
        if (lanes && parameter != nullptr)
            if (const int lane = parameter->getParameterIndex(); hostLanes.isMoving (lane))
            {
                slot.laneActive = true;
                slot.laneValue = hostLanes.getValueAt (lane, last, 0.0f);
            }
        const bool routed = destination >= 0 && destinations[(size_t) destination].modulated;
        const bool modulated = routed || slot.laneActive;
        slot.parameter = modulated ? parameter : nullptr;
        slot.scale = 1.0f;
        slot.offset = 0.0f;
        if (routed)
            getRouteModulation (slot.scale, slot.offset, destination, last);
        return modulated;
    };

    // Every gene of every fish that may sound: the received count or the engine's active one.
    const int fish = std::clamp (std::max ((int) getRawParameter ("evolvefish"),
                                           engine.activeFishCount.load (std::memory_order_relaxed)),
                                 0, EvolveEngine::numFish);
    for (int f = 0; f < fish; ++f)
        for (int g = 0; g < EvolveEngine::numGenes; ++g)
        {
            const int cell = EvolveEngine::numGenes * f + g;
            const int destination = dnaDestinationBase + cell;
            const bool modulated = fill (engine.geneSlots[(size_t) cell], destination, destinations[(size_t) destination].parameter);
            engine.geneModulated[(size_t) cell] = modulated ? 1 : 0;
            if (modulated)
                engine.modulatedGenes[(size_t) cell] = modulation.blockModulated[(size_t) destination].load (std::memory_order_relaxed)
                                                           ? modulation.blockValue[(size_t) destination].load (std::memory_order_relaxed)
                                                           : engine.getGene (f, g);
        }

    for (int s = 0; s < numSettings; ++s)
        fill (engine.settingSlots[(size_t) s], evolveIndices[(size_t) s].destination, evolveIndices[(size_t) s].parameter);
}

bool KestrimonProcessor::runEvolveSchoolStep (int n, const BlockSettings& settings, bool evolveOn) noexcept
{
    auto& engine = *evolveEngine;
    if (! evolveOn && ! engine.needsUpdate())
    {
        evolveBusy = false;
        engine.outputRms.store (0.0f, std::memory_order_relaxed);
        engine.outputPeak.store (0.0f, std::memory_order_relaxed);
        return false;
    }

    // Only the school step reads the slots: a resting engine needs no hand-over.
    handOverEvolveModulation (n);

    EvolveSettings s;
    s.fishCount = (int32_t) getRawParameter ("evolvefish");
    s.evolveOn = evolveOn ? 1 : 0;
    s.spectralEngine = getRawParameter ("evolveengine") > 0.5f ? 1 : 0;
    s.holdOn = getRawParameter ("evolvespectralhold") > 0.5f ? 1 : 0;
    s.mix = evolveMixIndex >= 0 ? (float) getDestinationValueAt (evolveMixIndex, n - 1, std::numeric_limits<double>::quiet_NaN())
                                : getRawParameter ("evolvemix");
    for (int i = 0; i < numSettings; ++i)
        s.continuous (i) = loadCell (evolveSettingCells[(size_t) i]);

    const double fs = currentSampleRate.load (std::memory_order_relaxed);
    double motionRate = 0.0;
    if (settings.sequenceOn)
        motionRate = settings.sequencerIncrement * fs * 8.0;
    else if (settings.mode == 1)
        motionRate = getDestinationValueAt (mainIndices.rate, n - 1, std::numeric_limits<double>::quiet_NaN());
    else if (settings.mode == 2)
        motionRate = settings.motionIncrement * fs * 8.0;

    const float point[3] = { lastVectorPoint.x, lastVectorPoint.y, lastVectorPoint.z };
    evolveBusy = engine.stepSchool (s, point, (float) motionRate, n);
    return true;
}

void KestrimonProcessor::beginEvolveRows (int n, RenderTrace::Laps& laps) noexcept
{
    auto& engine = *evolveEngine;

    // The helpers the fish batch wakes stay awake after the batches before it (the corner rows
    // and the spectral batch), so that it pays no wake-up (see the render step's kick).
    fishBatchClaimed = false;
    fishBatchPending = engine.rendersFishRows();
    const int active = engine.activeFishCount.load (std::memory_order_relaxed);
    const int rows = EvolveEngine::fishRowCount (active);
    // A claimed batch has at most one row per worker: 256 fish (32 rows) share 31.
    const int participants = std::min (EvolveEngine::fishBatchParticipants (active), decltype (taskPool)::numWorkers);
    const int fishHelpers = participants > 1 ? fishRowHelpers (rows, participants, n, followOnSpinUs (n) > 0) : 0;

    // The spectral batch (only while "evolve" is on): pool rows 1..8 carry corner r - 1's two
    // channels into both analysers, taken by helpers and this thread like corner rows. The
    // fish read the analysers, so it ends before the fish batch starts.
    if (engine.getReceivedSettings().evolveOn != 0 && engine.rendersSpectralRows() && engine.beginSpectralRows())
    {
        rowInputs.batch = RowBatch::spectral;
        if (multithreaded)
        {
            const int chained = fishBatchPending && followOnSpinUs (n) > 0 ? std::min (fishHelpers, numCorners) : 0;
            runClaimedRows (numCorners, std::max (cornerRowHelpers (n), chained), chained > 0 ? followOnSpinUs (n) : 0);
        }
        else
        {
            for (int row = 1; row <= numCorners; ++row)
                runRealtimeRow (row);
        }
        rowInputs.batch = RowBatch::none;
        engine.finishSpectralRows();
        laps.end (RenderTrace::Stage::evolveRows);
    }

    // The fish batch: rows of eight fish. Pool row r (1..participants) renders fish rows r - 1,
    // r - 1 + participants, ...; the pool's rows are taken by helpers and this thread. The
    // fish read only the corners' outputs and the school step's results, none of which the
    // corner mix or the wet levels touch: this thread takes its rows here as soon as the
    // helpers are kicked, then mixes the corners while the helpers end their last rows, and
    // finishEvolveRows only waits for what is left.
    if (! fishBatchPending)
        return;
    rowInputs.fishRows = rows;
    engine.renderedRows = rows;
    rowInputs.fishParticipants = participants;
    rowInputs.batch = RowBatch::fish;
    if (participants > 1 && multithreaded)
    {
        chainedFishHelpers = batchHelpers (fishHelpers);
        taskPool.beginClaimedBatch (participants, chainedFishHelpers);
        fishBatchClaimed = true;
        laps.end (RenderTrace::Stage::kick);
        taskPool.runUntakenRows();
        laps.end (RenderTrace::Stage::rowWait);
    }
}

void KestrimonProcessor::finishEvolveRows (int n, RenderTrace::Laps& laps) noexcept
{
    auto& engine = *evolveEngine;

    // The fish rows nobody has taken run here; then the batch has ended.
    if (fishBatchClaimed)
    {
        finishClaimedRows();
        laps.end (RenderTrace::Stage::rowWait);
    }
    else if (fishBatchPending)
    {
        for (int row = 1; row <= rowInputs.fishParticipants; ++row)
            runRealtimeRow (row);
    }
    fishBatchClaimed = false;
    fishBatchPending = false;
    rowInputs.batch = RowBatch::none;

    // The Evolve mix at this sub-block's Evolve levels.
    engine.mixRowOutputs (wetBuffer, n, evolveLevels.data());

    // The engine's per-corner sends go round the send ring like the corners' feedback (a
    // value that is not finite goes in as silence).
    const auto& sends = engine.getSingularitySends();
    for (int ch = 0; ch < 2 * numCorners; ++ch)
    {
        const float* from = sends.getReadPointer (ch);
        float* ring = evolveSendRing.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
        {
            const float v = from[i];
            ring[(rowInputs.feedbackWritePosition + i) & feedbackRingMask] = std::isfinite (v) ? v : 0.0f;
        }
    }
    laps.end (RenderTrace::Stage::evolveRows);
}

void KestrimonProcessor::runEvolveRow (int row) noexcept
{
    auto& engine = *evolveEngine;
    const int n = rowInputs.n;
    if (rowInputs.batch == RowBatch::spectral)
    {
        engine.runSpectralRow (row - 1, engine.rawAnalysis ? &cornerOutputs : nullptr,
                               rowInputs.processedPathActive ? &processedCornerOutputs : nullptr, n);
        return;
    }

    // Fish batch: pool row r renders fish rows r - 1, r - 1 + P, ... below the row count.
    const auto* processed = rowInputs.processedPathActive ? &processedCornerOutputs : nullptr;
    for (int fishRow = row - 1; fishRow < rowInputs.fishRows; fishRow += rowInputs.fishParticipants)
        engine.renderFishRow (fishRow, cornerOutputs, n, processed);
}
