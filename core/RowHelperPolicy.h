#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

/**
    Whether the render step's batches wake the task pool's helpers: only while the sub-blocks'
    work, the CPU time it would take on the audio thread alone, fills a large share of their
    duration.

    Below that the audio thread ends every block well inside its time on its own, and every
    helper woken only adds CPU: the audio thread's wake, the helper's wake-up and sleep, and
    rows that run on another core's cold caches (the default state at blocks of 128 to 1,024
    spent 1.2-1.5 times the single thread's CPU for a shorter mean block it did not need).
    Above it (Evolve's fish, a slow machine, many long impulses) the helpers take rows off the
    audio thread and its worst blocks with them.

    The measure: each sub-block's CPU time on the audio thread plus the CPU time helpers spent
    in its rows, over the sub-block's duration. CPU time, not wall time: a busy machine that
    takes the thread's core stretches the wall time, and helpers would only add threads to
    the queue for the cores; on a host's real-time audio thread the two are alike. Smoothed, fast
    to rise (a twentieth of a second) and slow to fall (half a second), with a gap between the
    load that engages the helpers and the one that releases them. A sub-block counts as full at
    most, however long it took: a lone slow block (the machine's stall, not the work) engages
    nothing, and a steady load does not flap.

    Only which threads run the rows depends on it: rows write disjoint data, so the output is
    the same bit for bit whoever runs them, and whatever the timing.

    Threads: prepare on the preparing thread while no block runs; the rest on the audio
    thread. No lock, no allocation; the caller reads the thread CPU clock twice a sub-block.
*/
class RowHelperPolicy
{
public:
    /** Smoothed load (work over duration) above which the helpers join, and below which they
        stop again. While they run, the measure holds the pool's own cost too (wake-ups, rows on
        cold caches: a fifth to a third more), so the release sits only that much lower: a
        load that engaged them once for a moment lets go again once it is light. */
    static constexpr double engageLoad = 0.55;
    static constexpr double releaseLoad = 0.42;

    /** Time constants of the smoothing while the load rises and while it falls. */
    static constexpr double riseSeconds = 0.05;
    static constexpr double fallSeconds = 0.5;

    /** How the helpers are chosen: by the measured load, always (tests that must see rows on
        helpers whatever the machine's speed) or never. */
    enum class Mode { measured, always, never };

    /** Preparing thread: forgets the load; the helpers start released. */
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
        load = 0.0;
        engaged = false;
    }

    /** Preparing thread, or a test before the blocks it renders. */
    void setMode (Mode newMode) noexcept { mode = newMode; }

    /** Audio thread: adds the CPU time helpers spent in the last batch's rows to the current
        sub-block's measure. */
    void noteBatch (std::int64_t helperRowNs) noexcept { helperNs += helperRowNs; }

    /** Audio thread: a sub-block of n samples starts / has ended with the audio thread's CPU
        clock at cpuNs. */
    void beginSubBlock (std::int64_t cpuNs) noexcept
    {
        subBlockStartNs = cpuNs;
        helperNs = 0;
    }
    void endSubBlock (std::int64_t cpuNs, int n) noexcept
    {
        update (static_cast<double> (cpuNs - subBlockStartNs + helperNs), n);
    }

    /** Audio thread: one sub-block of n samples took workNs of work on all threads together. */
    void update (double workNs, int n) noexcept
    {
        if (n <= 0)
            return;
        const double seconds = static_cast<double> (n) / sampleRate;
        const double x = std::clamp (1.0e-9 * workNs / seconds, 0.0, 1.0);
        const double tau = x > load ? riseSeconds : fallSeconds;
        load += (1.0 - std::exp (-seconds / tau)) * (x - load);
        if (! engaged && load > engageLoad)
            engaged = true;
        else if (engaged && load < releaseLoad)
            engaged = false;
    }

    /** Audio thread: the helpers a batch wakes, out of the `most` its own rule allows. */
    int helpers (int most) const noexcept
    {
        const bool on = mode == Mode::always || (mode == Mode::measured && engaged);
        return on ? std::max (0, most) : 0;
    }

    bool isEngaged() const noexcept { return engaged; }
    double getLoad() const noexcept { return load; }

private:
    double sampleRate = 48000.0;
    double load = 0.0;
    bool engaged = false;
    Mode mode = Mode::measured;
    std::int64_t subBlockStartNs = 0, helperNs = 0;
};
