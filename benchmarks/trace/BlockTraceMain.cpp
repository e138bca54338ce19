// kestrimon_block_trace: where the render step's time goes, block by block.
//
// Runs one case of the render benchmark (PluginRenderCases.h) with a RenderTrace attached, so
// that every stage of the block routine and every row of the real-time task pool leaves an
// event (stage, thread, item, start, end), then reports:
//   - the blocks' wall time (mean, p99, worst) and the CPU per second of audio: the whole
//     process, the audio thread alone and the rest (the pool's workers);
//   - per stage: how often it runs per block and its time per block (mean, p99, worst);
//   - how many blocks ran rows on helpers (the helper policy wakes them only under a heavy
//     load; --helpers forces its choice);
//   - per pool thread: its rows' time per block and how long after the kick its first row of a
//     batch started (the wake-up latency);
//   - the machine's noise: a fixed piece of arithmetic timed many times right after the run,
//     whose worst over mean shows how far this machine (other processes, a virtual machine's
//     host) alone stretches the same work; a block's spike inside that spread is the machine's;
//   - the worst blocks, each broken down into its audio-thread stages and its rows (which row,
//     on which thread, when it started and how long it took).
// The load average is printed beside the wall times: on a busy machine they are noisy.
//
//   kestrimon_block_trace [--case default|evolve64|long12s|lfo16] [--block N] [--pool|--single]
//                         [--seconds S] [--worst K] [--events FILE] [--digest] [--host-realtime]
//                         [--helpers measured|always|never]
// --host-realtime runs the rendering thread in SCHED_FIFO at priority 20, as a host's audio
// thread runs; the pool's workers follow it into SCHED_FIFO at 10, below it, so a worker woken
// on its core waits or moves instead of preempting it. Without it the rendering thread and the
// workers all run at normal priority, as beside a host whose audio thread is not real-time.
// --digest prints a hash of every output sample (all blocks, warm-up excluded): two builds that
// print the same hash rendered the case bit for bit alike (the default and 12 s cases are
// deterministic; the Evolve case's builder thread makes it timing-dependent).
// --helpers measured|always|never: how the pooled batches choose their helpers; measured (the
// product's rule) wakes them only while the sub-blocks' work fills a large share of their time,
// always and never force it either way to compare.
// --events writes every event as CSV (block,stage,thread,item,start_us,duration_us, times from
// the first event) for a closer look.

#include "../BlockTiming.h"
#include "../PluginRenderCases.h"
#include "platform/RealtimeScheduling.h"
#include "tests/support/TestHome.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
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
        else return false;
    }
    return o.blockSize >= 1 && o.blockSize <= 4096 && o.seconds >= 1 && o.worst >= 0;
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
            helped += std::any_of (list.begin(), list.end(), [] (const auto* e) {
                return e->thread != 0
                       && (e->stage == Stage::cornerRow || e->stage == Stage::spectralRow || e->stage == Stage::fishRow);
            }) ? 1 : 0;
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
            auto events = byBlock[b];
            std::sort (events.begin(), events.end(), [] (const auto* x, const auto* y) { return x->startNs < y->startNs; });
            std::int64_t origin = 0;
            double wallUs = 0.0, cpuUs = 0.0;
            for (const auto* e : events)
                if (e->stage == Stage::block)
                {
                    origin = e->startNs;
                    wallUs = micros (e->endNs - e->startNs);
                    cpuUs = micros (e->cpuNs);
                }
            std::printf ("\nworst block by %s %d: block %u, wall %.1f us, audio-thread CPU %.1f us\n", what, k + 1, b, wallUs, cpuUs);
            std::printf ("  %8s  %9s %9s  %-13s %-7s\n", "start us", "wall us", "cpu us", "stage", "thread");
            for (const auto* e : events)
            {
                if (e->stage == Stage::block)
                    continue;
                std::printf ("  %8.1f  %9.1f %9.1f  %-13s %-7s", micros (e->startNs - origin), micros (e->endNs - e->startNs),
                             micros (e->cpuNs), RenderTrace::stageName (e->stage), threadName (e->thread).c_str());
                if (e->item >= 0)
                    std::printf (" item %d", e->item);
                std::printf ("\n");
            }
        }
    };
    showWorst (ranked, "wall");
    showWorst (rankedCpu, "CPU");
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    if (! parse (argc, argv, o))
    {
        std::fprintf (stderr, "usage: kestrimon_block_trace [--case default|evolve64|long12s|lfo16] [--block N] [--pool|--single]\n"
                              "                             [--seconds S] [--worst K] [--events FILE] [--digest] [--host-realtime]\n"
                              "                             [--helpers measured|always|never]\n");
        return 2;
    }
    kestrimon::test::isolateUserFolders();
    juce::ScopedJuceInitialiser_GUI juce;

    const std::string loadBefore = loadAverage();
    render_cases::Session session (o.c, o.pooled, o.blockSize, o.seconds, o.helpers);
    if (session.error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", session.error.toRawUTF8());
        return 1;
    }

    const int blocks = o.seconds * static_cast<int> (render_cases::sampleRate) / o.blockSize;
    // Every block records at most one event per stage and sub-block plus its rows.
    RenderTrace trace (static_cast<std::size_t> (blocks) * (static_cast<std::size_t> (o.blockSize / 32 + 2) * 64));
    session.processor->setRenderTrace (&trace);

    // Like a host's audio thread: real-time, above the pool's workers. Refused without the
    // privilege; the run then says so.
    int previousPolicy = sched_getscheduler (0);
    sched_param previousParameters {};
    sched_getparam (0, &previousParameters);
    bool realtime = false;
    if (o.hostRealtime)
    {
        sched_param wanted {};
        wanted.sched_priority = hostPriority;
        realtime = sched_setscheduler (0, SCHED_FIFO, &wanted) == 0;
        if (! realtime)
            std::fprintf (stderr, "--host-realtime: SCHED_FIFO refused; rendering at normal priority\n");
    }

    const double cpuStart = processCpuSeconds();
    const double audioStart = threadCpuSeconds();
    std::uint64_t digest = 1469598103934665603ull;   // FNV-1a over the output's bits
    for (int i = 0; i < blocks; ++i)
    {
        session.runBlock();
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
    const double audioCpu = threadCpuSeconds() - audioStart;
    const double cpu = processCpuSeconds() - cpuStart;
    if (realtime)
        sched_setscheduler (0, previousPolicy, &previousParameters);
    session.processor->setRenderTrace (nullptr);

    const auto events = trace.events();
    if (trace.getDropped() != 0)
        std::fprintf (stderr, "%llu events did not fit the trace\n", static_cast<unsigned long long> (trace.getDropped()));
    o.hostRealtime = realtime;
    report (o, events, static_cast<std::uint32_t> (blocks), cpu, audioCpu, loadBefore);
    // Right after the run, on the same thread and core set: the machine's noise floor.
    {
        const auto probe = Spread::of (fixedWorkProbe (o.seconds * 200));
        std::printf ("\nmachine noise, fixed work on this thread (CPU): mean %.1f us, p99 %.1f us, worst %.1f us (worst %.1fx mean)\n",
                     probe.mean, probe.p99, probe.max, probe.max / std::max (probe.mean, 1.0e-9));
    }
    if (o.digest)
        std::printf ("\noutput digest: %016llx\n", static_cast<unsigned long long> (digest));

    if (! o.eventsFile.empty())
    {
        std::ofstream out (o.eventsFile);
        const std::int64_t origin = events.empty() ? 0 : events.front().startNs;
        out << "block,stage,thread,item,start_us,duration_us,cpu_us\n";
        for (const auto& e : events)
            out << e.block << ',' << RenderTrace::stageName (e.stage) << ',' << threadName (e.thread) << ',' << int (e.item) << ','
                << micros (e.startNs - origin) << ',' << micros (e.endNs - e.startNs) << ',' << micros (e.cpuNs) << '\n';
    }
    return 0;
}
