#pragma once

#include "core/LFOShape.h"
#include "core/LinearSmoother.h"
#include "core/ModulationDestination.h"
#include "core/ModulationTables.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class HostAutomationLanes;

/** Where one LFO's controls live: plain-value cells read with loadCell, plus the indices that
    tie them to the modulation destinations and the host-automation lanes. A null cell reads
    as 0 (a null route target means "no route"). */
struct LfoClockParameters
{
    static constexpr int numRoutes = 8;

    const float* rate = nullptr;     // Hz
    const float* depth = nullptr;    // 0..1
    const float* sync = nullptr;     // > 0.5: host-synced
    const float* division = nullptr; // cycle-length index 0..7 (clamped)
    const float* feel = nullptr;     // 0 straight, 1 dotted, 2 triplet

    int rateDestination = -1;  // destination index of the rate control, -1 none
    int depthDestination = -1; // destination index of the depth control, -1 none
    int rateLane = -1;         // host-automation lane (parameter index) of the rate, -1 none
    int depthLane = -1;        // host-automation lane of the depth, -1 none

    struct Route
    {
        const float* target = nullptr; // destination choice: 0 "None", c >= 1 names destination c - 1
        const float* amount = nullptr; // -1..1
        const float* bypass = nullptr; // > 0.5: the route contributes 0
    };
    std::array<Route, numRoutes> routes {};
};

/** The LFO pass: advances the four LFOs at eight control steps per host sample at the start
    of every sub-block and renders, for that sub-block of n samples, the tables that the
    modulated reads combine with each destination's value (ModulationTables: lfoValue,
    lfoDepth, lfoSyncWeight at 8n + 1 entries, the lfoHistory ring, the per-destination
    routeAmount) and each destination's `modulated` flag and `lfos` list.

    What the LFOs do:
    - a free LFO runs at its smoothed rate (Hz; 1 ms ramp while its rate control is modulated,
      40 ms otherwise), a synced one at bpm over its cycle length in beats, frozen while the
      host is stopped;
    - a synced LFO is put back on the host's beat when resynchronisation is allowed; a jump of
      more than 0.03 cycles fades the output over 30 ms from where it was, so it never clicks;
    - a synced LFO's read position is warped by the (smoothed) sequencer swing;
    - each LFO's routes are summed per destination and the sum ramps over 40 ms; a route that
      goes away (retargeted, bypassed, set to 0) ramps its destination to 0 and keeps it
      modulated until the ramp has ended. Destinations whose ID starts with "cloud" are never
      moved.

    Threads: setParameters and prepare on the message thread while the audio thread is stopped
    (prepare allocates); advance on the audio thread only (noexcept, no lock, no allocation);
    the published phase, value and display counter are atomics that the editor may read from
    any thread.

    The clock owns tables.lfoCounter: after advance it is the running 8x count at the start of
    the current sub-block (the value the modulated reads and the history ring need during the
    sub-block), and it moves on by 8n at the start of the next advance.

    What the caller does:
    - preparation: tables.prepare (N, destinations.size()), then prepare (fs, N, raw swing,
      destinations, tables);
    - every sub-block, first thing: advance (...); then, once the sub-block's reads are set up
      (getDestinationValueAt must see this sub-block's tables), publishBlockEnd with a function
      that returns getDestinationValueAt (i, n - 1, NaN). The next advance takes the rate and
      depth of LFOs that other LFOs modulate from those block-end values, and the caller
      should pass the swing the same way (blockValue of "seqswing" when blockModulated, else
      its raw value). */
class LfoClock
{
public:
    static constexpr int numLfos = ModulationTables::numLfos;

    LfoClock() = default;
    LfoClock (const LfoClock&) = delete;
    LfoClock& operator= (const LfoClock&) = delete;

    /** Message thread, before prepare: where LFO lfo (0..3) finds its controls. */
    void setParameters (int lfo, const LfoClockParameters& parameters) noexcept;

    /** Message thread, audio stopped; allocates. Call after tables.prepare (maxSubBlock,
        destinations.size()). Phases, positions and outputs cleared; rate and depth smoothers
        snapped to their raw values (40 ms ramps, 8x), sync smoother snapped to the sync switch
        (30 ms), resync fade at 1 (30 ms), swing smoother snapped to `swing` (40 ms); every
        route record cleared (40 ms ramp) and every non-gene destination given a zeroed curve
        of 8 × maxSubBlock + 1 entries, which tables.routeAmount points at. lfoCounter = 0.
        At most ModulationTables::destinationCapacity destinations. */
    void prepare (double sampleRate, int maxSubBlock, float swing,
                  std::vector<ModulationDestination>& destinations, ModulationTables& tables);

    /** Audio thread, first thing of every sub-block of n samples (1..maxSubBlock).

        beatPositionAtBlockEnd: the host position in beats that a resynchronised LFO's step 0
        is set to (the caller adds n × bpm ÷ (60 × fs) while the host plays; pass the
        sub-block start instead for a clock that sits exactly on the host's beat).
        resyncAllowed: synced LFOs may be moved onto that position this sub-block.
        swing: 0..1, the sequencer swing for this sub-block (clamped).
        lanes: null, or the host-automation lanes of this sub-block (their lanesMoving flag
        and moving lanes replace the rate and depth smoothers).
        shapes: the four LFO waves; read only for LFOs that move at least one destination.

        Clears and rewrites every destination's modulated flag and LFO list (visiting only the
        destinations the last pass marked), and renders the tables for this sub-block. No
        allocation, no lock. */
    void advance (int n, double beatPositionAtBlockEnd, double bpm, bool playing, bool resyncAllowed, float swing,
                  const HostAutomationLanes* lanes, std::array<LFOShape, numLfos>& shapes,
                  std::vector<ModulationDestination>& destinations, ModulationTables& tables) noexcept;

    /** Audio thread, at the end of each sub-block's modulation set-up: brings tables.blockModulated
        in line with every destination's modulated flag and, for each modulated destination i,
        stores valueAtLastSample (i) in tables.blockValue[i]. valueAtLastSample is the caller's
        getDestinationValueAt (i, n - 1, NaN). Only the destinations modulated now or at the
        last publication are visited: the others' flags are already false. No allocation. */
    template <typename ValueAtLastSample>
    void publishBlockEnd (const std::vector<ModulationDestination>& destinations, ModulationTables& tables,
                          ValueAtLastSample&& valueAtLastSample) noexcept
    {
        // The previous publication's destinations first, then this pass's (a destination in
        // both is written twice, with the same flag).
        for (int k = 0; k < publishedCount; ++k)
        {
            const auto i = (size_t) published[(size_t) k];
            tables.blockModulated[i].store (destinations[i].modulated, std::memory_order_relaxed);
        }
        publishedCount = 0;
        for (int k = 0; k < touchedCount; ++k)
        {
            const int i = touched[(size_t) k];
            tables.blockModulated[(size_t) i].store (true, std::memory_order_relaxed);
            tables.blockValue[(size_t) i].store ((float) valueAtLastSample (i), std::memory_order_relaxed);
            published[(size_t) publishedCount++] = i;
        }
    }

    /** Audio thread: the destinations the last pass marked modulated, each once, in no
        particular order; count receives how many. */
    const int* getModulatedDestinations (int& count) const noexcept
    {
        count = touchedCount;
        return touched.data();
    }

    /** Any thread: the LFO's display phase in cycles 0..1 at the end of the last sub-block
        (a synced LFO's swing-warped position). */
    double getPublishedPhase (int lfo) const noexcept;

    /** Any thread: the LFO's last output, depth × wave (-depth..depth). */
    float getLastOutput (int lfo) const noexcept;

    /** Any thread: one past the newest lfoHistory entry written (a running 8x count; the ring
        holds the 16,384 entries before it). Released after the ring is written; 0 until the
        first sub-block. */
    int64_t getDisplayCounter() const noexcept { return displayCounter.load (std::memory_order_acquire); }

    /** The sequencer swing warp of a synced position p (beats): returns the warped position
        in beats. With swing s > 0 each half beat is split at 0.25 s + 0.5 of its length, and
        the two parts are stretched with a smoothstep blend onto the two halves. Pure. */
    static double warpSwing (double beats, float swing) noexcept;

private:
    struct LfoState
    {
        double phase = 0.0;          // free-running phase, cycles 0..1
        double syncedPosition = 0.0; // beats
        float lastOutput = 0.0f;     // crossfaded wave, -1..1
        float lastDepth = 0.0f;
        LinearSmoother rate, depth, sync, resyncFade { 1.0f };
        bool rateFast = false, depthFast = false; // last sub-block's "rate/depth modulated"

        std::vector<LinearSmoother> records; // per destination: the ramped route sum
        std::vector<float> curves;           // per non-gene destination, 8 × maxSubBlock + 1
        std::vector<int> active;             // destinations whose record is non-zero or ramping
        std::vector<char> isActive;          // per destination: listed in `active`
        int activeCount = 0;
    };

    int routeListFor (int lfo, int* indices, float* sums) const noexcept;

    std::array<LfoClockParameters, numLfos> parameters {};
    std::array<LfoState, numLfos> lfos;

    double sampleRate = 48000.0;
    int maxSubBlock = 0;
    int numDestinations = 0;
    int curveStride = 0;
    int pendingSteps = 0; // 8n of the last sub-block, added to lfoCounter at the next advance

    LinearSmoother swingSmoother;
    std::vector<float> swingValues; // per control step of the sub-block
    std::vector<char> ignored;      // per destination: its ID starts with "cloud"
    std::vector<int> curveSlot;     // per destination: its curve index, -1 for gene destinations

    // The destinations this pass marked modulated, and those the last publishBlockEnd marked
    // in the tables: the next pass clears only the former, the next publication only visits
    // both, instead of all (about 3,000) destinations every sub-block.
    std::vector<int> touched, published;
    int touchedCount = 0, publishedCount = 0;

    std::array<std::atomic<double>, numLfos> publishedPhase {};
    std::array<std::atomic<float>, numLfos> publishedValue {};
    std::atomic<int64_t> displayCounter { 0 };
};
