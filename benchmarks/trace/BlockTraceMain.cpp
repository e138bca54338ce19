// kestrimon_block_trace: where the render step's time goes, block by block.
//
// Runs one case of the render benchmark (PluginRenderCases.h) with a RenderTrace attached, so
// that every stage of the block routine and every row of the real-time task pool leaves an
// event (stage, thread, item, start, end), then reports:
//   - the blocks' wall time (mean, p99, worst) and the CPU per second of audio: the whole
//     process, the audio thread alone and the rest (the pool's workers);
//   - per stage: how often it runs per block and its time per block (mean, p99, worst);
//   - how many blocks ran rows on helpers, and how many helpers the policy chose (it wakes the
//     fewest that keep the sub-blocks well inside their time; --helpers forces its choice);
//   - per pool thread: its rows' time per block and how long after the kick its first row of a
//     batch started (the wake-up latency);
//   - the machine's noise: a fixed piece of arithmetic timed many times right after the run,
//     whose worst over mean shows how far this machine (other processes, a virtual machine's
//     host) alone stretches the same work; a block's spike inside that spread is the machine's;
//   - the worst blocks, each broken down into its audio-thread stages and its rows (which row,
//     on which thread, when it started and how long it took).
// The load average is printed beside the wall times: on a busy machine they are noisy.
//
// Whether a worst block was the machine's or the render step's (each worst block is attributed):
//   --counters        every event also carries its thread's minor/major page faults and
//                     involuntary context switches (getrusage per event: slows the trace a little);
//   --stall-probe L   a probe thread on each core of the list L (e.g. 6 or 5,6) runs fixed work and
//                     notes its gaps; a worst block overlapped by a probe's host stall (the probe's
//                     CPU clock kept counting through the gap) was slowed by the machine;
//   --runs R          the whole case R times, each from a fresh preparation: a spike at the same
//                     block in most runs is deterministic, so ours (3 or more runs: with two, a
//                     block above p99 in both happens by chance a few times in 10 s);
//   --first-blocks K  the first K blocks after preparation (the warm-up, traced from the start).
//
//   kestrimon_block_trace [--case default|evolve64|long12s|lfo16|spectral64] [--block N] [--pool|--single]
//                         [--seconds S] [--worst K] [--events FILE] [--digest] [--host-realtime]
//                         [--helpers measured|always|never] [--counters] [--stall-probe CORES]
//                         [--runs R] [--first-blocks K]
// --host-realtime runs the rendering thread in SCHED_FIFO at priority 20, as a host's audio
// thread runs; the pool's workers follow it into SCHED_FIFO at 10, below it, so a worker woken
// on its core waits or moves instead of preempting it. Without it the rendering thread and the
// workers all run at normal priority, as beside a host whose audio thread is not real-time.
// --digest prints a hash of every output sample (all blocks, warm-up excluded): two builds that
// print the same hash rendered the case bit for bit alike (the default and 12 s cases are
// deterministic; the Evolve case's builder thread makes it timing-dependent).
// --helpers measured|always|never: how the pooled batches choose their helpers; measured (the
// product's rule) wakes as many as the measured work needs, always and never force it either way
// to compare.
// --events writes every event as CSV (block,stage,thread,item,start_us,duration_us,cpu_us,faults,
// involuntary_switches, times from the first event) for a closer look, and the first blocks'
// (the warm-up from preparation on) to the same name with ".first" added.

#include "../BlockTiming.h"
#include "../PluginRenderCases.h"
#include "StallProbe.h"
#include "engine/KernelCpuFeatures.h"
#include "platform/RealtimeScheduling.h"
#include "tests/support/TestHome.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <sched.h>
#include <string>
#include <vector>

namespace
{
using Stage = RenderTrace::Stage;

// The rendering thread's SCHED_FIFO priority with --host-realtime: above the pool's workers.
constexpr int hostPriority = 2 * RealtimeSchedulingScope::workerPriority;

struct Options
{
    render_cases::Case c = render_cases::Case::defaultState;
    int blockSize = 64;
    bool pooled = true;
    int seconds = 10;
    int worst = 5;
    std::string eventsFile;
    bool digest = false;
    bool hostRealtime = false;
    RowHelperPolicy::Mode helpers = RowHelperPolicy::Mode::measured;
    bool counters = false;
    std::vector<int> probeCores;
    int runs = 1;
    int firstBlocks = 8;
};

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--case")
        {
            const auto v = value();
            if (v == "default") o.c = render_cases::Case::defaultState;
            else if (v == "evolve64") o.c = render_cases::Case::evolve64;
            else if (v == "long12s") o.c = render_cases::Case::long12s;
            else if (v == "lfo16") o.c = render_cases::Case::lfo16;
            else if (v == "spectral64") o.c = render_cases::Case::spectral64;
            else return false;
        }
        else if (a == "--block") o.blockSize = std::atoi (value().c_str());
        else if (a == "--pool") o.pooled = true;
        else if (a == "--single") o.pooled = false;
        else if (a == "--seconds") o.seconds = std::atoi (value().c_str());
        else if (a == "--worst") o.worst = std::atoi (value().c_str());
        else if (a == "--events") o.eventsFile = value();
        else if (a == "--digest") o.digest = true;
        else if (a == "--host-realtime") o.hostRealtime = true;
        else if (a == "--helpers")
        {
            const auto v = value();
            if (v == "measured") o.helpers = RowHelperPolicy::Mode::measured;
            else if (v == "always") o.helpers = RowHelperPolicy::Mode::always;
            else if (v == "never") o.helpers = RowHelperPolicy::Mode::never;
            else return false;
        }
        else if (a == "--counters") o.counters = true;
        else if (a == "--stall-probe")
        {
            std::stringstream list (value());
            std::string core;
            while (std::getline (list, core, ','))
                o.probeCores.push_back (std::atoi (core.c_str()));
            if (o.probeCores.empty())
                return false;
        }
        else if (a == "--runs") o.runs = std::atoi (value().c_str());
        else if (a == "--first-blocks") o.firstBlocks = std::atoi (value().c_str());
        else return false;
    }
    return o.runs >= 1 && o.firstBlocks >= 0 && o.blockSize >= 1 && o.blockSize <= 4096 && o.seconds >= 1 && o.worst >= 0;
}

std::string loadAverage()
{
    std::ifstream f ("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double> (ts.tv_sec) + 1.0e-9 * static_cast<double> (ts.tv_nsec);
}

/** The machine's own noise: a fixed piece of arithmetic (no memory traffic, no system call),
    timed by the thread's CPU clock `runs` times. Its spread is what the same work costs at
    different moments on this machine; a worst block no larger than its worst over its mean
    says nothing about the render step. Returns the times in microseconds. */
std::vector<double> fixedWorkProbe (int runs)
{
    std::vector<double> times;
    times.reserve ((size_t) runs);
    volatile double sink = 0.0;
    for (int r = 0; r < runs; ++r)
    {
        const double start = threadCpuSeconds();
        double x = 1.0;
        for (int k = 0; k < 40000; ++k)
            x = x * 1.0000001 + 1.0e-9;
        sink = sink + x;
        times.push_back (1.0e6 * (threadCpuSeconds() - start));
    }
    return times;
}

/** Mean, 99th percentile and maximum of a set of values (microseconds). */
struct Spread
{
    double mean = 0.0, p99 = 0.0, max = 0.0;

    static Spread of (std::vector<double> v)
    {
        Spread s;
        if (v.empty())
            return s;
        std::sort (v.begin(), v.end());
        double sum = 0.0;
        for (double x : v)
            sum += x;
        s.mean = sum / static_cast<double> (v.size());
        s.p99 = v[std::min (v.size() - 1, v.size() * 99 / 100)];
        s.max = v.back();
        return s;
    }
};

double micros (std::int64_t ns) { return 1.0e-3 * static_cast<double> (ns); }

std::string threadName (int thread)
{
    return thread == 0 ? std::string ("audio") : "DSP " + std::to_string (thread + 1);
}

void report (const Options& o, const std::vector<RenderTrace::Event>& events, std::uint32_t blocks, double cpu, double audioCpu,
             const std::string& loadBefore)
{
    const double audioSeconds = static_cast<double> (blocks) * o.blockSize / render_cases::sampleRate;
    std::map<std::uint32_t, std::vector<const RenderTrace::Event*>> byBlock;
    for (const auto& e : events)
        byBlock[e.block].push_back (&e);

    // Blocks' wall time, and the audio thread's CPU time within them.
    std::vector<double> blockTimes, blockCpu;
    std::vector<std::pair<double, std::uint32_t>> ranked, rankedCpu;
    for (const auto& [b, list] : byBlock)
        for (const auto* e : list)
            if (e->stage == Stage::block)
            {
                blockTimes.push_back (micros (e->endNs - e->startNs));
                blockCpu.push_back (micros (e->cpuNs));
                ranked.emplace_back (blockTimes.back(), b);
                rankedCpu.emplace_back (blockCpu.back(), b);
            }
    const auto wall = Spread::of (blockTimes);
    const auto wallCpu = Spread::of (blockCpu);
    std::printf ("case %s, block %d, %s%s, %.0f s of audio at %.0f Hz (%u blocks)\n", render_cases::caseName (o.c), o.blockSize,
                 o.pooled ? "task pool" : "single thread", o.hostRealtime ? ", rendering thread real-time" : "", audioSeconds,
                 render_cases::sampleRate, blocks);
    std::printf ("load average before: %s, after: %s\n", loadBefore.c_str(), loadAverage().c_str());
    std::printf ("CPU dispatch level: %s\n", KernelCpuFeatures::describeCurrent());
    std::printf ("block wall time: mean %.1f us, p99 %.1f us, worst %.1f us (budget %.1f us)\n", wall.mean, wall.p99, wall.max,
                 1.0e6 * o.blockSize / render_cases::sampleRate);
    std::printf ("block audio-thread CPU: mean %.1f us, p99 %.1f us, worst %.1f us\n", wallCpu.mean, wallCpu.p99, wallCpu.max);
    std::printf ("CPU per second of audio: process %.3f, audio thread %.3f, other threads %.3f\n\n", cpu / audioSeconds,
                 audioCpu / audioSeconds, (cpu - audioCpu) / audioSeconds);

    // Per stage, summed within each block.
    std::printf ("%-14s %8s %9s %9s %9s  %9s %9s %9s   (us per block)\n", "stage", "per blk", "wall mean", "p99", "worst",
                 "cpu mean", "p99", "worst");
    for (int s = 0; s < static_cast<int> (Stage::count); ++s)
    {
        std::vector<double> perBlock, perBlockCpu;
        std::size_t count = 0;
        for (const auto& [b, list] : byBlock)
        {
            double sum = 0.0, sumCpu = 0.0;
            bool any = false;
            for (const auto* e : list)
                if (static_cast<int> (e->stage) == s)
                {
                    sum += micros (e->endNs - e->startNs);
                    sumCpu += micros (e->cpuNs);
                    any = true;
                    ++count;
                }
            if (any)
            {
                perBlock.push_back (sum);
                perBlockCpu.push_back (sumCpu);
            }
        }
        if (perBlock.empty())
            continue;
        const auto sp = Spread::of (perBlock);
        const auto sc = Spread::of (perBlockCpu);
        std::printf ("%-14s %8.2f %9.1f %9.1f %9.1f  %9.1f %9.1f %9.1f\n", RenderTrace::stageName (static_cast<Stage> (s)),
                     static_cast<double> (count) / blocks, sp.mean, sp.p99, sp.max, sc.mean, sc.p99, sc.max);
    }

    // How many blocks ran rows on helpers (the helper policy's choice, or forced).
    {
        std::size_t helped = 0;
        for (const auto& [b, list] : byBlock)
            if (std::any_of (list.begin(), list.end(), [] (const auto* e) {
                    return e->thread != 0
                           && (e->stage == Stage::cornerRow || e->stage == Stage::spectralRow || e->stage == Stage::fishRow);
                }))
                ++helped;
        std::printf ("\nblocks with rows on helpers: %zu of %zu\n", helped, byBlock.size());
    }

    // Per thread: row time per block and, on workers, the wake-up latency after the kick.
    std::map<int, std::vector<double>> rowTime, wake;
    for (const auto& [b, list] : byBlock)
    {
        std::map<int, double> sums;
        std::vector<std::int64_t> kicks;
        // The spectral batch is kicked at the start of the Evolve stage (it records no kick of
        // its own); without that, its rows' wake-up counted from the corner batch's kick. The
        // fish batch records its own kick.
        for (const auto* e : list)
            if (e->stage == Stage::kick || e->stage == Stage::evolveRows)
                kicks.push_back (e->startNs);
        std::sort (kicks.begin(), kicks.end());
        std::map<std::pair<int, std::int64_t>, std::int64_t> firstStart;   // (thread, kick) -> first row start
        for (const auto* e : list)
        {
            if (e->stage != Stage::cornerRow && e->stage != Stage::spectralRow && e->stage != Stage::fishRow)
                continue;
            sums[e->thread] += micros (e->endNs - e->startNs);
            if (e->thread == 0 || kicks.empty())
                continue;
            auto it = std::upper_bound (kicks.begin(), kicks.end(), e->startNs);
            if (it == kicks.begin())
                continue;
            const auto kick = *(it - 1);
            auto& first = firstStart[{ e->thread, kick }];
            first = first == 0 ? e->startNs : std::min (first, e->startNs);
        }
        for (const auto& [t, sum] : sums)
            rowTime[t].push_back (sum);
        for (const auto& [key, start] : firstStart)
            wake[key.first].push_back (micros (start - key.second));
    }
    std::printf ("\n%-8s %10s %10s %10s   %10s %10s %10s\n", "thread", "rows mean", "p99", "worst", "wake mean", "p99", "worst");
    for (const auto& [t, v] : rowTime)
    {
        const auto r = Spread::of (v);
        const auto w = Spread::of (wake[t]);
        if (t == 0)
            std::printf ("%-8s %10.1f %10.1f %10.1f\n", threadName (t).c_str(), r.mean, r.p99, r.max);
        else
            std::printf ("%-8s %10.1f %10.1f %10.1f   %10.1f %10.1f %10.1f\n", threadName (t).c_str(), r.mean, r.p99, r.max,
                         w.mean, w.p99, w.max);
    }

    // The worst blocks by wall time (what a host sees) and by the audio thread's CPU time (the
    // work itself, whatever else the machine runs), stage by stage.
    auto showWorst = [&] (std::vector<std::pair<double, std::uint32_t>>& list, const char* what)
    {
        std::sort (list.begin(), list.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
        for (int k = 0; k < std::min<int> (o.worst, static_cast<int> (list.size())); ++k)
        {
            const auto b = list[(size_t) k].second;
            auto blockEvents = byBlock[b];
            std::sort (blockEvents.begin(), blockEvents.end(), [] (const auto* x, const auto* y) { return x->startNs < y->startNs; });
            std::int64_t origin = 0;
            double wallUs = 0.0, cpuUs = 0.0;
            for (const auto* e : blockEvents)
                if (e->stage == Stage::block)
                {
                    origin = e->startNs;
                    wallUs = micros (e->endNs - e->startNs);
                    cpuUs = micros (e->cpuNs);
                }
            std::printf ("\nworst block by %s %d: block %u, wall %.1f us, audio-thread CPU %.1f us\n", what, k + 1, b, wallUs, cpuUs);
            std::printf ("  %8s  %9s %9s  %-13s %-7s%s\n", "start us", "wall us", "cpu us", "stage", "thread",
                         o.counters ? "  faults invol.sw" : "");
            for (const auto* e : blockEvents)
            {
                if (e->stage == Stage::block)
                    continue;
                std::printf ("  %8.1f  %9.1f %9.1f  %-13s %-7s", micros (e->startNs - origin), micros (e->endNs - e->startNs),
                             micros (e->cpuNs), RenderTrace::stageName (e->stage), threadName (e->thread).c_str());
                if (o.counters)
                    std::printf ("  %6d %8d", e->minorFaults + e->majorFaults, e->involuntarySwitches);
                if (e->item >= 0)
                    std::printf (" item %d", e->item);
                std::printf ("\n");
            }
        }
    };
    showWorst (ranked, "wall");
    showWorst (rankedCpu, "CPU");
}
/** One run of the case: its events, and each block's wall and audio-thread CPU time. */
struct RunResult
{
    std::vector<RenderTrace::Event> events;
    std::vector<double> blockWall, blockCpu;   // microseconds, index block - 1
    double wallP99 = 0.0, cpuP99 = 0.0;
    std::vector<StallProbe::Gap> gaps;
    double cpu = 0.0, audioCpu = 0.0;
    std::uint64_t digest = 0;
    std::string loadBefore;
    std::array<int, RowHelperPolicy::mostHelpers + 1> chosenHelpers {};   // blocks that ended with each choice
    double serialLoad = 0.0, rowLoad = 0.0;                               // the policy's measure after the last block
};

void indexBlocks (RunResult& run, std::uint32_t blocks)
{
    run.blockWall.assign (blocks, 0.0);
    run.blockCpu.assign (blocks, 0.0);
    for (const auto& e : run.events)
        if (e.stage == Stage::block && e.block >= 1 && e.block <= blocks)
        {
            run.blockWall[e.block - 1] = micros (e.endNs - e.startNs);
            run.blockCpu[e.block - 1] = micros (e.cpuNs);
        }
    run.wallP99 = Spread::of (run.blockWall).p99;
    run.cpuP99 = Spread::of (run.blockCpu).p99;
}

/** Stages that are work of their own (not a span holding others, not a wait for others). */
bool isLeaf (Stage s)
{
    return s != Stage::block && s != Stage::subBlock && s != Stage::rowWait;
}

/** The first blocks after preparation, from a trace attached before it: wall and CPU time,
    the audio thread's and the rows' page faults and the three longest stages, beside the warm-up's
    median block. */
void reportFirstBlocks (const Options& o, const std::vector<RenderTrace::Event>& events)
{
    std::map<std::uint32_t, std::vector<const RenderTrace::Event*>> byBlock;
    for (const auto& e : events)
        byBlock[e.block].push_back (&e);
    std::vector<double> walls;
    for (const auto& [b, list] : byBlock)
        for (const auto* e : list)
            if (e->stage == Stage::block)
                walls.push_back (micros (e->endNs - e->startNs));
    std::sort (walls.begin(), walls.end());
    const double median = walls.empty() ? 0.0 : walls[walls.size() / 2];
    std::printf ("\nfirst blocks after preparation (the warm-up's median block: %.1f us)\n", median);
    std::printf ("  %5s %9s %9s %7s %7s  %s\n", "block", "wall us", "cpu us", "faults", "rows'", "longest stages (wall us, faults)");
    for (const auto& [b, list] : byBlock)
    {
        if (b < 1 || (int) b > o.firstBlocks)
            continue;
        double wall = 0.0, cpu = 0.0;
        std::int64_t faults = 0, rowFaults = 0;
        std::vector<const RenderTrace::Event*> leaves;
        for (const auto* e : list)
        {
            if (e->stage == Stage::block)
            {
                wall = micros (e->endNs - e->startNs);
                cpu = micros (e->cpuNs);
                faults = e->minorFaults + e->majorFaults;
            }
            else if (e->thread != 0)
                rowFaults += e->minorFaults + e->majorFaults;
            if (isLeaf (e->stage))
                leaves.push_back (e);
        }
        std::sort (leaves.begin(), leaves.end(), [] (const auto* x, const auto* y) { return x->endNs - x->startNs > y->endNs - y->startNs; });
        std::printf ("  %5u %9.1f %9.1f %7lld %7lld ", b, wall, cpu, (long long) faults, (long long) rowFaults);
        for (std::size_t k = 0; k < std::min<std::size_t> (3, leaves.size()); ++k)
        {
            const auto* e = leaves[k];
            std::printf (" %s", RenderTrace::stageName (e->stage));
            if (e->item >= 0)
                std::printf (" %d", e->item);
            std::printf ("%s (%.1f, %d)", e->thread == 0 ? "" : (" on " + threadName (e->thread)).c_str(), micros (e->endNs - e->startNs),
                         e->minorFaults + e->majorFaults);
        }
        std::printf ("\n");
    }
    if (! o.counters)
        std::printf ("  (faults are counted with --counters)\n");
}

/** Whose each worst block was: the stage or row that went furthest past its usual time, what
    its thread's counters and the stall probes saw meanwhile, and whether the same block was
    slow in the other runs. */
void attributeWorstBlocks (const Options& o, const std::vector<RunResult>& runs)
{
    std::printf ("\nattribution of the worst blocks by wall time%s%s%s\n", o.counters ? "" : " (no --counters: faults and switches unknown)",
                 o.probeCores.empty() ? ", no --stall-probe" : "", runs.size() < 2 ? ", one run (--runs R tells repeats)" : "");
    std::size_t ours = 0, machine = 0, unclear = 0;
    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        const auto& run = runs[r];
        // The usual wall and CPU time of every stage and row (its median), to find what went past it.
        std::map<std::pair<int, int>, std::vector<double>> wallsOf;
        for (const auto& e : run.events)
            if (isLeaf (e.stage))
                wallsOf[{ (int) e.stage, e.item }].push_back (micros (e.endNs - e.startNs));
        std::map<std::pair<int, int>, double> usual;
        for (auto& [key, v] : wallsOf)
        {
            std::nth_element (v.begin(), v.begin() + (std::ptrdiff_t) (v.size() / 2), v.end());
            usual[key] = v[v.size() / 2];
        }
        std::map<std::uint32_t, std::vector<const RenderTrace::Event*>> byBlock;
        for (const auto& e : run.events)
            byBlock[e.block].push_back (&e);

        std::vector<std::pair<double, std::uint32_t>> ranked;
        for (std::size_t b = 0; b < run.blockWall.size(); ++b)
            ranked.emplace_back (run.blockWall[b], (std::uint32_t) (b + 1));
        std::sort (ranked.begin(), ranked.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
        const double usualBlock = [&]
        {
            auto v = run.blockWall;
            std::nth_element (v.begin(), v.begin() + (std::ptrdiff_t) (v.size() / 2), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        }();
        std::printf ("run %zu: block p99 %.1f us wall, %.1f us audio-thread CPU\n", r + 1, run.wallP99, run.cpuP99);
        for (int k = 0; k < std::min<int> (o.worst, (int) ranked.size()); ++k)
        {
            const auto b = ranked[(size_t) k].second;
            const auto& list = byBlock[b];
            const RenderTrace::Event* block = nullptr;
            const RenderTrace::Event* culprit = nullptr;
            double culpritExcess = 0.0;
            std::int64_t faults = 0, switches = 0;
            for (const auto* e : list)
            {
                if (e->stage == Stage::block)
                    block = e;
                if (e->stage == Stage::block || (e->thread != 0 && isLeaf (e->stage)))
                {
                    faults += e->minorFaults + e->majorFaults;
                    switches += e->involuntarySwitches;
                }
                if (! isLeaf (e->stage))
                    continue;
                const double excess = micros (e->endNs - e->startNs) - usual[{ (int) e->stage, e->item }];
                if (culprit == nullptr || excess > culpritExcess)
                {
                    culprit = e;
                    culpritExcess = excess;
                }
            }
            if (block == nullptr)
                continue;
            std::printf ("  block %5u wall %8.1f cpu %8.1f", b, micros (block->endNs - block->startNs), micros (block->cpuNs));
            if (culprit != nullptr)
            {
                std::printf ("  %s", RenderTrace::stageName (culprit->stage));
                if (culprit->item >= 0)
                    std::printf (" %d", culprit->item);
                std::printf (" on %s: wall %.1f (usual %.1f) cpu %.1f", threadName (culprit->thread).c_str(),
                             micros (culprit->endNs - culprit->startNs), usual[{ (int) culprit->stage, culprit->item }],
                             micros (culprit->cpuNs));
                if (o.counters)
                    std::printf (", faults %d, invol. switches %d", culprit->minorFaults + culprit->majorFaults,
                                 culprit->involuntarySwitches);
            }
            std::printf ("\n    ");

            // The evidence, then the verdict: repeats and first touches are ours, a lost core or a
            // frozen VM is the machine's.
            std::vector<std::string> oursBecause, machineBecause;
            if (runs.size() > 1)
            {
                int slowElsewhere = 0;
                for (std::size_t q = 0; q < runs.size(); ++q)
                    if (q != r && b <= runs[q].blockWall.size()
                        && (runs[q].blockWall[b - 1] > runs[q].wallP99 || runs[q].blockCpu[b - 1] > runs[q].cpuP99))
                        ++slowElsewhere;
                const auto others = (int) runs.size() - 1;
                std::printf ("above p99 in %d of %d other runs; ", slowElsewhere, others);
                if (2 * slowElsewhere > others)
                    oursBecause.push_back ("repeats at this block");
            }
            if (o.counters && culprit != nullptr)
            {
                if (culprit->minorFaults + culprit->majorFaults >= 16)
                    oursBecause.push_back ("page faults");
                const double cpuShare = culprit->endNs > culprit->startNs
                                            ? (double) culprit->cpuNs / (double) (culprit->endNs - culprit->startNs) : 1.0;
                if (culprit->involuntarySwitches > 0 && cpuShare < 0.5)
                    machineBecause.push_back ("its thread lost its core");
            }
            if (o.counters)
                std::printf ("block's faults %lld, invol. switches %lld; ", (long long) faults, (long long) switches);

            // A block whose excess lies in no stage's own work went to waiting: for a helper
            // that ran late after its kick (its thread had no core) or for this thread's core.
            const double blockExcess = micros (block->endNs - block->startNs) - usualBlock;
            if (blockExcess > 0.0 && culpritExcess < 0.5 * blockExcess)
            {
                std::vector<std::int64_t> kicks;
                for (const auto* e : list)
                    if (e->stage == Stage::kick || e->stage == Stage::evolveRows)
                        kicks.push_back (e->startNs);
                std::sort (kicks.begin(), kicks.end());
                std::int64_t latestStart = 0;
                for (const auto* e : list)
                    if (e->thread != 0 && (e->stage == Stage::cornerRow || e->stage == Stage::spectralRow || e->stage == Stage::fishRow))
                    {
                        auto it = std::upper_bound (kicks.begin(), kicks.end(), e->startNs);
                        if (it != kicks.begin())
                            latestStart = std::max (latestStart, e->startNs - *(it - 1));
                    }
                double audioWork = 0.0;
                for (const auto* e : list)
                    if (e->thread == 0 && isLeaf (e->stage))
                        audioWork += micros (e->endNs - e->startNs);
                const double unaccounted = micros (block->endNs - block->startNs) - audioWork;
                std::printf ("%.0f us of it outside this thread's stages (row waits, gaps), latest helper row start %.0f us after "
                             "its kick; ", unaccounted, micros (latestStart));
                if (micros (latestStart) >= 0.5 * blockExcess)
                    machineBecause.push_back ("a woken helper waited for a core");
                else if (block->cpuNs < (std::int64_t) (0.5 * (double) (block->endNs - block->startNs)) && switches > 0)
                    machineBecause.push_back ("its threads lost their cores");
            }
            if (! o.probeCores.empty())
            {
                std::int64_t frozen = 0;
                int probeCore = -1;
                for (const auto& g : run.gaps)
                    if (g.isHostStall() && g.endNs > block->startNs && g.startNs < block->endNs)
                    {
                        const auto overlap = std::min (g.endNs, block->endNs) - std::max (g.startNs, block->startNs);
                        if (overlap > frozen)
                        {
                            frozen = overlap;
                            probeCore = g.core;
                        }
                    }
                if (frozen > 0)
                {
                    std::printf ("probe on core %d froze %.1f us within it; ", probeCore, micros (frozen));
                    if (micros (frozen) >= 0.25 * culpritExcess)
                        machineBecause.push_back ("the VM froze (stall probe)");
                }
                else
                    std::printf ("no probe stall; ");
            }
            std::string verdict;
            auto join = [] (const std::vector<std::string>& v)
            {
                std::string out;
                for (const auto& x : v)
                    out += (out.empty() ? "" : ", ") + x;
                return out;
            };
            // Faults are ours whatever else happened; a lost core or a frozen VM outweighs a
            // repeat (a block slow in another run by chance: about one in fifty at p99).
            const bool faulted = std::find (oursBecause.begin(), oursBecause.end(), "page faults") != oursBecause.end();
            if (faulted || (! oursBecause.empty() && machineBecause.empty()))
            {
                verdict = "ours (" + join (oursBecause) + ")";
                ++ours;
            }
            else if (! machineBecause.empty())
            {
                verdict = "the machine's (" + join (machineBecause) + ")";
                if (! oursBecause.empty())
                    verdict += ", though " + join (oursBecause);
                ++machine;
            }
            else
            {
                verdict = "unclear: no repeat, no faults, no lost core";
                if (culprit != nullptr && culprit->cpuNs > (std::int64_t) (0.5 * (double) (culprit->endNs - culprit->startNs)))
                    verdict += "; CPU time grew with the wall time (a VM stall shows so here: no steal time is reported)";
                ++unclear;
            }
            std::printf ("%s\n", verdict.c_str());
        }
    }
    std::printf ("worst blocks: %zu ours, %zu the machine's, %zu unclear\n", ours, machine, unclear);

    // Blocks above p99 in every run: deterministic costs of the render step.
    if (runs.size() > 1)
    {
        std::printf ("blocks above p99 (wall or CPU) in every run:");
        int shown = 0;
        for (std::size_t b = 0; b < runs.front().blockWall.size(); ++b)
        {
            bool all = true;
            for (const auto& run : runs)
                all = all && b < run.blockWall.size() && (run.blockWall[b] > run.wallP99 || run.blockCpu[b] > run.cpuP99);
            if (all && shown++ < 40)
            {
                std::printf (" %zu (", b + 1);
                for (std::size_t q = 0; q < runs.size(); ++q)
                    std::printf ("%s%.0f", q == 0 ? "" : "/", runs[q].blockWall[b]);
                std::printf (" us)");
            }
        }
        std::printf (shown == 0 ? " none\n" : "\n");
    }
}
/** Every event as CSV, times from the first event. */
void writeEvents (const std::string& file, const std::vector<RenderTrace::Event>& events)
{
    std::ofstream out (file);
    const std::int64_t origin = events.empty() ? 0 : events.front().startNs;
    out << "block,stage,thread,item,start_us,duration_us,cpu_us,faults,involuntary_switches\n";
    for (const auto& e : events)
        out << e.block << ',' << RenderTrace::stageName (e.stage) << ',' << threadName (e.thread) << ',' << int (e.item) << ','
            << micros (e.startNs - origin) << ',' << micros (e.endNs - e.startNs) << ',' << micros (e.cpuNs) << ','
            << e.minorFaults + e.majorFaults << ',' << e.involuntarySwitches << '\n';
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    if (! parse (argc, argv, o))
    {
        std::fprintf (stderr, "usage: kestrimon_block_trace [--case default|evolve64|long12s|lfo16|spectral64] [--block N] [--pool|--single]\n"
                              "                             [--seconds S] [--worst K] [--events FILE] [--digest] [--host-realtime]\n"
                              "                             [--helpers measured|always|never] [--counters] [--stall-probe CORES]\n"
                              "                             [--runs R] [--first-blocks K]\n");
        return 2;
    }
    kestrimon::test::isolateUserFolders();
    juce::ScopedJuceInitialiser_GUI juce;

    const int blocks = o.seconds * static_cast<int> (render_cases::sampleRate) / o.blockSize;
    // Every block records at most one event per stage and sub-block plus its rows. Made (and so
    // written through) before the case is prepared: made between the warm-up and the timed
    // blocks, its tens of megabytes pushed the render step's state out of the caches and the
    // first timed blocks paid for it.
    const auto capacityPerBlock = static_cast<std::size_t> (o.blockSize / 32 + 2) * 64;
    RenderTrace trace (static_cast<std::size_t> (blocks) * capacityPerBlock);
    const int warmupBlocks = render_cases::warmupSeconds * static_cast<int> (render_cases::sampleRate) / o.blockSize;
    RenderTrace firstTrace (static_cast<std::size_t> (warmupBlocks) * capacityPerBlock);
    trace.setCountingThreadEvents (o.counters);
    firstTrace.setCountingThreadEvents (o.counters);

    std::vector<RunResult> runs;
    bool realtime = false;
    for (int r = 0; r < o.runs; ++r)
    {
        RunResult run;
        run.loadBefore = loadAverage();
        firstTrace.reset();
        render_cases::Session session (o.c, o.pooled, o.blockSize, o.seconds, o.helpers,
                                       [&] (KestrimonProcessor& p) { p.setRenderTrace (o.firstBlocks > 0 ? &firstTrace : nullptr); });
        if (session.error.isNotEmpty())
        {
            std::fprintf (stderr, "%s\n", session.error.toRawUTF8());
            return 1;
        }
        session.processor->setRenderTrace (nullptr);
        const auto firstEvents = firstTrace.events();
        trace.reset();
        session.processor->setRenderTrace (&trace);

        std::vector<std::unique_ptr<StallProbe>> probes;
        for (int core : o.probeCores)
            probes.push_back (std::make_unique<StallProbe> (core, 50000));

        // Like a host's audio thread: real-time, above the pool's workers. Refused without the
        // privilege; the run then says so.
        int previousPolicy = sched_getscheduler (0);
        sched_param previousParameters {};
        sched_getparam (0, &previousParameters);
        realtime = false;
        if (o.hostRealtime)
        {
            sched_param wanted {};
            wanted.sched_priority = hostPriority;
            realtime = sched_setscheduler (0, SCHED_FIFO, &wanted) == 0;
            if (! realtime && r == 0)
                std::fprintf (stderr, "--host-realtime: SCHED_FIFO refused; rendering at normal priority\n");
        }

        const double cpuStart = processCpuSeconds();
        const double audioStart = threadCpuSeconds();
        std::uint64_t digest = 1469598103934665603ull;   // FNV-1a over the output's bits
        auto& policy = KestrimonProcessorTestAccess::rowHelperPolicy (*session.processor);
        for (int i = 0; i < blocks; ++i)
        {
            session.runBlock();
            ++run.chosenHelpers[(size_t) std::clamp (policy.getChosenHelpers(), 0, RowHelperPolicy::mostHelpers)];
            if (o.digest)
                for (int ch = 0; ch < 2; ++ch)
                    for (int k = 0; k < o.blockSize; ++k)
                    {
                        std::uint32_t bits;
                        const float v = session.block.getSample (ch, k);
                        std::memcpy (&bits, &v, sizeof bits);
                        digest = (digest ^ bits) * 1099511628211ull;
                    }
        }
        run.audioCpu = threadCpuSeconds() - audioStart;
        run.serialLoad = policy.getSerialLoad();
        run.rowLoad = policy.getRowLoad();
        run.cpu = processCpuSeconds() - cpuStart;
        if (realtime)
            sched_setscheduler (0, previousPolicy, &previousParameters);
        session.processor->setRenderTrace (nullptr);
        for (auto& probe : probes)
        {
            probe->stop();
            if (! probe->isPinned() && r == 0)
                std::fprintf (stderr, "--stall-probe: could not pin the probe to core %d\n", probe->getCore());
            run.gaps.insert (run.gaps.end(), probe->getGaps().begin(), probe->getGaps().end());
        }
        run.digest = digest;
        run.events = trace.events();
        if (trace.getDropped() != 0)
            std::fprintf (stderr, "%llu events did not fit the trace\n", static_cast<unsigned long long> (trace.getDropped()));
        indexBlocks (run, static_cast<std::uint32_t> (blocks));

        if (r == 0)
        {
            o.hostRealtime = realtime;
            report (o, run.events, static_cast<std::uint32_t> (blocks), run.cpu, run.audioCpu, run.loadBefore);
            if (o.pooled)
            {
                // What the helper policy asked for at the end of each block (a batch's own
                // rule may cap it further).
                std::printf ("helpers the policy chose (blocks):");
                for (size_t k = 0; k < run.chosenHelpers.size(); ++k)
                    if (run.chosenHelpers[k] != 0)
                        std::printf (" %zu: %d", k, run.chosenHelpers[k]);
                std::printf ("; measured at the end, shares of a sub-block: serial %.3f, rows %.3f\n", run.serialLoad, run.rowLoad);
            }
            if (o.firstBlocks > 0)
                reportFirstBlocks (o, firstEvents);
            if (! o.eventsFile.empty())
            {
                writeEvents (o.eventsFile, run.events);
                if (o.firstBlocks > 0)
                    writeEvents (o.eventsFile + ".first", firstEvents);
            }
        }
        else
        {
            const auto wall = Spread::of (run.blockWall);
            const auto cpu = Spread::of (run.blockCpu);
            std::printf ("\nrun %d (load average before %s): block wall mean %.1f us, p99 %.1f us, worst %.1f us; "
                         "audio-thread CPU mean %.1f us, p99 %.1f us, worst %.1f us\n",
                         r + 1, run.loadBefore.c_str(), wall.mean, wall.p99, wall.max, cpu.mean, cpu.p99, cpu.max);
            if (o.firstBlocks > 0)
                reportFirstBlocks (o, firstEvents);
        }
        if (! probes.empty())
        {
            std::size_t hostStalls = 0;
            std::int64_t longest = 0;
            for (const auto& g : run.gaps)
                if (g.isHostStall())
                {
                    ++hostStalls;
                    longest = std::max (longest, g.endNs - g.startNs);
                }
            std::printf ("stall probes: %zu gaps over 50 us, %zu of them with the CPU clock running (VM stalls), longest %.1f us\n",
                         run.gaps.size(), hostStalls, micros (longest));
        }
        runs.push_back (std::move (run));
    }

    attributeWorstBlocks (o, runs);

    // Right after the runs, on the same thread and core set: the machine's noise floor.
    {
        const auto probe = Spread::of (fixedWorkProbe (o.seconds * 200));
        std::printf ("\nmachine noise, fixed work on this thread (CPU): mean %.1f us, p99 %.1f us, worst %.1f us (worst %.1fx mean)\n",
                     probe.mean, probe.p99, probe.max, probe.max / std::max (probe.mean, 1.0e-9));
    }
    if (o.digest)
        for (std::size_t r = 0; r < runs.size(); ++r)
            std::printf ("\noutput digest%s: %016llx\n", runs.size() > 1 ? (" of run " + std::to_string (r + 1)).c_str() : "",
                         static_cast<unsigned long long> (runs[r].digest));
    return 0;
}
