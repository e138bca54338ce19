#include "core/KestrimonProcessor.h"
#include "tests/support/ProcessorAccess.h"
#include "tests/support/ThreadSchedulingProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

namespace pooled_render_test
{

/*  The corner rows give the same output whoever runs them: a processor whose rows run on the
    task pool (taken by helpers and the audio thread, deferred once the engines run ahead) and
    one that runs them inline render the same noise bit for bit, whole blocks through
    processBlock. Block sizes cover no helper (32, 64), one (128), three (256) and host blocks cut
    into several sub-blocks of different lengths (1,000); with Evolve on, the spectral rows are
    taken the same way, and the fish rows, which run while the audio thread mixes the corners,
    too (64 fish: three helpers at 64, seven at 256). One second is rendered after the start, so the deferred batches
    (engines that already hold a block in hand) run too. The pooled processor's helpers are
    forced on (the product wakes them only under a heavy load, which depends on the machine),
    except in one case that keeps the product's own choice. */

constexpr double sampleRate = 48000.0;

struct PooledCase
{
    const char* name;
    int blockSize;
    bool evolve;
    bool measuredHelpers = false;   // the helper policy's own choice instead of helpers always
};

class PooledRender : public ::testing::TestWithParam<PooledCase> {};

/** Renders `seconds` of seeded noise through a prepared processor; returns both channels. */
std::vector<float> renderNoise (KestrimonProcessor& processor, int blockSize, double seconds)
{
    std::mt19937 rng (7);
    std::normal_distribution<float> noise (0.0f, 0.25f);
    const int total = (int) (seconds * sampleRate);
    std::vector<float> out;
    out.reserve ((size_t) total * 2);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int done = 0; done < total; done += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, noise (rng));
        processor.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), block.getReadPointer (ch), block.getReadPointer (ch) + blockSize);
    }
    return out;
}

TEST_P (PooledRender, MatchesInlineRowsBitForBit)
{
    const auto c = GetParam();
    KestrimonProcessor pooled (true), inlineRows (false);
    if (! c.measuredHelpers)
        KestrimonProcessorTestAccess::rowHelperPolicy (pooled).setMode (RowHelperPolicy::Mode::always);
    for (auto* p : { &pooled, &inlineRows })
    {
        p->setPlayConfigDetails (2, 2, sampleRate, c.blockSize);
        if (c.evolve)
            p->getParameterState().getParameter ("evolve")->setValueNotifyingHost (1.0f);
        p->prepareToPlay (sampleRate, c.blockSize);
    }

    const auto a = renderNoise (pooled, c.blockSize, 1.0);
    const auto b = renderNoise (inlineRows, c.blockSize, 1.0);
    ASSERT_EQ (a.size(), b.size());
    size_t firstDifference = a.size();
    for (size_t i = 0; i < a.size() && firstDifference == a.size(); ++i)
        if (a[i] != b[i])
            firstDifference = i;
    EXPECT_EQ (firstDifference, a.size()) << "first different sample " << firstDifference;

    float peak = 0.0f;
    for (float v : a)
        peak = std::max (peak, std::abs (v));
    EXPECT_GT (peak, 0.01f) << "the noise comes through";

    pooled.releaseResources();
    inlineRows.releaseResources();
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, PooledRender,
                          ::testing::Values (PooledCase { "Block32", 32, false }, PooledCase { "Block64", 64, false },
                                             PooledCase { "Block128", 128, false }, PooledCase { "Block256", 256, false },
                                             PooledCase { "Block1000", 1000, false }, PooledCase { "Block256Evolve", 256, true },
                                             PooledCase { "Block64Evolve", 64, true },
                                             PooledCase { "Block64EvolveMeasuredHelpers", 64, true, true }),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

/*  The pool's workers take the class of the thread that processes the blocks. A host whose
    audio thread runs at normal priority (or an offline render thread) gets normal-priority
    workers: real-time ones would take its core whenever a block wakes them. A real-time audio
    thread gets real-time workers below it. Blocks of 256 wake helpers in every sub-block. The
    real-time half runs only where the system grants the class. */
TEST (PooledRender, WorkersFollowTheProcessingThreadsClass)
{
    using kestrimon::test::ThreadClass;
    constexpr int blockSize = 256;
    KestrimonProcessor processor (true);
    KestrimonProcessorTestAccess::rowHelperPolicy (processor).setMode (RowHelperPolicy::Mode::always);
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    const auto& pool = KestrimonProcessorTestAccess::taskPool (processor);

    // Each processing thread stays until the end: an ended thread's identity may be reused.
    std::atomic<bool> finished { false };
    std::vector<std::thread> hosts;
    auto processOn = [&] (int policy, int priority)
    {
        std::atomic<int> state { 0 };   // 1 processed, 2 class refused
        hosts.emplace_back ([&, policy, priority] {
            const kestrimon::test::ScopedThreadClass host (policy, priority);
            if (host.granted())
                renderNoise (processor, blockSize, 0.1);
            state = host.granted() ? 1 : 2;
            while (! finished.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
        while (state.load() == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return state.load() == 1;
    };

    ASSERT_TRUE (processOn (SCHED_OTHER, 0));
    EXPECT_EQ (pool.getHelperPriority(), 0);
    EXPECT_TRUE (kestrimon::test::waitForWorkersIn (pool, ThreadClass { SCHED_OTHER, 0 })) << "normal host thread";

    if (processOn (SCHED_FIFO, 50))
    {
        EXPECT_TRUE (kestrimon::test::waitForWorkersIn (pool, ThreadClass { SCHED_FIFO, RealtimeSchedulingScope::workerPriority }))
            << "real-time host thread";
        ASSERT_TRUE (processOn (SCHED_OTHER, 0));
        EXPECT_TRUE (kestrimon::test::waitForWorkersIn (pool, ThreadClass { SCHED_OTHER, 0 })) << "normal host thread again";
    }

    finished = true;
    for (auto& host : hosts)
        host.join();
    processor.releaseResources();
}
} // namespace pooled_render_test
