// Time from a corner-source request to the prepared impulse waiting in the corner's incoming
// slot: loading, trimming and normalising, and, once the instance is prepared, the wet
// reference and both engines.

#include "tests/support/ProcessorAccess.h"
#include "tests/support/TestAudioFiles.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using Access = KestrimonProcessorTestAccess;

void BM_RequestToPublish12sStereo48k (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kestrimon-publish-bench", "");
    folder.createDirectory();
    const auto file = kestrimon::test::writeDecayingTone (folder.getChildFile ("hall.wav"), 48000.0, 12 * 48000, 0.013f, 5.0f);

    KestrimonProcessor processor (false);
    processor.setPlayConfigDetails (2, 2, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    auto drain = [&processor]
    {
        for (int c = 0; c < 8; ++c)
            delete Access::incoming (processor, c).exchange (nullptr);
    };
    kestrimon::test::waitFor ([] { return false; }, 300); // let the start-up builds settle
    drain();

    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        processor.requestCornerSource (2, file.getFullPathName());
        const bool published = kestrimon::test::waitFor ([&processor] { return Access::incoming (processor, 2).load() != nullptr; }, 60000);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime (std::chrono::duration<double> (t1 - t0).count());
        if (! published)
            state.SkipWithError ("nothing was published within 60 s");
        drain();
    }
    processor.releaseResources();
    folder.deleteRecursively();
}
BENCHMARK (BM_RequestToPublish12sStereo48k)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
