#include "core/KestrimonProcessor.h"

#include <benchmark/benchmark.h>

#include <vector>

// What host automation costs the audio thread per 128-sample sub-block: with no lane listed
// (the product's 4,169 parameters must cost nothing then) and with 1, 8 and 64 lanes following
// a host ramp of two points. The processor supplies the real parameter set.

namespace
{
struct RampQueue
{
    static bool read (Steinberg::Vst::IParamValueQueue*, int index, int& offset, double& value)
    {
        offset = index == 0 ? 0 : 250;
        value = index == 0 ? 0.1 : 0.9;
        return true;
    }
};

void BM_LanesRenderSubBlock (benchmark::State& state)
{
    const int movingLanes = (int) state.range (0);
    KestrimonProcessor processor (false);
    processor.prepareToPlay (48000.0, 256);
    auto& parameters = processor.getParameters();

    auto& lanes = const_cast<HostAutomationLanes&> (processor.getHostLanes());
    for (auto _ : state)
    {
        lanes.beginHostBlock (256);
        for (int i = 0; i < movingLanes; ++i)
            lanes.takeQueue (*parameters[i], nullptr, 2, RampQueue::read);
        lanes.renderSubBlock (0, 128);
        lanes.renderSubBlock (128, 128);
        benchmark::DoNotOptimize (lanes.getValueAt (0, 64.5, 0.0f));
        lanes.endHostBlock();
    }
    state.SetItemsProcessed (state.iterations() * 2); // sub-blocks
}
} // namespace

BENCHMARK (BM_LanesRenderSubBlock)->Arg (0)->Arg (1)->Arg (8)->Arg (64);
