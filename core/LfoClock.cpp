#include "core/LfoClock.h"
#include "core/Maths.h"

#include "core/BlockSettings.h"
#include "core/HostAutomationLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double slowRampSeconds = 0.04;   // rate, depth, route sums, swing
constexpr double switchRampSeconds = 0.03; // sync weight and the resync fade
constexpr double resyncThreshold = 0.03;   // cycles of drift tolerated before a faded resync

float readCell (const float* cell) noexcept { return cell != nullptr ? loadCell (cell) : 0.0f; }

using kestrimon::maths::fractionalPart;

bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

void snap (LinearSmoother& smoother, double rate, double seconds, float value) noexcept
{
    smoother.reset (rate, seconds);
    smoother.setCurrentAndTargetValue (value);
}
} // namespace

void LfoClock::setParameters (int lfo, const LfoClockParameters& p) noexcept
{
    if (lfo >= 0 && lfo < numLfos)
        parameters[(size_t) lfo] = p;
}

double LfoClock::warpSwing (double beats, float swing) noexcept
{
    const double s = std::clamp ((double) swing, 0.0, 1.0);
    if (! (s > 0.0))
        return beats;

    double x = 2.0 * beats;
    const double f = x - std::floor (x);
    const double h = 0.25 * s + 0.5;
    const bool first = f < h;
    const double w = first ? h : 1.0 - h;
    const double u = (f - (first ? 0.0 : h)) / w;
    const double warped = (3.0 - 2.0 * u) * u * u * (0.5 - w) + w * u + (first ? 0.0 : 0.5);
    x = std::floor (x) + warped;
    return x / 2.0;
}

void LfoClock::prepare (double newSampleRate, int newMaxSubBlock, float swing,
                        std::vector<ModulationDestination>& destinations, ModulationTables& tables)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    maxSubBlock = std::max (newMaxSubBlock, 1);
    jassert (destinations.size() <= (size_t) ModulationTables::destinationCapacity);
    numDestinations = (int) std::min (destinations.size(), (size_t) ModulationTables::destinationCapacity);
    curveStride = 8 * maxSubBlock + 1;

    const double rate8 = 8.0 * sampleRate;

    ignored.assign ((size_t) numDestinations, 0);
    curveSlot.assign ((size_t) numDestinations, -1);
    int curveCount = 0;
    for (int i = 0; i < numDestinations; ++i)
    {
        const auto& d = destinations[(size_t) i];
        ignored[(size_t) i] = d.id.startsWith ("cloud") ? 1 : 0;
        if (! d.isDna)
            curveSlot[(size_t) i] = curveCount++;
    }
    for (auto& d : destinations)
    {
        d.modulated = false;
        d.lfoCount = 0;
    }
    touched.assign ((size_t) numDestinations, 0);
    published.assign ((size_t) numDestinations, 0);
    touchedCount = publishedCount = 0;

    swingValues.assign ((size_t) curveStride, 0.0f);
    snap (swingSmoother, rate8, slowRampSeconds, std::clamp (swing, 0.0f, 1.0f));

    for (int l = 0; l < numLfos; ++l)
    {
        auto& state = lfos[(size_t) l];
        const auto& p = parameters[(size_t) l];

        state.phase = 0.0;
        state.syncedPosition = 0.0;
        state.lastOutput = 0.0f;
        state.lastDepth = 0.0f;
        snap (state.rate, rate8, slowRampSeconds, readCell (p.rate));
        snap (state.depth, rate8, slowRampSeconds, readCell (p.depth));
        snap (state.sync, rate8, switchRampSeconds, readCell (p.sync) > 0.5f ? 1.0f : 0.0f);
        snap (state.resyncFade, rate8, switchRampSeconds, 1.0f);
        state.rateFast = state.depthFast = false;

        LinearSmoother cleared;
        snap (cleared, rate8, slowRampSeconds, 0.0f);
        state.records.assign ((size_t) numDestinations, cleared);
        state.curves.assign ((size_t) curveCount * (size_t) curveStride, 0.0f);
        state.active.assign ((size_t) numDestinations, 0);
        state.isActive.assign ((size_t) numDestinations, 0);
        state.activeCount = 0;

        auto& amounts = tables.routeAmount[(size_t) l];
        amounts.resize ((size_t) numDestinations);
        for (int i = 0; i < numDestinations; ++i)
        {
            const int slot = curveSlot[(size_t) i];
            amounts[(size_t) i].value = 0.0f;
            amounts[(size_t) i].curve = slot >= 0 ? state.curves.data() + (size_t) slot * (size_t) curveStride : nullptr;
        }

        publishedPhase[(size_t) l].store (0.0, std::memory_order_relaxed);
        publishedValue[(size_t) l].store (0.0f, std::memory_order_relaxed);
    }

    tables.lfoCounter = 0;
    pendingSteps = 0;
    displayCounter.store (0, std::memory_order_release);
}

int LfoClock::routeListFor (int lfo, int* indices, float* sums) const noexcept
{
    int count = 0;
    for (const auto& route : parameters[(size_t) lfo].routes)
    {
        if (route.target == nullptr)
            continue;

        // The choice is a whole number held as a float; anything outside 1..count (NaN too)
        // names no destination.
        const float choice = loadCell (route.target);
        if (! (choice >= 1.0f && choice < (float) numDestinations + 1.0f))
            continue;

        const int index = (int) choice - 1;
        if (ignored[(size_t) index] != 0)
            continue;

        const float amount = readCell (route.bypass) > 0.5f ? 0.0f : readCell (route.amount);

        int k = 0;
        while (k < count && indices[k] != index)
            ++k;
        if (k == count)
        {
            indices[count] = index;
            sums[count] = 0.0f;
            ++count;
        }
        sums[k] += amount;
    }
    return count;
}

void LfoClock::advance (int n, double beatPositionAtBlockEnd, double bpm, bool playing, bool resyncAllowed, float swing,
                        const HostAutomationLanes* lanes, std::array<LFOShape, numLfos>& shapes,
                        std::vector<ModulationDestination>& destinations, ModulationTables& tables) noexcept
{
    jassert (n >= 1 && n <= maxSubBlock);
    jassert ((int) destinations.size() >= numDestinations);
    if (maxSubBlock == 0) // not prepared: the tables have no room yet
        return;
    n = std::clamp (n, 1, maxSubBlock);
    const int steps = 8 * n; // K: entries 0..K are rendered, the last one is the next sub-block's start
    const double rate8 = 8.0 * sampleRate;
    const auto ringMask = (int64_t) ModulationTables::historySize - 1;

    // The reads of the previous sub-block needed its own start count; this one starts 8n later.
    tables.lfoCounter += pendingSteps;
    pendingSteps = steps;
    const int64_t counter = tables.lfoCounter;

    // Swing, one value per control step; the last entry repeats for step K.
    swingSmoother.setTargetValue (std::clamp (std::isfinite (swing) ? swing : 0.0f, 0.0f, 1.0f));
    for (int k = 0; k < steps; ++k)
        swingValues[(size_t) k] = swingSmoother.getNextValue();
    swingValues[(size_t) steps] = swingValues[(size_t) steps - 1];

    // Nothing is modulated until an LFO below says so; only the last pass's destinations
    // can be marked.
    for (int k = 0; k < touchedCount; ++k)
    {
        auto& d = destinations[(size_t) touched[(size_t) k]];
        d.modulated = false;
        d.lfoCount = 0;
    }
    touchedCount = 0;

    const bool lanesLive = lanes != nullptr && lanes->lanesMoving;

    for (int l = 0; l < numLfos; ++l)
    {
        auto& state = lfos[(size_t) l];
        const auto& p = parameters[(size_t) l];

        // The route sums of this LFO, each destination once.
        int listed[LfoClockParameters::numRoutes];
        float sums[LfoClockParameters::numRoutes];
        const int listedCount = routeListFor (l, listed, sums);

        // Records. A destination stays in the active list while its record is non-zero or
        // ramping, whether or not a route still names it: a removed route ramps its sum to 0
        // instead of cutting the modulation off. The list has room for every destination, so
        // however fast routes are retargeted nothing is ever dropped.
        for (int r = 0; r < listedCount; ++r)
        {
            const int index = listed[r];
            if (state.isActive[(size_t) index] == 0)
            {
                state.isActive[(size_t) index] = 1;
                state.active[(size_t) state.activeCount++] = index;
            }
        }

        for (int a = 0; a < state.activeCount;)
        {
            const int index = state.active[(size_t) a];
            float target = 0.0f;
            for (int r = 0; r < listedCount; ++r)
                if (listed[r] == index)
                    target = sums[r];

            auto& record = state.records[(size_t) index];
            record.setTargetValue (target);

            if (record.isSmoothing() || record.getCurrentValue() != 0.0f)
            {
                auto& d = destinations[(size_t) index];
                if (d.lfoCount == 0)
                    touched[(size_t) touchedCount++] = index; // each destination once
                d.modulated = true;
                d.lfos[d.lfoCount++] = l; // each LFO once per destination: at most 4
                ++a;
            }
            else
            {
                state.isActive[(size_t) index] = 0;
                state.active[(size_t) a] = state.active[(size_t) --state.activeCount];
            }
        }

        const bool drives = state.activeCount > 0;

        // Rate and depth. Their "modulated" flags and values are the previous sub-block's
        // block-end ones: an LFO later in this pass may move them, and that is not known yet.
        {
            const int rd = p.rateDestination, dd = p.depthDestination;
            const bool rateModulated = rd >= 0 && rd < numDestinations && tables.blockModulated[(size_t) rd].load (std::memory_order_relaxed);
            const bool depthModulated = dd >= 0 && dd < numDestinations && tables.blockModulated[(size_t) dd].load (std::memory_order_relaxed);
            state.rate.setRampMode (rateModulated, state.rateFast, rate8, slowRampSeconds);
            state.depth.setRampMode (depthModulated, state.depthFast, rate8, slowRampSeconds);
            state.rate.setTargetValue (rateModulated ? tables.blockValue[(size_t) rd].load (std::memory_order_relaxed) : readCell (p.rate));
            state.depth.setTargetValue (depthModulated ? tables.blockValue[(size_t) dd].load (std::memory_order_relaxed) : readCell (p.depth));
        }

        // Cycle length and sync switch.
        const double cycleBeats = getDivisionBeats ((int) readCell (p.division), (int) readCell (p.feel));
        const bool synced = readCell (p.sync) > 0.5f;
        state.sync.setTargetValue (synced ? 1.0f : 0.0f);

        // Back onto the host's beat; a visible jump fades from where the output was.
        if (synced && resyncAllowed && std::isfinite (beatPositionAtBlockEnd))
        {
            const double target = fractionalPart (beatPositionAtBlockEnd / cycleBeats);
            const double difference = target - state.phase;
            if (std::abs (difference - std::round (difference)) > resyncThreshold)
            {
                state.resyncFade.setCurrentAndTargetValue (0.0f);
                state.resyncFade.setTargetValue (1.0f);
            }
            state.phase = target;
            state.syncedPosition = beatPositionAtBlockEnd;
        }

        // The control steps 0..K.
        const bool rateFromLane = lanesLive && lanes->isMoving (p.rateLane);
        const bool depthFromLane = lanesLive && lanes->isMoving (p.depthLane);
        const double syncedIncrement = playing && std::isfinite (bpm) ? bpm / (sampleRate * 60.0 * 8.0 * cycleBeats) : 0.0;

        float* values = tables.lfoValue[(size_t) l].data();
        float* depths = tables.lfoDepth[(size_t) l].data();
        float* weights = tables.lfoSyncWeight[(size_t) l].data();
        auto* history = tables.lfoHistory[(size_t) l].data();
        auto& shape = shapes[(size_t) l];
        float last = state.lastOutput;
        float depth = state.lastDepth;

        // An LFO that moves nothing, with its rate, depth, sync and fade at rest and its output
        // already faded to where it stays, renders the same entry at every step: its tables
        // are filled and only its clock moves on, without the per-step smoothers and fades.
        const bool atRest = ! drives && ! rateFromLane && ! depthFromLane && ! state.rate.isSmoothing()
                            && ! state.depth.isSmoothing() && ! state.sync.isSmoothing() && ! state.resyncFade.isSmoothing()
                            && sameBits (last + (0.0f - last) * state.resyncFade.getTargetValue(), last);
        if (atRest)
        {
            // Each smoother's next value is its target while it is not ramping.
            double increment = synced ? syncedIncrement : (double) state.rate.getTargetValue() / (sampleRate * 8.0);
            if (! std::isfinite (increment))
                increment = 0.0;
            depth = state.depth.getTargetValue();
            const std::array<float, 2> entry { last * depth, depth };
            std::fill_n (values, steps + 1, entry[0]);
            std::fill_n (depths, steps + 1, depth);
            std::fill_n (weights, steps + 1, state.sync.getTargetValue());
            // Entries counter .. counter + K of the ring: at most two runs, split where it wraps.
            const auto first = (size_t) (counter & ringMask);
            const auto count = (size_t) steps + 1;
            const auto beforeWrap = std::min (count, (size_t) ModulationTables::historySize - first);
            std::fill_n (history + first, beforeWrap, entry);
            std::fill_n (history, count - beforeWrap, entry);
            if (synced)
            {
                const double beats = increment * cycleBeats;
                for (int k = 0; k < steps; ++k)
                {
                    state.phase = fractionalPart (state.phase + increment);
                    state.syncedPosition += beats;
                }
            }
            else
            {
                for (int k = 0; k < steps; ++k)
                    state.phase = fractionalPart (state.phase + increment);
            }
        }
        else
        {
            for (int k = 0; k <= steps; ++k)
            {
                // The smoother runs even while a lane drives the rate, so that it is close when the
                // lane lets go.
                float rateHz = state.rate.getNextValue();
                if (rateFromLane)
                    rateHz = lanes->getValueAt (p.rateLane, (double) k * 0.125, rateHz);

                double increment = synced ? syncedIncrement : (double) rateHz / (sampleRate * 8.0);
                if (! std::isfinite (increment))
                    increment = 0.0;

                double readPhase = state.phase;
                double rateScale = 1.0;
                if (synced)
                {
                    const float s = swingValues[(size_t) k];
                    readPhase = warpSwing (state.syncedPosition, s) / cycleBeats;
                    rateScale = 1.0 + 1.5 * (double) s;
                }

                const float wave = drives ? shape.readBandLimited (readPhase, increment * 8.0 * rateScale) : 0.0f;
                last = last + (wave - last) * state.resyncFade.getNextValue();

                depth = state.depth.getNextValue();
                if (depthFromLane)
                    depth = lanes->getValueAt (p.depthLane, (double) k * 0.125, depth);

                const float value = last * depth;
                values[k] = value;
                depths[k] = depth;
                weights[k] = state.sync.getNextValue();
                history[(size_t) ((counter + k) & ringMask)] = { value, depth };

                if (k < steps)
                {
                    state.phase = fractionalPart (state.phase + increment);
                    if (synced)
                        state.syncedPosition += increment * cycleBeats;
                }
            }
        }

        state.lastOutput = last;
        state.lastDepth = depth;

        // A lane's last value is where the control stays when the lane stops.
        if (rateFromLane)
            state.rate.setCurrentAndTargetValue (lanes->getValueAt (p.rateLane, (double) n, state.rate.getCurrentValue()));
        if (depthFromLane)
            state.depth.setCurrentAndTargetValue (lanes->getValueAt (p.depthLane, (double) n, state.depth.getCurrentValue()));

        // Route amounts: a curve per control step for ordinary destinations; gene
        // destinations are read once per sub-block, so they keep the value at the last
        // sample (step K - 7 of the record) and the record moves on to step K + 1.
        auto& amounts = tables.routeAmount[(size_t) l];
        for (int a = 0; a < state.activeCount; ++a)
        {
            const int index = state.active[(size_t) a];
            auto& record = state.records[(size_t) index];
            auto& amount = amounts[(size_t) index];

            if (destinations[(size_t) index].isDna || curveSlot[(size_t) index] < 0)
            {
                // Stepped one by one, so that a gene ramps exactly like a curve with the same
                // routes would (the value is that curve's entry 8 (n - 1)).
                float value = record.getCurrentValue();
                for (int k = 0; k < steps - 7 && record.isSmoothing(); ++k)
                    value = record.getNextValue();
                amount.value = value;
                amount.curve = nullptr;
                for (int k = 0; k < 8 && record.isSmoothing(); ++k)
                    record.getNextValue();
            }
            else
            {
                float* curve = state.curves.data() + (size_t) curveSlot[(size_t) index] * (size_t) curveStride;
                for (int k = 0; k <= steps; ++k)
                    curve[k] = record.getNextValue();
                amount.curve = curve;
                amount.value = curve[steps];
            }
        }

        // What the editor shows.
        const double shownPhase = synced ? fractionalPart (warpSwing (state.syncedPosition, swingValues[(size_t) steps]) / cycleBeats)
                                         : state.phase;
        publishedPhase[(size_t) l].store (shownPhase, std::memory_order_relaxed);
        publishedValue[(size_t) l].store (last * depth, std::memory_order_relaxed);
    }

    // The ring now holds entries up to counter + K - 1 for good (entry K is rewritten as the
    // next sub-block's entry 0).
    displayCounter.store (counter + steps, std::memory_order_release);
}

double LfoClock::getPublishedPhase (int lfo) const noexcept
{
    return lfo >= 0 && lfo < numLfos ? publishedPhase[(size_t) lfo].load (std::memory_order_relaxed) : 0.0;
}

float LfoClock::getLastOutput (int lfo) const noexcept
{
    return lfo >= 0 && lfo < numLfos ? publishedValue[(size_t) lfo].load (std::memory_order_relaxed) : 0.0f;
}
