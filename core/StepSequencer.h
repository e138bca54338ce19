#pragma once

#include "core/BlockSettings.h"
#include "core/LinearSmoother.h"
#include "core/VectorPathTables.h"
#include "engine/StepEvent.h"
#include "engine/StereoSample.h"

#include <cmath>
#include <cstdint>
#include <vector>

class StepActionProcessor;

/** The parameter reads the sequencer needs, implemented by its owner (the processor). Steps are
    0..15 (parameters "step1".."step16"); positions are in host samples from the start of the
    current sub-block (an oversampled sample s reads at s ÷ 8). Values are plain.

    Thread: the audio thread; every read is noexcept, allocation-free and lock-free. The
    sequencer calls stepValueAt only for steps that isStepAnimated reports, so a sequence with
    nothing moving costs no per-sample parameter reads, and seqSmoothAt only while
    isSeqSmoothAnimated reports, or for a smoother value that is not finite. */
struct StepSequencerReads
{
    virtual ~StepSequencerReads() = default;

    /** The step's raw (unmodulated, un-automated) plain value. */
    virtual float rawStepValue (int step) const noexcept = 0;
    /** The step is LFO-modulated or its host lane moves in this sub-block. */
    virtual bool isStepAnimated (int step) const noexcept = 0;
    /** The step is LFO-modulated in this sub-block (keeps the step actions' engines primed). */
    virtual bool isStepModulated (int step) const noexcept = 0;
    /** The step's modulated and automated value at a host-sample position. */
    virtual double stepValueAt (int step, double hostPosition) const noexcept = 0;
    /** The "seqsmooth" value at a position, modulating `base` (the smoother's value). */
    virtual double seqSmoothAt (double hostPosition, double base) const noexcept = 0;
    /** Whether "seqsmooth" may move in this sub-block. False promises that seqSmoothAt returns
        a finite `base` unchanged all through the sub-block, so the sequencer takes the
        smoother's value without the call. The default keeps every read. */
    virtual bool isSeqSmoothAnimated() const noexcept { return true; }
    /** The "seqswing" value at a position, from its own raw value. */
    virtual double seqSwingAt (double hostPosition) const noexcept = 0;
    /** The "seqhumanize" value at a position, from its own raw value. */
    virtual double seqHumanizeAt (double hostPosition) const noexcept = 0;
};

/** The sixteen-step sequencer's audio-rate part inside the render step.

    It owns the sequencer clock (cycle index and phase, set by the block routine and advanced
    here once per oversampled sample), the swing, humanize and "seqsmooth" smoothers, the step
    boundaries of the running cycle, the corner glide with the Orbit tour, the per-sample step
    records of the sub-block and the delay ring that hands them to the step actions together
    with the audio they belong to.

    Step values (0..19): 0..7 corners A..H (bit 0 x, bit 1 y, bit 2 z), 8 Hold, 9 Space,
    10 Repeat, 11 Vector Space, 12 Catch, 13 Throw, 14 Reverse, 15 Orbit, 16 Prism, 17 Melt,
    18 Lift, 19 Ground. A step's value is its parameter value truncated and clamped to 0..19.

    Call order for one sub-block of n host samples (n ≤ 256), all on the audio thread:
    1. beginSubBlock: swing and humanize, this sub-block's step table, the step actions'
       engine flags (before the input side);
    2. renderInputSide: the Hold/Catch input gate and the Throw tail for the corners' inputs;
    3. processOversampledSample for s = 0 .. 8n − 1 in order (the control pass): the sequencer
       point, and the step record of host sample s ÷ 8 at every eighth s;
    4. applyWetSide for i = 0 .. n − 1 after the corner mix: Catch and Vector Space on the wet;
    5. pushOutputEvent for i = 0 .. n − 1 in the output stage: the delayed record for the step
       actions.
    The records of the sub-block (getEvent) also carry what the Evolve step shuffle needs per
    host sample (cycle, step, stepSeconds); they are complete once call 3 has run. The block
    routine sets cycleIndex and phase (synced mode) and the smoothers' targets before the
    sub-blocks; the step table follows the clock at the next beginSubBlock.

    Thread: construction allocates the records (message thread). prepare snaps the state while
    no audio runs and allocates nothing. Every other member is for the audio thread only:
    noexcept, no allocation, no lock. Latency: none of its own; the ring delays the records by
    the delay given to prepare (host samples). */
class StepSequencer
{
public:
    static constexpr int numSteps = 16;
    static constexpr int maxSubBlock = 256;
    static constexpr int ringSize = 2048;

    /** Step-value sets for edgeFade: bit v stands for step value v. */
    static constexpr std::uint32_t holdSet = (1u << StepValue::hold) | (1u << StepValue::catchAction);
    static constexpr std::uint32_t vectorSpaceSet = 1u << StepValue::vectorSpace;

    StepSequencer();

    /** While no audio runs. The owner passes its raw "seqswing", "seqhumanize" and "seqsmooth"
        values and the point the glide starts from (normally the current vector point).
        sampleRate: host rate in Hz. ringDelay: the step records' delay in
        host samples (the wet and mix oversamplers' latency), clamped to 0..2047. The swing
        and humanize smoothers (40 ms at the host rate) and the "seqsmooth" smoother (40 ms at
        8 × the rate) snap to the given raw values; the glide rests at startPoint; phase and
        cycle index become 0; the records and the ring are cleared. No allocation. */
    void prepare (double sampleRate, int ringDelay, float rawSwing, float rawHumanize,
                  float rawSeqSmooth, VectorPathPoint startPoint) noexcept;

    /** Once per sub-block, first. Swing and humanize take their values at position 0 as targets
        and skip n samples; the step table of the cycle index is rebuilt with them; the step
        values are snapshot; the step actions' pitchEngineNeeded and catchEngineNeeded are set
        (sequence on and some step holds Lift/Ground, resp. Catch, or is modulated). */
    void beginSubBlock (int n, const BlockSettings& settings, const StepSequencerReads& reads,
                        StepActionProcessor& stepActions) noexcept;

    /** The input side, before the corner rows take their inputs. Fills gate[0..n) with the
        Hold/Catch input gate (0 inside a run of Hold and Catch steps, fading to 1 toward other
        steps; 1 everywhere when the sequence is off) and throwTail[0..n) with the Throw replay
        (zero unless the sequence runs unbypassed and a Throw step plays with a recording to
        replay). The input's clock runs ahead of the main one by the "x" modulation delay
        (xModulationDelay8x, oversampled samples) less the input oversampler's latency
        (inputOversamplerLatency, host samples), so the gate lines up with the audio it gates.
        Returns the corner (0..7) whose input gets the tail. Reads the step actions only. */
    int renderInputSide (int n, const BlockSettings& settings, const StepSequencerReads& reads,
                         double xModulationDelay8x, double inputOversamplerLatency,
                         const StepActionProcessor& stepActions, float* gate,
                         StereoSample* throwTail) noexcept;

    /** The control pass at 8 × the rate, called for s = 0 .. 8n − 1 in order. Finds the current
        step, its corner (a non-corner step keeps the last corner before it; Throw heads for
        the next corner after it), writes the record of host sample s ÷ 8 when s is a multiple
        of 8, glides toward the corner along the log-S curve over "seqsmooth" of the step
        (at least 4 ms), tours all eight corners during an Orbit step, and advances the phase
        (a wrap increments the cycle index and rebuilds the step table). Returns the sequencer
        point (each axis 0..1), which the caller blends in by the sequence amount. */
    VectorPathPoint processOversampledSample (int s, const BlockSettings& settings,
                                              const StepSequencerReads& reads) noexcept;

    /** After the corner mix, for host sample i of this sub-block (its undelayed record): Catch
        blends the wet toward the step actions' spectral freeze, Vector Space fades the wet out
        inside its step. Drives the step actions' catch members and feeds their catch frames
        while a Catch step could play. */
    void applyWetSide (int i, float& wetL, float& wetR, StepActionProcessor& stepActions) noexcept;

    /** Output stage, host sample i in order: the record of sample i enters the ring, and the
        record written ringDelay samples earlier comes out (the cleared record until then). The
        reference stays valid until ringSize − ringDelay further pushes. */
    const StepEvent& pushOutputEvent (int i) noexcept;

    /** The record of host sample i (0..255) of the sub-block, as the control pass wrote it. */
    const StepEvent& getEvent (int i) const noexcept { return events[(size_t) i]; }

    /** The step of the last oversampled sample when sequenceOn, else −1 (for the editor). */
    int getCurrentStep (bool sequenceOn) const noexcept { return sequenceOn ? lastStepOfPass : -1; }

    /** The sequencer point of the last oversampled sample. */
    VectorPathPoint getPoint() const noexcept { return point; }

    /** The step boundaries of the running cycle (17 values, 0 .. 1). */
    const double* getStepTable() const noexcept { return table; }

    //==============================================================================
    // Pure helpers (any thread).

    /** x clamped to 0..1, then x² × (3 − 2x). */
    static float smoothstep (float x) noexcept;

    /** A step value from a parameter value: truncated and clamped to 0..19 (non-finite → 0). */
    static int toStepValue (double value) noexcept;

    /** The edge fade of a step whose value is in `set` (bits of step values): with
        fade = max(min(clamp(smooth, 0, 1) × length, 0.5 × length), 0.0015) seconds, the larger
        of 1 − smoothstep(position × length ÷ fade) (when the previous value is not in the set)
        and 1 − smoothstep((1 − position) × length ÷ fade) (when the next one is not). 0 inside
        a run of steps from the set, 1 at a boundary with another value. position: 0..1 in the
        step; lengthSeconds: the step's length. */
    static float edgeFade (double smooth, std::uint32_t set, double position, double lengthSeconds,
                           int previousValue, int nextValue) noexcept;

    /** Step boundaries of one cycle: out[0] = 0, out[16] = 1, and for i = 1..15
        (i + (i odd ? swing × 0.5 : 0) + j(i) × 0.15 × humanize) ÷ 16, with j(i) in −1..1 a
        jitter fixed by the cycle index and i. */
    static void makeStepTable (double out[17], std::int64_t cycle, float swingAmount, float humanizeAmount) noexcept;

    /** The step that covers `phase`: the first s with phase < table[s + 1], else 15. */
    static int findStep (const double stepTable[17], double stepPhase) noexcept;

    /** The corner's position in the unit cube: bits 0, 1, 2 as x, y, z. */
    static VectorPathPoint cornerPosition (int corner) noexcept;

    //==============================================================================
    // Clock and smoothers: the block routine sets the clock at block starts in synced mode
    // and the smoothers' targets; the lanes sync the smoothers. Audio thread.

    std::int64_t cycleIndex = 0;
    double phase = 0.0;                 // 0..1 within the cycle
    LinearSmoother swingSmoother;       // host rate, 40 ms
    LinearSmoother humanizeSmoother;    // host rate, 40 ms
    LinearSmoother seqSmoothSmoother;   // 8 × host rate, 40 ms

private:
    /** The step table of a cycle from the current swing and humanize. */
    void rebuildTable (std::int64_t cycle) noexcept;
    /** findStep (table, phase), starting from the step the last call found. */
    int currentStep() noexcept;
    int readStep (int step, double hostPosition, const StepSequencerReads& reads) const noexcept;
    /** "seqsmooth" at a position over the smoother's value: the smoother's own value while
        nothing moves it (what the owner's read returns then), else the owner's read. */
    double smoothAt (double hostPosition, float base, const StepSequencerReads& reads) const noexcept
    {
        return (smoothAnimated || ! std::isfinite (base)) ? reads.seqSmoothAt (hostPosition, (double) base)
                                                          : (double) base;
    }
    int searchCorner (int step, int direction, double hostPosition, const StepSequencerReads& reads) const noexcept;

    const float* logTable; // the glide curve, 2,049 entries over 0..1 (built on construction)

    double sampleRate = 48000.0;
    int ringDelay = 0;
    int ringWrite = 0;

    float swing = 0.0f, humanize = 0.0f;
    double table[17] {};
    bool tableRises = false; // table[s] ≤ table[s + 1] for every s
    int stepHint = 0;        // the step currentStep found last

    // Per sub-block snapshot of the steps.
    int rawValues[numSteps] {};
    bool animated[numSteps] {};
    bool smoothAnimated = true; // "seqsmooth" may move in this sub-block

    // The glide's gain once it has arrived (progress 1), as the log-S lookup gives it there.
    float arrivedGain = 1.0f;

    // Glide.
    VectorPathPoint glideStart, glideTarget, point;
    double progress = 1.0;
    int lastCorner = -1;
    int lastStep = -1;
    int lastStepOfPass = -1;

    std::vector<StepEvent> events; // maxSubBlock records of the sub-block
    std::vector<StepEvent> ring;   // ringSize records
};
