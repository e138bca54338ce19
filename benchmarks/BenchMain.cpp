#include "engine/KernelCpuFeatures.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Every figure carries the code path it ran: the processor's level or KESTRIMON_CPU_LEVEL's cap.
    ::benchmark::AddCustomContext ("kestrimon_cpu_level", KernelCpuFeatures::describeCurrent());
    ::benchmark::Initialize (&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
