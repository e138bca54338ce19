#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

/** CPU seconds of the whole process, so that a reference's own worker threads count too. */
inline double processCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double> (ts.tv_sec) + 1.0e-9 * static_cast<double> (ts.tv_nsec);
}

/** Times one block per benchmark iteration (manual time) and reports what makes hosts drop
    out as well as the average: CPU per second of audio, mean, p99 and worst block, and the
    worst block over the mean. */
template <typename RunBlock>
void timeAudioBlocks (benchmark::State& state, int blockSize, double sampleRate, RunBlock&& runBlock)
{
    std::vector<double> times;
    times.reserve (static_cast<size_t> (state.max_iterations));
    const double cpuStart = processCpuSeconds();
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        runBlock();
        const auto t1 = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double> (t1 - t0).count();
        state.SetIterationTime (seconds);
        times.push_back (seconds);
    }
    const double cpu = processCpuSeconds() - cpuStart;
    if (times.empty())
        return;

    std::sort (times.begin(), times.end());
    double sum = 0.0;
    for (double t : times)
        sum += t;
    const double count = static_cast<double> (times.size());
    const double audioSeconds = count * blockSize / sampleRate;
    state.counters["cpu_per_audio_s"] = cpu / audioSeconds;
    state.counters["mean_us"] = 1.0e6 * sum / count;
    state.counters["p99_us"] = 1.0e6 * times[std::min (times.size() - 1, times.size() * 99 / 100)];
    state.counters["max_us"] = 1.0e6 * times.back();
    state.counters["worst_over_mean"] = times.back() / (sum / count);
}
