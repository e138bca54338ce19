#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** One point of a custom LFO curve.
    x: position in the cycle, 0..1. y: value, -1..1. bend: curvature of the segment that starts
    at this point, -1..1 (0 linear, positive starts slowly, negative starts fast). */
struct LfoNode
{
    float x = 0.0f;
    float y = 0.0f;
    float bend = 0.0f;
};

/** The playing form of one LFO wave: ten band-limited levels of one cycle, level k = 0..9 one
    after the other, each 2,049 floats (samples 0..2047 of the cycle and, at 2048, a copy of
    sample 0 so that interpolation never wraps). Level 0 is the smoothest, level 9 the most
    detailed. About 80 kB; allocated and freed as a whole, only off the audio thread. */
struct LfoBandLimitedSet
{
    static constexpr int numLevels = 10;
    static constexpr int cycleLength = 2048;
    static constexpr int levelLength = cycleLength + 1;

    std::array<float, (size_t) numLevels * (size_t) levelLength> values {};

    const float* level (int k) const noexcept { return values.data() + (size_t) k * (size_t) levelLength; }
    float* level (int k) noexcept { return values.data() + (size_t) k * (size_t) levelLength; }
};

/*  One LFO's wave. Wave types follow the LFO's "shape" choice: 0 Sine, 1 Triangle, 2 Sawtooth,
    3 Square, 4 Custom.

    Two forms:
    - the editable form, a 64-value table (the custom wave at x = i/64) and, for a custom wave
      drawn as a curve, its points. The message thread (editor, state) and the builder thread
      use it under the shape's own lock; every change increments a version counter.
    - the playing form, a band-limited set that the builder thread rebuilds when the type or the
      version changed (refreshBandLimited) and the audio thread reads without a lock
      (readBandLimited), fading over to each new set.

    Hand-over: the builder exchanges a new set into the published slot; the audio thread, when
    no fade runs and the retired slot is empty, takes it by exchange, fades from the old set to
    it, and then parks the old set in the retired slot; the builder frees whatever it finds
    there. So every set is allocated and freed off the audio thread, and one fade runs at a time.
*/
class LFOShape
{
public:
    static constexpr int tableSize = 64;
    static constexpr int maxCustomPoints = 65;

    /** Message thread (the processor's constructor). Allocates: the table is a sine and the
        current set is its band-limited sine; nothing is published or retired. */
    LFOShape();

    /** Frees every set the shape holds (current, fading, published, retired). Call only when
        neither the audio thread nor the builder thread uses the shape any more. */
    ~LFOShape();

    LFOShape (const LFOShape&) = delete;
    LFOShape& operator= (const LFOShape&) = delete;

    //==============================================================================
    // Editable form. Message or builder thread; take the lock; allocate.

    /** The points the editor shows for a wave type. Custom (4) with points: a copy of them.
        0..3: the fixed point sets of the built-in waves. Anything else (custom without points,
        or an unknown type): 65 points (i/64, fillTable value at i mod 64, bend 0), i = 0..64. */
    std::vector<LfoNode> getEditablePoints (int type) const;

    /** A copy of the custom curve's points; empty when the custom wave is only a table. */
    std::vector<LfoNode> getCustomPoints() const;

    /** Replaces the custom curve. Points with a non-finite coordinate are dropped, x is clamped
        to 0..1 and y and bend to -1..1; when fewer than 2 or more than 65 points remain, nothing
        changes. The rest is sorted by x (stable), the first x becomes 0 and the last 1; then the
        table is resampled from the curve and the version incremented. */
    void setCustomPoints (const std::vector<LfoNode>& points);

    /** Writes the 64 table values of a wave type: 4 copies the custom table, 0..2 compute the
        sine, triangle and sawtooth at i/64, every other value the square. */
    void fillTable (int type, float* out) const;

    /** Replaces the custom table with 64 values and clears the points: a non-finite value is
        stored as 0, others are clamped to -1..1. Increments the version unless the table and
        the (empty) points stay as they were. */
    void setTableValues (const float* values);

    /** The change counter of table and points; 1 after construction. Any thread. */
    std::uint64_t getVersion() const noexcept { return version.load (std::memory_order_acquire); }

    //==============================================================================
    // Playing form.

    /** Builder thread. Frees the set parked in the retired slot; then, when the wave type or the
        version differs from the last build, builds a new set (FFT or smoothing, allocates) and
        publishes it, freeing a set that was published earlier and never taken. The first call
        always builds (nothing has been built yet). */
    void refreshBandLimited (int type);

    /** Audio thread. The wave at a phase in cycles (only its fractional part counts; negative
        phases wrap) read at `rate` cycles per host sample (sign ignored; picks the band-limited
        levels). Takes a newly published set when no fade runs and fades over to it at the
        crossfade step per call. No lock, allocation or system call. */
    float readBandLimited (double phase, double rate) noexcept;

    /** Preparation, before the audio thread runs: the fade to a new set lasts 50 ms of reads at
        `readsPerSecond` (the processor passes 8 x the host sample rate): step = 1 / (0.05 x rate).
        A rate that is not a positive finite number makes new sets take over at once. */
    void setCrossfadeRate (double readsPerSecond) noexcept;

    /** Audio thread (or tests with no audio thread): true while a fade to a new set runs. */
    bool isCrossfading() const noexcept { return previousSet != nullptr; }

    /** Any thread, for diagnostics: whether a set waits in the published or the retired slot. */
    bool hasPublishedSet() const noexcept { return publishedSet.load (std::memory_order_relaxed) != nullptr; }
    bool hasRetiredSet() const noexcept   { return retiredSet.load (std::memory_order_relaxed) != nullptr; }

private:
    juce::CriticalSection lock;
    std::array<float, tableSize> table {};                  // guarded by lock
    std::vector<LfoNode> points;                            // guarded by lock
    std::atomic<std::uint64_t> version { 1 };               // incremented under lock, read anywhere

    std::uint64_t builtVersion = 0;                         // builder thread only
    int builtType = -1;                                     // builder thread only

    LfoBandLimitedSet* currentSet = nullptr;                // audio thread only
    LfoBandLimitedSet* previousSet = nullptr;               // audio thread only; null unless fading
    float crossfadePosition = 1.0f;                         // audio thread only
    float crossfadeStep = 0.0f;                             // set by preparation, read by audio thread

    // Written by the builder (exchange), taken by the audio thread (exchange).
    std::atomic<LfoBandLimitedSet*> publishedSet { nullptr };
    // Written by the audio thread (release store), taken by the builder (exchange).
    std::atomic<LfoBandLimitedSet*> retiredSet { nullptr };
};

/** Any thread. The custom curve at x (clamped to 0..1), points sorted by x: 0 with fewer than
    2 points; past the last point's x its y; otherwise the segment from point i-1 to the first
    point i >= 1 with a greater x, shaped by point i-1's bend. */
float evaluateShapeCurve (const std::vector<LfoNode>& points, double x);

/** Any thread. The curvature law: t^(8 bend + 1) for bend >= 0, else 1 - (1 - t)^(1 - 8 bend). */
float shapeCurvature (float t, float bend);

/** Builder or message thread; allocates and runs FFTs. A new band-limited set of a wave type:
    types 0..2 from the computed wave, band-limited by FFT with a linear taper and normalised to
    peak 1 per level; 3 (square) and 4 or any other value (custom: the curve when `points` is not
    empty, else the 64-value table read cyclically) by two running-mean passes of 2048 / 2^k
    samples (clamped to 2..1024), a symmetric triangular smoothing with no normalisation. */
std::unique_ptr<LfoBandLimitedSet> buildBandLimitedSet (const float* table,
                                                        int type,
                                                        const std::vector<LfoNode>& points);

/** Any thread; no allocation. One set at a phase in cycles (fractional part) and a rate in
    cycles per sample (picks and blends two neighbouring levels). */
float readBandLimitedSet (const LfoBandLimitedSet& set, double phase, double rate) noexcept;
