// The whole plug-in's render cost: processBlock of a prepared KestrimonProcessor on stereo
// noise at 48 kHz in host blocks of N samples (block:N in the name), with every stage of the
// audio path running (corner rows, 8x control pass and corner mix, 2x master chain, output
// stage, mel-band dynamics). The cases (Default, Evolve64, Long12s, Lfo16) are described in
// PluginRenderCases.h; each runs single-threaded (corner rows inline on the audio thread) and
// pooled (corner rows on the real-time task pool, which wakes the fewest helpers with which the
// sub-blocks are expected to end well inside their time: RowHelperPolicy). Default runs at every block size from 32 to
// 1,024 (above 256 the block routine cuts sub-blocks of 256), the others at 64 and 256.
//
// One benchmark iteration is one processBlock call. Counters:
//   cpu_per_audio_s   process CPU seconds per second of audio: every thread of the process, so
//                     the pool's workers (and the builder, idle by then) count; 1.0 = one core
//                     busy all the time; pooled over single-threaded is the pool's overhead;
//   wall_per_audio_s  wall-clock seconds of processBlock per second of audio (the real-time
//                     factor the host sees: above 1.0 the plug-in cannot keep up);
//   mean_us, p99_us   mean and 99th percentile wall time of one processBlock call;
//   max_us            the worst block: the longest wall time of one processBlock call (a block
//                     of 256 lasts 5,333 us of audio, one of 64 1,333 us);
//   worst_over_mean   max_us over mean_us;
//   prepare_s         wall time of prepareToPlay (it rebuilds the eight corners), not timed.
// Where a worst block comes from: kestrimon_block_trace (benchmarks/trace/) runs the same cases
// and breaks every block down by stage and thread.

#include "BlockTiming.h"
#include "PluginRenderCases.h"

#include <benchmark/benchmark.h>

#include <string>

namespace plugin_render_bench
{

namespace
{
using render_cases::Case;
constexpr int timedSeconds = 4;

void runPluginRender (benchmark::State& state, Case c, bool multithreaded)
{
    const int blockSize = static_cast<int> (state.range (0));
    render_cases::Session session (c, multithreaded, blockSize, timedSeconds);
    if (session.error.isNotEmpty())
    {
        state.SkipWithError (session.error.toRawUTF8());
        return;
    }

    auto& block = session.block;
    timeAudioBlocks (state, blockSize, render_cases::sampleRate, [&] {
        session.runBlock();
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    });

    if (state.counters.count ("mean_us") != 0)
        state.counters["wall_per_audio_s"] = state.counters["mean_us"].value * 1.0e-6 * render_cases::sampleRate / blockSize;
    state.counters["prepare_s"] = session.prepareSeconds;
    state.SetLabel (multithreaded ? "task pool" : "single thread");
}

// One run per case, threading and block size, each a fixed number of blocks (4 s of audio).
const bool registered = [] {
    for (const auto c : { Case::defaultState, Case::evolve64, Case::long12s, Case::lfo16 })
        for (const bool pooled : { false, true })
        {
            const auto sizes = c == Case::defaultState ? std::vector<int> { 32, 64, 128, 256, 512, 1024 } : std::vector<int> { 64, 256 };
            for (const int block : sizes)
            {
                const auto name = std::string ("BM_PluginRender_") + render_cases::caseName (c) + (pooled ? "_TaskPool" : "_SingleThread")
                                  + "/block:" + std::to_string (block);
                benchmark::RegisterBenchmark (name.c_str(), [c, pooled] (benchmark::State& s) { runPluginRender (s, c, pooled); })
                    ->Arg (block)
                    ->UseManualTime()
                    ->Iterations (timedSeconds * static_cast<int64_t> (render_cases::sampleRate) / block)
                    ->Unit (benchmark::kMicrosecond);
            }
        }
    return true;
}();
} // namespace

} // namespace plugin_render_bench
