/*
 * Builds the process's one set of polyphase windowed-sinc tables and counts how many sets have
 * been built. For each ratio the constructor works out the tap count, fills every phase row with a
 * Kaiser-windowed sinc sampled around that row's fractional offset, and divides the row by its own
 * sum. The set is held in a function-local static, so it is built on the first call.
 */
#include "engine/StretchResamplerTables.h"
#include "core/Maths.h"

#include "engine/ImpulseResampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{
    using kestrimon::maths::pi;
    constexpr double kaiserBeta = 12.0;

    std::atomic<int> numSetsBuilt { 0 };
}

double StretchResamplerTables::ratioFor (int b) noexcept
{
    // Eighth-octave steps: b = 0 gives 2^-4 = 1/16, b = 32 gives 2^0 = 1.
    return std::exp2 ((double) b * 0.125 - 4.0);
}

int StretchResamplerTables::tapsFor (int b) noexcept
{
    const double f = ratioFor (b);
    // Lower ratios cut lower, so they need longer rows. For example, b = 32 (f = 1) gives 8 *
    // ceil(16) = 128 taps, and b = 0 (f = 1/16) gives 8 * 256 = 2,048, which is the cap.
    return std::min (8 * (int) std::ceil (128.0 / f * 0.125), maxTaps);
}

StretchResamplerTables::StretchResamplerTables()
{
    const double windowNorm = besselI0 (kaiserBeta);

    for (int b = 0; b < numTables; ++b)
    {
        auto& table = tables[(size_t) b];
        const double f = ratioFor (b);
        const double fc = 0.82 * f;
        const int taps = tapsFor (b);
        const double halfSpan = (double) taps * 0.5;

        table.taps = taps;
        table.coefficients.assign ((size_t) numPhaseRows * (size_t) taps, 0.0f);

        for (int i = 0; i < numPhaseRows; ++i)
        {
            const double o = (double) i / 256.0;
            float* row = table.coefficients.data() + (size_t) i * (size_t) taps;
            double rowSum = 0.0;

            for (int j = 0; j < taps; ++j)
            {
                // t is tap j's distance from the fractional read point. For phase 0, tap taps/2 -
                // 1 sits at t = 0.
                const double t = (double) (j - taps / 2 + 1) - o;
                // At t = 0 the sinc takes its limit, fc.
                const double s = std::abs (t) < 1e-12 ? fc : std::sin (pi * t * fc) / (pi * t);
                const double v = t / halfSpan;
                // v spans about -1..1 over the row; the max keeps the square root's argument from
                // going negative at the edges.
                const double a = std::sqrt (std::max (0.0, 1.0 - v * v));
                const double w = besselI0 (kaiserBeta * a) / windowNorm;
                const float value = (float) (s * w);

                row[j] = value;
                rowSum += (double) value;
            }

            // Unity gain at DC for every phase, so a resampled signal keeps its level.
            const float norm = (float) rowSum;

            for (int j = 0; j < taps; ++j)
                row[j] /= norm;
        }
    }

    numSetsBuilt.fetch_add (1, std::memory_order_relaxed);
}

int StretchResamplerTables::getNumSetsBuilt() noexcept
{
    return numSetsBuilt.load (std::memory_order_relaxed);
}

const StretchResamplerTables& getStretchResamplerTables()
{
    // Thread-safe initialisation of a function-local static: one thread builds, concurrent
    // first callers block until it is done, and a build that throws is retried next call.
    static const StretchResamplerTables tables;
    return tables;
}
