#include "engine/HarmonicSaturator.h"
#include "core/Maths.h"

#include <algorithm>
#include <cmath>

namespace
{
using kestrimon::maths::ln2;
constexpr double differenceThreshold = 1.0e-4;   // below this a divided difference is ill-conditioned

// Direct log cosh for x >= 0, written so that it cannot overflow.
inline double directLogCosh (double x) noexcept
{
    return std::log1p (std::exp (-2.0 * x)) + x - ln2;
}

// Builds the tables in place inside static storage (no 100 KB temporary on the stack).
struct TableBuilder : HarmonicSaturator::TanhTables
{
    TableBuilder() noexcept
    {
        constexpr double step = 1.0 / HarmonicSaturator::tableStepsPerUnit;
        for (int i = 0; i < HarmonicSaturator::tableSize; ++i)
        {
            const double x = (double) i * step;
            logCosh[(size_t) i] = directLogCosh (x);
            tanh[(size_t) i] = std::tanh (x);
        }
        // Simpson's rule over each table step: h / 6 * (f0 + 4 fm + f1) with h = 1/256.
        logCoshIntegral[0] = 0.0;
        for (int i = 1; i < HarmonicSaturator::tableSize; ++i)
        {
            const double midpoint = (double) i * step - 0.5 * step;
            logCoshIntegral[(size_t) i] = logCoshIntegral[(size_t) i - 1]
                + (logCosh[(size_t) i - 1] + 4.0 * directLogCosh (midpoint) + logCosh[(size_t) i]) / 1536.0;
        }
    }
};

// Cubic Hermite between table points n and n + 1 with values v and slopes s (per unit x).
inline double hermite (const std::array<double, HarmonicSaturator::tableSize>& v,
                       const std::array<double, HarmonicSaturator::tableSize>& s,
                       double a) noexcept
{
    const double scaled = a * HarmonicSaturator::tableStepsPerUnit;
    const int n = (int) std::floor (scaled);
    const double t = scaled - (double) n;
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double step = 1.0 / HarmonicSaturator::tableStepsPerUnit;
    return (2.0 * t3 - 3.0 * t2 + 1.0) * v[(size_t) n]
         + (t3 - 2.0 * t2 + t) * s[(size_t) n] * step
         + (3.0 * t2 - 2.0 * t3) * v[(size_t) n + 1]
         + (t3 - t2) * s[(size_t) n + 1] * step;
}
} // namespace

const HarmonicSaturator::TanhTables& HarmonicSaturator::getTanhTables() noexcept
{
    static const TableBuilder tables;
    return tables;
}

HarmonicSaturator::HarmonicSaturator() noexcept
{
    getTanhTables();
}

double HarmonicSaturator::logCosh (double x) noexcept
{
    const double a = std::abs (x);
    if (! (a < tableRange))   // also NaN
        return a - ln2;
    const auto& tables = getTanhTables();
    return hermite (tables.logCosh, tables.tanh, a);
}

double HarmonicSaturator::logCoshIntegral (double x) noexcept
{
    const double a = std::abs (x);
    const auto& tables = getTanhTables();
    double value;
    if (! (a < tableRange))
        value = a * a / 2.0 - a * ln2 + tables.logCoshIntegral[tableSize - 1] - 128.0 + 16.0 * ln2;
    else
        value = hermite (tables.logCoshIntegral, tables.logCosh, a);
    return x < 0.0 ? -value : value;
}

float HarmonicSaturator::processSample (float input, float drive) noexcept
{
    const float x = std::isfinite (input) ? input : 0.0f;

    if (! (drive > 1.0e-6f) || ! std::isfinite (drive))
    {
        primed = false;
        return x;
    }

    if (drive != lastDrive)
    {
        lastDrive = drive;
        const double over = std::max ((double) drive - 1.0, 0.0);
        internalDrive = 72.0 * over * over + (24.0 * (double) drive + 1.0);
        normaliser = std::sqrt (std::min (internalDrive, 25.0));
        wet = std::min (drive, 1.0f);
    }

    const double e = (double) x * internalDrive;
    const double h = logCoshIntegral (e);

    if (! primed)
    {
        x1 = x2 = e;
        previousF2 = h;
        previousD1 = logCosh (e);
        primed = true;
    }

    const double d = e - x1;
    const double d1 = std::abs (d) > differenceThreshold ? (h - previousF2) / d
                                                         : logCosh ((x1 + e) / 2.0);

    double y;
    if (std::abs (e - x2) > differenceThreshold)
        y = 2.0 * (d1 - previousD1) / (e - x2);
    else if (std::abs (d) > differenceThreshold)
        y = 2.0 * (logCosh (e) * d - h + previousF2) / (d * d);
    else
        y = std::tanh ((e + x1 + x2) / 3.0);

    x2 = x1;
    x1 = e;
    previousD1 = d1;
    previousF2 = h;

    return (float) (y / normaliser) * wet + (1.0f - wet) * x;
}
