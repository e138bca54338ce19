#pragma once

#include "builder/ImpulseAnalysis.h"
#include "builder/TransformCache.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

/** What the impulse analysis and the peak-gain calibration share, so that a calibration
    measurement decays and sizes its transforms exactly as the analysis did. Any thread; pure. */
namespace analysis_common
{
constexpr double ln1000 = 6.90775527898;
constexpr double doubleEpsilon = 2.220446049250313e-16;
constexpr int intervalCount = analysisPointCount - 1;

/** An empty test never cancels. */
inline bool isCancelled (const std::function<bool()>& shouldCancel)
{
    return shouldCancel && shouldCancel();
}

/** |X_k|² of bin k of an interleaved (re, im) spectrum. */
inline double binPower (const float* spectrum, int k) noexcept
{
    const double re = spectrum[2 * k];
    const double im = spectrum[2 * k + 1];
    return re * re + im * im;
}

/** Smallest k >= 1 with 2^k >= points. */
inline int orderAtLeastOne (std::int64_t points) noexcept
{
    return std::max (1, transformOrderFor (points));
}

/** Per-sample decay factor of analysis point j (-60 dB over its decay time). */
inline double decayFactor (int j, double sourceRate) noexcept
{
    return std::exp (-ln1000 / (sourceRate * analysisDecayTime (j)));
}
} // namespace analysis_common
