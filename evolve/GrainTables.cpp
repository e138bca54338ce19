/*
 * Builds the resampling and oscillator tables once per process and hands them out as shared const
 * references. Each getter passes its builder to lazyTable, whose function-local static runs that
 * builder on the first call and keeps the heap object. touchGrainTables calls every getter, and
 * fastFunctionTables, so all of that work happens before audio needs it. loopEnergyGain uses none
 * of the tables.
 */
#include "evolve/GrainTables.h"
#include "core/Maths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{
using kestrimon::maths::pi;

template <typename Table, void (*Build) (Table&) noexcept>
const Table& lazyTable() noexcept
{
    // Heap-held so the large banks stay off the static image; never freed before exit.
    static const Table* const table = []
    {
        auto* t = new Table;
        Build (*t);
        return t;
    }();
    return *table;
}
} // namespace

namespace
{
/** I0 (x) by its power series, to a tighter stop than the impulse resampler's (terms until one
    falls below 1e-16 of the sum, at most k = 49): the sinc bank's window. */
double seriesI0 (double x) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    const double x2 = x * x;
    // Each term is the previous one times x² ÷ (4k²); the early break keeps small arguments cheap,
    // and the 49-term cap bounds the loop.
    for (int k = 1; k <= 49; ++k)
    {
        term *= x2 / (4.0 * k * k);
        sum += term;
        if (term < 1e-16 * sum)
            break;
    }
    return sum;
}
} // namespace

void buildSincTable (SincTable& table) noexcept
{
    const double beta = 11.5;
    const double norm = seriesI0 (beta);
    for (int i = 0; i < SincTable::rows; ++i)
    {
        // Row 0 is rate 0.5 with cutoff 0.84, row 8 is rate 1.25 with cutoff 0.672, and row 16 is
        // rate 2 with cutoff 0.42, so faster reads are band-limited harder.
        const double rate = 0.5 + 1.5 * i / 16.0;
        const double cutoff = 0.84 / std::max (rate, 1.0);
        for (int j = 0; j < SincTable::phases; ++j)
        {
            float* line = table.data[i][j];
            for (int k = 0; k < SincTable::taps; ++k)
            {
                const double t = k - 31 - j / 256.0;
                // At t = 0 the ratio sin(πtc) ÷ (πt) tends to c, so the centre tap (k = 31, phase
                // 0) takes the cutoff itself.
                const double s = std::abs (t) < 1e-12 ? cutoff : std::sin (pi * t * cutoff) / (pi * t);
                const double r = t / 32.0;
                const double window = seriesI0 (beta * std::sqrt (std::max (1.0 - r * r, 0.0))) / norm;
                line[k] = (float) (s * window);
            }
            // Dividing by the sum gives every line a DC gain of exactly one despite the windowing
            // and the cutoff scaling.
            float sum = 0.0f;
            for (int k = 0; k < SincTable::taps; ++k)
                sum += line[k];
            for (int k = 0; k < SincTable::taps; ++k)
                line[k] /= sum;
        }
    }
}

void buildLanczosTable (LanczosTable& table) noexcept
{
    auto sinc = [] (double u) { return std::sin (u) / u; };
    for (int p = 0; p < LanczosTable::phases; ++p)
    {
        float* row = table.data[p];
        float sum = 0.0f;
        for (int m = 0; m < LanczosTable::taps; ++m)
        {
            // At p = 0 the last tap sits at t = 4 and gets zero from the |t| ≥ 4 branch.
            const double t = m - 3 - p / 512.0;
            double v;
            if (std::abs (t) < 1e-12)
                v = 1.0;
            else if (std::abs (t) >= 4.0)
                v = 0.0;
            else
                v = sinc (pi * t) * sinc (pi * t / 4.0);
            row[m] = (float) v;
            sum += row[m];
        }
        for (int m = 0; m < LanczosTable::taps; ++m)
            row[m] /= sum;
    }
}

void buildSineTable4096 (SineTable4096& table) noexcept
{
    // Runs to size(), so the closing entry at i = 4096, one full period, is filled too.
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = std::sin (2.0f * (float) pi * (float) i / 4096.0f);
}

void buildSineTable8192 (SineTable8192& table) noexcept
{
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = std::sin (2.0f * (float) pi * (float) i / 8192.0f);
}

const SincTable& getSincTable() noexcept          { return lazyTable<SincTable, buildSincTable>(); }
const LanczosTable& getLanczosTable() noexcept    { return lazyTable<LanczosTable, buildLanczosTable>(); }
const SineTable4096& getSineTable4096() noexcept  { return lazyTable<SineTable4096, buildSineTable4096>(); }
const SineTable8192& getSineTable8192() noexcept  { return lazyTable<SineTable8192, buildSineTable8192>(); }

void touchGrainTables() noexcept
{
    getSincTable();
    getLanczosTable();
    getSineTable4096();
    getSineTable8192();
    fastFunctionTables();
}

float loopEnergyGain (int playableLength, int crossfadeLength, double rate, float decaySeconds) noexcept
{
    const double lp = playableLength;
    const double f = crossfadeLength;
    // 6.90775527898 is ln 1000: the amplitude falls to one thousandth (−60 dB) after decaySeconds
    // × rate samples.
    const double lambda = 6.90775527898 / ((double) decaySeconds * rate);
    const double g = std::exp (-lambda * lp);
    const double v = (1.0 + g) / 2.0;
    const double t = (1.0 - g) / 2.0;
    const double w = t * t / 2.0;
    const double a = pi / f;
    const double r = std::exp (-2.0 * lambda * f);
    const double l2 = 2.0 * lambda;
    const double energy = -std::expm1 (-l2 * f) / l2 * (v * v + w)
                        - (r + 1.0) * l2 / (a * a + l2 * l2) * 2.0 * v * t
                        + (1.0 - r) * l2 / (4.0 * a * a + l2 * l2) * w
                        + (r - std::exp (-l2 * lp)) / l2;
    // energy is the summed squared envelope over one period, so energy ÷ Lp is the mean square
    // that the gain cancels; the 1e-12 floor keeps a vanishing sum from dividing by zero.
    return (float) std::sqrt (lp / std::max (energy, 1e-12));
}
