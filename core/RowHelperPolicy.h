#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

/**
    How many of the task pool's helpers the render step's batches wake: the fewest with which
    the sub-blocks are expected to end well inside their time, by what recent sub-blocks
    measured. A block that ends in time on fewer threads needs no more: every helper woken
    adds CPU (the wake, the helper's wake-up and sleep, rows on another core's cold caches),
    and on a machine whose wakes are slow (a hypervisor's) that added 40 % or more to the
    process's CPU for blocks that did not need it.

    The measure, per sub-block: the audio thread's own work S (what no helper can take off it)
    and the rows' work R (the corner, spectral and fish rows, whoever ran them), each over the
    sub-block's duration. With k helpers a sub-block is expected to last
        S + R * ceil (8 / (k + 1)) / 8 + 100 us,
    its batches' eight rows shared by k + 1 threads, the batch lasting as long as the thread
    with the most rows (so five to seven helpers end it no sooner than four). The first
    helpers join when one thread is expected to exceed engageLoad, more when those in use are
    expected to exceed aimLoad, each time up to the fewest expected at or under aimLoad; one is
    let go when one fewer is expected at or under releaseLoad, and the last one when one thread
    alone is expected at or under releaseLastLoad. The gaps between them keep a steady load
    from flapping.

    S is the audio thread's time outside the pool's calls. By the CPU clock it still holds the
    pool's own cost there (the kick's system call, spinning for the helpers); by the steady
    clock it holds whatever preempted the thread; the smaller of the two is taken, so neither
    the pool's cost (which kept the helpers engaged by its own weight) nor a busy machine that
    takes the thread's core (where helpers only queue for the cores) asks for helpers. R is the
    helpers' CPU time in rows plus the audio thread's rows by the steady clock.

    Smoothed: the median of the last three sub-blocks, so that a lone slow one (the machine's
    stall, a late wake-up) moves nothing, then fast to rise (a twentieth of a second) and slow
    to fall (half a second). A sub-block counts as at most twice the smoothed load, or one full
    sub-block if that is more: a few slow blocks in a row move it little, while a load heavier
    than one thread can carry still reaches its level within a few rises.

    Only which threads run the rows depends on it: rows write disjoint data, so the output is
    the same bit for bit whoever runs them, and whatever the timing.

    Threads: prepare on the preparing thread while no block runs; the rest on the audio
    thread. No lock, no allocation; the caller reads the thread CPU clock twice a sub-block and
    the steady clock a few times a batch.
*/
class RowHelperPolicy
{
public:
    /** Expected share of the sub-block above which helpers are added, the share the helpers
        then aim at, and the share at or under which one helper fewer would still do. The
        default state needs none (a quarter to a third of the block on one thread); Evolve's 64
        fish take two or three at blocks of 64 and 256 on an AVX2 processor. */
    static constexpr double engageLoad = 0.55;
    static constexpr double aimLoad = 0.45;
    static constexpr double releaseLoad = 0.40;

    /** The share at or under which the last helper goes: just under engageLoad. A load that
        one thread carries in time gains nothing from a helper but pays for it (a wake and a
        wake-up per batch, rows on another core's cold caches: a sixth more CPU for Evolve's
        fish at blocks of 256), and a block between releaseLoad and engageLoad is one. At
        releaseLoad a helper engaged once by the first blocks' cold start stayed for good at
        about half the block; the allowance still keeps small blocks, where the stakes are the
        block's time, on the side of engaging. */
    static constexpr double releaseLastLoad = 0.52;

    /** Added to every expected sub-block: what does not shrink with the block (a helper's
        wake-up, rows that end unevenly, the machine's jitter), so that small blocks, where it
        is a larger share, keep a wider margin. */
    static constexpr double allowanceSeconds = 100.0e-6;

    /** Time constants of the smoothing while the load rises and while it falls. */
    static constexpr double riseSeconds = 0.05;
    static constexpr double fallSeconds = 0.5;

    /** Rows of a batch (the corners; 64 fish make as many fish rows): the grain the work is cut
        into, and so one fewer than the most helpers that can shorten a batch. */
    static constexpr int rowsPerBatch = 8;
    static constexpr int mostHelpers = rowsPerBatch - 1;

    /** How the helpers are chosen: by the measured need, always as many as a batch allows
        (tests that must see rows on helpers whatever the machine's speed) or never. */
    enum class Mode { measured, always, never };

    /** Preparing thread: forgets the measure; no helpers until it asks for them. */
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
        serialLoad = rowLoad = allowance = 0.0;
        lastSerial[0] = lastSerial[1] = lastRows[0] = lastRows[1] = 0.0;
        chosen = 0;
    }

    /** Preparing thread, or a test before the blocks it renders. */
    void setMode (Mode newMode) noexcept { mode = newMode; }

    /** Audio thread: a sub-block of n samples starts / has ended with the audio thread's CPU
        clock at cpuNs and the steady clock at wallNs. */
    void beginSubBlock (std::int64_t cpuNs, std::int64_t wallNs) noexcept
    {
        subBlockCpuNs = cpuNs;
        subBlockWallNs = wallNs;
        helperRowNs = callerRowNs = callerPoolNs = 0;
    }
    void endSubBlock (std::int64_t cpuNs, std::int64_t wallNs, int n) noexcept
    {
        const auto ownByCpu = cpuNs - subBlockCpuNs - callerRowNs;
        const auto ownByWall = wallNs - subBlockWallNs - callerPoolNs;
        const auto own = std::max<std::int64_t> (0, std::min (ownByCpu, ownByWall));
        update (static_cast<double> (own), static_cast<double> (callerRowNs + helperRowNs), n);
    }

    /** Audio thread: one finished batch of the current sub-block: the CPU time helpers spent
        in its rows, and on the audio thread (steady clock) the time its own rows took and the
        time the batch's calls took altogether. */
    void noteBatch (std::int64_t helpersRowNs, std::int64_t ownRowNs, std::int64_t ownPoolNs) noexcept
    {
        helperRowNs += helpersRowNs;
        callerRowNs += ownRowNs;
        callerPoolNs += ownPoolNs;
    }

    /** Audio thread: one sub-block of n samples had serialNs of the audio thread's own work
        and rowNs of rows, on whichever threads. */
    void update (double serialNs, double rowNs, int n) noexcept
    {
        if (n <= 0)
            return;
        const double seconds = static_cast<double> (n) / sampleRate;
        allowance = allowanceSeconds / seconds;
        double s = std::clamp (1.0e-9 * serialNs / seconds, 0.0, 1.0);
        double r = std::max (0.0, 1.0e-9 * rowNs / seconds);
        const double most = std::max (1.0, 2.0 * (serialLoad + rowLoad));
        if (s + r > most)
        {
            s = std::min (s, most);
            r = most - s;
        }
        // The median of the last three sub-blocks: a lone slow one (a stall, a late wake-up)
        // moves nothing.
        const auto smooth = [seconds] (double& level, double (&last)[2], double x)
        {
            const double median = std::max (std::min (last[0], last[1]), std::min (std::max (last[0], last[1]), x));
            last[0] = last[1];
            last[1] = x;
            const double tau = median > level ? riseSeconds : fallSeconds;
            level += (1.0 - std::exp (-seconds / tau)) * (median - level);
        };
        smooth (serialLoad, lastSerial, s);
        smooth (rowLoad, lastRows, r);

        // The first helper only once one thread clearly cannot keep the aim; more once those
        // in use miss it (while the load still rises, the first step may fall short).
        if (expectedLoad (chosen) > (chosen == 0 ? engageLoad : aimLoad))
        {
            int k = chosen + 1;
            while (k < mostHelpers && expectedLoad (k) > aimLoad)
                ++k;
            chosen = std::min (k, mostHelpers);
        }
        else if (chosen > 0 && expectedLoad (chosen - 1) <= (chosen == 1 ? releaseLastLoad : releaseLoad))
        {
            --chosen;
        }
    }

    /** The share of a sub-block it is expected to last with k helpers, by the smoothed measure. */
    double expectedLoad (int k) const noexcept
    {
        const int participants = std::clamp (k, 0, mostHelpers) + 1;
        const int slowestRows = (rowsPerBatch + participants - 1) / participants;
        return serialLoad + rowLoad * slowestRows / rowsPerBatch + allowance;
    }

    /** Audio thread: the helpers a batch wakes, out of the `most` its own rule allows. */
    int helpers (int most) const noexcept
    {
        const int wanted = mode == Mode::always ? most : mode == Mode::measured ? chosen : 0;
        return std::clamp (wanted, 0, std::max (0, most));
    }

    /** The helpers the measure asks for now (before a batch's own cap). */
    int getChosenHelpers() const noexcept { return chosen; }
    bool isEngaged() const noexcept { return chosen > 0; }
    double getSerialLoad() const noexcept { return serialLoad; }
    double getRowLoad() const noexcept { return rowLoad; }

private:
    double sampleRate = 48000.0;
    double serialLoad = 0.0, rowLoad = 0.0, allowance = 0.0;
    double lastSerial[2] {}, lastRows[2] {};   // the two sub-blocks before
    int chosen = 0;
    Mode mode = Mode::measured;
    std::int64_t subBlockCpuNs = 0, subBlockWallNs = 0;
    std::int64_t helperRowNs = 0, callerRowNs = 0, callerPoolNs = 0;
};
