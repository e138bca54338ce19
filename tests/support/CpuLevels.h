#pragma once

#include "engine/KernelCpuFeatures.h"

#include <optional>
#include <string>

namespace kestrimon::test
{
/** The dispatch levels the equivalence tests run each variant at, widest first; a level's
    features are KernelCpuFeatures::current() capped at its name. Under KESTRIMON_CPU_LEVEL the
    levels above the cap are the cap's own, so the run checks exactly what a processor of that
    level runs. */
constexpr const char* cpuLevels[] = { "avx512", "avx2", "sse" };
constexpr int cpuLevelCount = 3;

/** The features of cpuLevels[index], or nothing where that level adds nothing: it caps no more
    than the level before it (the processor or the cap stops lower), so its code is already
    tested there. */
inline std::optional<KernelCpuFeatures> featuresAtLevel (int index)
{
    const auto top = KernelCpuFeatures::current();
    const auto features = top.cappedAt (cpuLevels[index]);
    if (index > 0 && features == top.cappedAt (cpuLevels[index - 1]))
        return std::nullopt;
    return features;
}

/** For a test parameterised by level index: the name it is listed under. */
inline std::string cpuLevelName (int index)
{
    return cpuLevels[index];
}
} // namespace kestrimon::test
