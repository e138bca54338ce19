#include "engine/HarmonicSaturator.h"
#include "core/Maths.h"

#include <emmintrin.h>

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
    const int n = (int) scaled; // a >= 0: the same as floor, without a library call
    const double t = scaled - (double) n;
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double step = 1.0 / HarmonicSaturator::tableStepsPerUnit;
    return (2.0 * t3 - 3.0 * t2 + 1.0) * v[(size_t) n]
         + (t3 - 2.0 * t2 + t) * s[(size_t) n] * step
         + (3.0 * t2 - 2.0 * t3) * v[(size_t) n + 1]
         + (t3 - t2) * s[(size_t) n + 1] * step;
}

// hermite() in two lanes (a in [0, tableRange) in both), term by term in the same order.
inline __m128d hermitePair (const std::array<double, HarmonicSaturator::tableSize>& v,
                            const std::array<double, HarmonicSaturator::tableSize>& s, __m128d a) noexcept
{
    const __m128d scaled = _mm_mul_pd (a, _mm_set1_pd (HarmonicSaturator::tableStepsPerUnit));
    const __m128i n = _mm_cvttpd_epi32 (scaled);
    const auto n0 = (size_t) _mm_cvtsi128_si32 (n);
    const auto n1 = (size_t) _mm_cvtsi128_si32 (_mm_shuffle_epi32 (n, 1));
    const __m128d t = _mm_sub_pd (scaled, _mm_cvtepi32_pd (n));
    const __m128d t2 = _mm_mul_pd (t, t);
    const __m128d t3 = _mm_mul_pd (t2, t);
    const __m128d step = _mm_set1_pd (1.0 / HarmonicSaturator::tableStepsPerUnit);
    const __m128d two = _mm_set1_pd (2.0), three = _mm_set1_pd (3.0);
    const __m128d h00 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (two, t3), _mm_mul_pd (three, t2)), _mm_set1_pd (1.0));
    const __m128d h10 = _mm_add_pd (_mm_sub_pd (t3, _mm_mul_pd (two, t2)), t);
    const __m128d h01 = _mm_sub_pd (_mm_mul_pd (three, t2), _mm_mul_pd (two, t3));
    const __m128d h11 = _mm_sub_pd (t3, t2);
    const __m128d a0 = _mm_mul_pd (h00, _mm_setr_pd (v[n0], v[n1]));
    const __m128d b0 = _mm_mul_pd (_mm_mul_pd (h10, _mm_setr_pd (s[n0], s[n1])), step);
    const __m128d c0 = _mm_mul_pd (h01, _mm_setr_pd (v[n0 + 1], v[n1 + 1]));
    const __m128d d0 = _mm_mul_pd (_mm_mul_pd (h11, _mm_setr_pd (s[n0 + 1], s[n1 + 1])), step);
    return _mm_add_pd (_mm_add_pd (_mm_add_pd (a0, b0), c0), d0);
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

void HarmonicSaturator::processStereo (HarmonicSaturator& left, HarmonicSaturator& right, float& l, float& r, float drive) noexcept
{
    // The usual case of processSample in both channels: finite input, the drive of the last
    // sample (so the drive law's values are set), a primed history and both divided
    // differences well conditioned. Anything else runs the scalar code per channel.
    const bool usual = left.primed && right.primed && drive == left.lastDrive && drive == right.lastDrive
                       && drive > 1.0e-6f && std::isfinite (drive) && std::isfinite (l) && std::isfinite (r);
    if (usual)
    {
        const __m128d x = _mm_setr_pd ((double) l, (double) r);
        const __m128d e = _mm_mul_pd (x, _mm_setr_pd (left.internalDrive, right.internalDrive));
        const __m128d signMask = _mm_set1_pd (-0.0);
        const __m128d a = _mm_andnot_pd (signMask, e);
        const __m128d x1 = _mm_setr_pd (left.x1, right.x1);
        const __m128d x2 = _mm_setr_pd (left.x2, right.x2);
        const __m128d d = _mm_sub_pd (e, x1);
        const __m128d ex2 = _mm_sub_pd (e, x2);
        const __m128d threshold = _mm_set1_pd (differenceThreshold);
        const __m128d ok = _mm_and_pd (_mm_cmpgt_pd (_mm_andnot_pd (signMask, d), threshold),
                                       _mm_cmpgt_pd (_mm_andnot_pd (signMask, ex2), threshold));
        if (_mm_movemask_pd (ok) == 3)
        {
            const auto& tables = getTanhTables();
            // logCoshIntegral: the table inside |e| < 16, its asymptote beyond (a lane outside
            // reads the table at 0 and discards it); odd, so the value takes e's sign.
            const __m128d inside = _mm_cmplt_pd (a, _mm_set1_pd (tableRange));
            const __m128d fromTable = hermitePair (tables.logCoshIntegral, tables.logCosh, _mm_and_pd (inside, a));
            const __m128d asymptote = _mm_add_pd (_mm_sub_pd (_mm_add_pd (_mm_sub_pd (_mm_div_pd (_mm_mul_pd (a, a), _mm_set1_pd (2.0)),
                                                                                      _mm_mul_pd (a, _mm_set1_pd (ln2))),
                                                                          _mm_set1_pd (tables.logCoshIntegral[tableSize - 1])),
                                                              _mm_set1_pd (128.0)),
                                                  _mm_set1_pd (16.0 * ln2));
            const __m128d value = _mm_or_pd (_mm_and_pd (inside, fromTable), _mm_andnot_pd (inside, asymptote));
            const __m128d negative = _mm_and_pd (_mm_cmplt_pd (e, _mm_setzero_pd()), signMask);
            const __m128d h = _mm_xor_pd (value, negative);
            const __m128d previousF2 = _mm_setr_pd (left.previousF2, right.previousF2);
            const __m128d previousD1 = _mm_setr_pd (left.previousD1, right.previousD1);
            const __m128d d1 = _mm_div_pd (_mm_sub_pd (h, previousF2), d);
            const __m128d y = _mm_div_pd (_mm_mul_pd (_mm_set1_pd (2.0), _mm_sub_pd (d1, previousD1)), ex2);

            alignas (16) double ev[2], d1v[2], hv[2];
            _mm_store_pd (ev, e);
            _mm_store_pd (d1v, d1);
            _mm_store_pd (hv, h);
            left.x2 = left.x1;
            right.x2 = right.x1;
            left.x1 = ev[0];
            right.x1 = ev[1];
            left.previousD1 = d1v[0];
            right.previousD1 = d1v[1];
            left.previousF2 = hv[0];
            right.previousF2 = hv[1];

            // (float) (y / normaliser) * wet + (1 - wet) * x, in float.
            const __m128 shaped = _mm_cvtpd_ps (_mm_div_pd (y, _mm_setr_pd (left.normaliser, right.normaliser)));
            const __m128 wet = _mm_setr_ps (left.wet, right.wet, 0.0f, 0.0f);
            const __m128 xf = _mm_setr_ps (l, r, 0.0f, 0.0f);
            const __m128 out = _mm_add_ps (_mm_mul_ps (shaped, wet), _mm_mul_ps (_mm_sub_ps (_mm_set1_ps (1.0f), wet), xf));
            alignas (16) float o[4];
            _mm_store_ps (o, out);
            l = o[0];
            r = o[1];
            return;
        }
    }
    l = left.processSample (l, drive);
    r = right.processSample (r, drive);
}
