#pragma once

#include "builder/ImpulseAnalysis.h"
#include "engine/StretchEngine.h"
#include "platform/MachineFacts.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <optional>

struct PreparedIR;

/*  Corner engine preparation: completes a prepared impulse (PreparedIR.h) with its two stretch
    engines and its peak-gain bound.

    In order: the raw engine (with its 65-entry decay-compensation table, always taken from the
    trimmed impulse at its own rate); the 17 analysis gains read from that table; the tail
    class of the impulse; for impulses longer than 65,536 samples a slot of the process-wide
    heavy-impulse job counter; the spectral analysis; a corrected impulse when the analysis
    finds a peak above 1.5; the calibrated bound (PeakGainCalibration.h); the processed engine,
    built from the corrected impulse or cloned from the raw engine (sharing its spectra). The
    buffers are released as soon as their last user has run, so a complete record holds only
    its engines.

    A record leaves in one of three states: complete (both engines, impulse emptied); raw only
    (cancelled, empty analysis, empty correction or a failed bound), which the audio side will
    not accept; or untouched (cancelled before anything was done).

    Threads: the builder thread, a preparation-pool thread, or the thread running prepareToPlay
    (which passes no cancel predicate). Several corners and several plug-in instances prepare at
    once; the heavy-impulse counter limits how many long analyses run together across the
    process. Allocates a great deal (engines, analysis and correction buffers); an exception
    (std::bad_alloc) leaves through the caller with the job slot and the FFT deferral flag
    restored. Blocks in 1 ms sleeps while waiting for a job slot and for at most 1 ms per large
    transform in the FFT deferral.
*/

/** What preparing a corner reads from the processor, taken by the processor before the call. */
struct CornerEngineSettings
{
    double processingRate = 0.0;   // Hz, the rate the engines will run at
    double stretchRatio = 1.0;     // the corner's stretch ratio, 0.0625..6.25 (clamped again by the engine)
    float decaySeconds = 0.0f;     // the modulated "decay" parameter in seconds; widened to double for the engines
    /** The instance's injected machine facts; when empty, the process-wide large-machine flag
        (computed once from getMachineFacts) applies. */
    std::optional<MachineFacts> machineFacts;
    /** Takes the analysis (bound and correction) from the process's recent products when the
        same impulse was analysed lately with the same table, rates and reference gain, and adds
        a completed one there (RecentProducts.h). A shared analysis runs neither the job slot nor
        the cancel polls of the analysis. */
    bool shareAnalysis = false;
};

/** The corner's stretch ratio handed to both engines, from the values the processor reads:
    c = clamp (cornerStretch * globalStretch, 0.0625, 6.25) in single precision (the modulated
    "stretch" + n and "stretch" values); for a tempo-synced corner clamp (sourceBpm * c /
    blockTempo, 0.0625, 6.25) in double, the block tempo being hostTempo when it is finite and
    within 1..1000 BPM, else 120 (sourceBpm is the raw "sourcebpm" + n). Pure. */
double computeCornerStretchRatio (float cornerStretch, float globalStretch, bool tempoSynced, float sourceBpm,
                                  double hostTempo) noexcept;

/** Impulses longer than this many samples take a heavy-impulse job slot. */
constexpr int heavyImpulseMinimumLength = 65536 + 1;
/** Impulses up to this many samples share the larger of the two job limits. */
constexpr int heavyImpulseMediumLength = 220000;
/** The peak-spectrum magnitude above which a corrected impulse is rendered. */
constexpr double peakCorrectionThreshold = 1.5;

/** True with at least 16 logical CPUs and at least 32,768 MB of physical memory. Pure. */
bool isLargeMachine (const MachineFacts& facts) noexcept;

/** The process-wide large-machine flag: isLargeMachine (getMachineFacts()) on first use, then
    constant for the life of the process. Any thread; thread-safe static initialisation. */
bool isLargeMachine() noexcept;

/** How many long-impulse jobs may run at once for an impulse of `impulseLength` samples: 0 when
    it needs no slot (at most 65,536 samples), else (4 up to 220,000 samples, else 2), doubled on
    a large machine. Pure. */
int getHeavyJobLimit (int impulseLength, bool largeMachine) noexcept;

/** Waits for a slot of the process-wide heavy-impulse job counter: while the counter is at or
    above `limit`, sleeps 1 ms and tries again; a compare-and-swap raises it by one. Polls
    `shouldCancel` before every attempt and returns false (holding nothing) when it fires.
    Builder or pool thread; blocks; no allocation. */
bool acquireHeavyJobSlot (int limit, const std::function<bool()>& shouldCancel);

/** Gives back a slot taken by acquireHeavyJobSlot. Any thread; never blocks. */
void releaseHeavyJobSlot() noexcept;

/** The number of heavy-impulse jobs in flight in this process (tests, diagnostics). */
int getHeavyJobsInFlight() noexcept;

/** G(j): the decay-compensation gain at analysis point j, read from `table` as the stretch
    engine reads it (position on the 65-entry grid in single precision, linear between entries);
    on the analysis grid entry 4 j up to rounding. Pure. */
std::array<float, analysisPointCount> computeAnalysisGains (const DecayCompensationTable& table) noexcept;

/** The impulse's tail resolution in Hz: 0 for at most 4 s (length <= 4 * rate); 0.1 for a long
    impulse whose last quarter still carries at least 1 % of its first quarter's energy, or whose
    energy sits in few samples (fewer than length / 16 samples reach 1 % of the channel's peak);
    0.4 for a long impulse that decays away normally. Two bitwise-identical channels are judged
    from the first; a buffer without channels gives 0.4. Any thread; no allocation. */
double classifyImpulseTail (const juce::AudioBuffer<float>& impulse, double rate) noexcept;

/** Fills ir.rawEngine, ir.processedEngine, ir.wetCalibrationGain and ir.processedDuration as far
    as it gets, and empties ir.processingRateImpulse, ir.unshapedImpulse and (once complete)
    ir.impulse. `corner` (0..7) is the engines' seed. `shouldCancel` may be empty (never
    cancels); when it fires the record is left raw only, or untouched when it fires first.
    Builder, pool or prepareToPlay thread; allocates; blocks as described above. */
void prepareCornerEngines (PreparedIR& ir, int corner, const CornerEngineSettings& settings,
                           const std::function<bool()>& shouldCancel);
