/*
 * Checks that one capped set of processor features decides every vector-code choice in the engine.
 * Hand-built feature sets test how cappedAt drops the levels above a named one and what levelName
 * then reports. current() is checked against processor() capped by the KESTRIMON_CPU_LEVEL
 * environment variable, and the line from describeCurrent against both. Each selection site (dot
 * kernels, the FFT, corner correlation, the oversampler, the spectral voice and the evolve engine)
 * is compared with what current() implies. A scan of the source folders then checks that no file
 * other than KernelCpuFeatures.cpp queries the processor or uses loader-resolved multi-versioning.
 */
#include "engine/CornerCorrelation.h"
#include "engine/KernelCpuFeatures.h"
#include "engine/SimdFFT.h"
#include "engine/StereoOversampler.h"
#include "engine/VectorKernels.h"
#include "evolve/EvolveEngine.h"
#include "evolve/SpectralVoice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kernel_cpu_features_test
{
namespace
{
// A machine with every flag set. A null, empty or "avx512" cap returns it unchanged, and levelName
// reports "avx512".
KernelCpuFeatures everything()
{
    KernelCpuFeatures f;
    f.avx = f.avx2 = f.x86_64_v3 = f.avx512f = f.avx512dq = f.avx512vl = true;
    return f;
}

// avx, avx2 and x86_64_v3 but no AVX-512 flags: exactly what an "avx2" cap leaves of everything().
KernelCpuFeatures avx2Machine()
{
    KernelCpuFeatures f;
    f.avx = f.avx2 = f.x86_64_v3 = true;
    return f;
}

// Only avx is set, so levelName reports "avx", and an "avx2" cap cannot raise it.
KernelCpuFeatures avxOnlyMachine()
{
    KernelCpuFeatures f;
    f.avx = true;
    return f;
}
} // namespace

// A cap leaves out every level above the one it names and never adds one; anything but a
// known name leaves the features as they are.
TEST (KernelCpuFeatures, CapLeavesOutTheLevelsAboveTheOneNamed)
{
    // Each row gives the machine, the cap string, and the features and level name that cappedAt
    // must return.
    struct Case
    {
        const char* name;
        KernelCpuFeatures processor;
        const char* level;
        KernelCpuFeatures expected;
        const char* expectedName;
    };
    // Names match case-sensitively, so "AVX2" counts as unknown and leaves all features on.
    const Case cases[] = {
        { "no cap", everything(), nullptr, everything(), "avx512" },
        { "empty", everything(), "", everything(), "avx512" },
        { "avx512 is no cap", everything(), "avx512", everything(), "avx512" },
        { "unknown name", everything(), "AVX2", everything(), "avx512" },
        { "avx2 on AVX-512", everything(), "avx2", avx2Machine(), "avx2" },
        { "sse on AVX-512", everything(), "sse", KernelCpuFeatures {}, "sse" },
        { "avx2 on AVX2", avx2Machine(), "avx2", avx2Machine(), "avx2" },
        { "sse on AVX2", avx2Machine(), "sse", KernelCpuFeatures {}, "sse" },
        { "avx2 adds nothing to AVX", avxOnlyMachine(), "avx2", avxOnlyMachine(), "avx" },
        { "sse on AVX", avxOnlyMachine(), "sse", KernelCpuFeatures {}, "sse" },
        { "sse on SSE", KernelCpuFeatures {}, "sse", KernelCpuFeatures {}, "sse" },
    };
    for (const auto& c : cases)
    {
        // A null cap, as from an unset variable, behaves like an empty or unknown one.
        const auto capped = c.processor.cappedAt (c.level);
        // Compared with the struct's operator==, so every flag counts and not just the reported
        // level.
        EXPECT_TRUE (capped == c.expected) << c.name;
        EXPECT_STREQ (capped.levelName(), c.expectedName) << c.name;
    }
}

// The cap is read once, from the environment, over the processor's own features; the report
// line names the level the code runs at.
TEST (KernelCpuFeatures, CurrentIsTheProcessorUnderTheEnvironmentsCap)
{
    // This is null when the variable is unset, and the check then reduces to current() ==
    // processor().
    const char* cap = std::getenv ("KESTRIMON_CPU_LEVEL");
    EXPECT_TRUE (KernelCpuFeatures::current() == KernelCpuFeatures::processor().cappedAt (cap));
    const std::string line = KernelCpuFeatures::describeCurrent();
    // rfind at position 0 checks that the line starts with the level name.
    EXPECT_EQ (line.rfind (KernelCpuFeatures::current().levelName(), 0), 0u) << line;
    // Only a non-empty cap is echoed in the line, as NAME=value.
    if (cap != nullptr && *cap != 0)
    {
        EXPECT_NE (line.find (std::string ("KESTRIMON_CPU_LEVEL=") + cap), std::string::npos) << line;
    }
    // Implied features: the wider levels include the narrower ones.
    const auto here = KernelCpuFeatures::processor();
    // Written as implications: avx2 requires avx, and x86_64_v3 requires avx2.
    EXPECT_TRUE (here.avx || ! here.avx2);
    EXPECT_TRUE (here.avx2 || ! here.x86_64_v3);
}

// Every place that chooses code by processor features chooses by KernelCpuFeatures::current(),
// so a cap governs them all (the CTest entries run this under each cap).
TEST (KernelCpuFeatures, EverySiteChoosesByTheCappedFeatures)
{
    const auto cpu = KernelCpuFeatures::current();
    SCOPED_TRACE (KernelCpuFeatures::describeCurrent());

    // The selectors called with no argument must equal those given current() explicitly, so they
    // read the capped features rather than the raw processor.
    EXPECT_EQ (selectDotKernel(), selectDotKernel (cpu));
    EXPECT_EQ (selectWeightedBandDotKernel(), selectWeightedBandDotKernel (cpu));
    // The 512-bit dot kernel needs both avx512f and avx512dq; with avx512f alone, selection falls
    // to AVX2.
    EXPECT_EQ (selectDotKernel (cpu), cpu.avx512f && cpu.avx512dq ? &dotProductAvx512
                                      : cpu.avx2 ? &dotProductAvx2 : &dotProductSse);

    std::unique_ptr<SimdFFT, SimdFFTHolder::Deleter> fft (SimdFFT::createReal (1024));
    EXPECT_EQ (fft->usesAvxEncoding(), cpu.avx);
    // The pass width is 256 bits with avx2 and 128 otherwise, apart from the encoding flag checked
    // above.
    EXPECT_EQ (fft->getPassVectorBits(), cpu.avx2 ? 256 : 128);

    CornerCorrelation correlation;
    correlation.prepare (48000.0);
    // CornerCorrelation chooses on avx512f alone, unlike the dot kernel.
    EXPECT_EQ (correlation.kernel, cpu.avx512f ? CornerCorrelation::Kernel::avx512
                                   : cpu.avx2  ? CornerCorrelation::Kernel::avx2 : CornerCorrelation::Kernel::plain);

    StereoOversampler oversampler;
    using OS = juce::dsp::Oversampling<float>;
    oversampler.addStage (OS::filterHalfBandPolyphaseIIR, 0.04f, -110.0f, 0.04f, -110.0f);
    oversampler.addStage (OS::filterHalfBandPolyphaseIIR, 0.1f, -110.0f, 0.1f, -110.0f);
    oversampler.addStage (OS::filterHalfBandPolyphaseIIR, 0.1f, -110.0f, 0.1f, -110.0f);
    // The fused kernels are used with avx2, or with avx512f together with avx512vl.
    EXPECT_EQ (oversampler.usesFusedKernels(), cpu.avx2 || (cpu.avx512f && cpu.avx512vl));
    // useKernelsFor re-selects from the given features. Capping at avx2 removes the AVX-512 route,
    // so avx2 alone decides.
    oversampler.useKernelsFor (cpu.cappedAt ("avx2"));
    EXPECT_EQ (oversampler.usesFusedKernels(), cpu.avx2);
    oversampler.useKernelsFor (cpu.cappedAt ("sse"));
    EXPECT_FALSE (oversampler.usesFusedKernels());

    SpectralVoice voice;
    voice.prepare (48000.0, 0);
    EXPECT_EQ (voice.usesVectorBins(), cpu.avx512f && cpu.avx512dq);
    // Copy index 2 with avx512f, 1 with avx2, and 0 otherwise.
    EXPECT_EQ (voice.getBinLoopCopy(), cpu.avx512f ? 2 : (cpu.avx2 ? 1 : 0));

    auto engine = std::make_unique<EvolveEngine>();
    EXPECT_EQ (engine->usesFishLoopV3(), cpu.x86_64_v3);
    EXPECT_EQ (engine->bandDotKernel, selectWeightedBandDotKernel (cpu));
}

// No source of the plug-in asks the processor itself or leaves the choice to the loader
// (function multi-versioning resolves before the cap is read): the one decision is
// KernelCpuFeatures.
TEST (KernelCpuFeatures, NoSourceChoosesCodeAroundIt)
{
    namespace fs = std::filesystem;
    // The root is the parent of the test source directory, so the listed folders sit beside the
    // tests.
    const fs::path root = fs::path (KESTRIMON_TEST_SOURCE_DIR).parent_path();
    const char* folders[] = { "core", "engine", "builder", "evolve", "state", "ui", "video", "platform", "tools" };
    const char* forbidden[] = { "__builtin_cpu_supports", "__builtin_cpu_is", "target_clones", "SystemStats::hasAVX",
                                "SystemStats::hasSSE", "SystemStats::hasFMA", "<cpuid.h>" };
    int scanned = 0;
    for (const char* folder : folders)
    {
        // A missing folder stops the test rather than scanning nothing.
        ASSERT_TRUE (fs::is_directory (root / folder)) << (root / folder);
        for (const auto& entry : fs::recursive_directory_iterator (root / folder))
        {
            const auto extension = entry.path().extension();
            if (! entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
                continue;
            // The one file allowed to use these queries.
            if (entry.path().filename() == "KernelCpuFeatures.cpp")
                continue;
            std::ifstream in (entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            ++scanned;
            for (const char* word : forbidden)
                EXPECT_EQ (source.find (word), std::string::npos) << entry.path() << " uses " << word;
        }
    }
    // Guards against a walk that finds almost nothing, which would pass every check vacuously.
    EXPECT_GT (scanned, 100);
}
} // namespace kernel_cpu_features_test
