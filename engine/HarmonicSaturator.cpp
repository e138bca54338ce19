#include "engine/HarmonicSaturator.h"
#include "core/Maths.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

namespace harmonic_saturator_lanes
{
HarmonicSaturator::UsualRunKernel selectUsualRun (KernelCpuFeatures features) noexcept;
}

const HarmonicSaturator::TanhTables& HarmonicSaturator::getTanhTables() noexcept
{
    static const TableBuilder tables;
    return tables;
}

HarmonicSaturator::HarmonicSaturator() noexcept
    : HarmonicSaturator (KernelCpuFeatures::current())
{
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

HarmonicSaturator::HarmonicSaturator (KernelCpuFeatures features) noexcept
{
    getTanhTables();
    usualRun = harmonic_saturator_lanes::selectUsualRun (features);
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
        history.x1 = history.x2 = e;
        history.previousF2 = h;
        history.previousD1 = logCosh (e);
        primed = true;
    }

    const double x1 = history.x1;
    const double x2 = history.x2;
    const double previousF2 = history.previousF2;
    const double d = e - x1;
    const double d1 = std::abs (d) > differenceThreshold ? (h - previousF2) / d
                                                         : logCosh ((x1 + e) / 2.0);

    double y;
    if (std::abs (e - x2) > differenceThreshold)
        y = 2.0 * (d1 - history.previousD1) / (e - x2);
    else if (std::abs (d) > differenceThreshold)
        y = 2.0 * (logCosh (e) * d - h + previousF2) / (d * d);
    else
        y = std::tanh ((e + x1 + x2) / 3.0);

    history.x2 = x1;
    history.x1 = e;
    history.previousD1 = d1;
    history.previousF2 = h;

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
        const __m128d x1 = _mm_setr_pd (left.history.x1, right.history.x1);
        const __m128d x2 = _mm_setr_pd (left.history.x2, right.history.x2);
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
            const __m128d previousF2 = _mm_setr_pd (left.history.previousF2, right.history.previousF2);
            const __m128d previousD1 = _mm_setr_pd (left.history.previousD1, right.history.previousD1);
            const __m128d d1 = _mm_div_pd (_mm_sub_pd (h, previousF2), d);
            const __m128d y = _mm_div_pd (_mm_mul_pd (_mm_set1_pd (2.0), _mm_sub_pd (d1, previousD1)), ex2);

            alignas (16) double ev[2], d1v[2], hv[2];
            _mm_store_pd (ev, e);
            _mm_store_pd (d1v, d1);
            _mm_store_pd (hv, h);
            left.history.x2 = left.history.x1;
            right.history.x2 = right.history.x1;
            left.history.x1 = ev[0];
            right.history.x1 = ev[1];
            left.history.previousD1 = d1v[0];
            right.history.previousD1 = d1v[1];
            left.history.previousF2 = hv[0];
            right.history.previousF2 = hv[1];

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

//==============================================================================
// Runs of samples with one drive. Once the history is primed and the drive law set, every
// sample is a function of the input window alone (the history only carries earlier inputs and
// values computed from them), so a run is computed in three passes over a chunk: F2 of every
// input, then every divided difference, then every output. Each pass works W samples at a time
// with GCC vector types, each lane doing the scalar operations in the scalar order
// (-ffp-contract=off keeps products and sums apart); a sample whose difference is
// ill-conditioned is redone afterwards with the scalar fallback.
// The wide lanes only ever live inside the target-specific kernels below (everything is
// inlined there), so the ABI of passing them by value never applies; GCC's note about it comes
// at the end of the file, where no pragma reaches, so the file compiles alone without it
// (cmake/KestrimonSources.cmake).

namespace harmonic_saturator_lanes
{
constexpr int chunkSize = 64;
using History = HarmonicSaturator::History;
using Table = std::array<double, HarmonicSaturator::tableSize>;

// A chunk's working arrays: e[i + 2] and f2[i + 1], d1[i + 1] belong to the chunk's sample i;
// e[0], e[1], f2[0] and d1[0] are the history before it.
struct Chunk
{
    double e[chunkSize + 2];
    double f2[chunkSize + 1];
    double d1[chunkSize + 1];
    float x[chunkSize];
};

#define KESTRIMON_SATURATOR_INLINE inline __attribute__ ((always_inline))

// The divided difference of chunk sample i (its F2 and its predecessors in place).
KESTRIMON_SATURATOR_INLINE double scalarDividedDifference (const Chunk& c, int i) noexcept
{
    const double e = c.e[i + 2], x1 = c.e[i + 1];
    const double d = e - x1;
    return std::abs (d) > differenceThreshold ? (c.f2[i + 1] - c.f2[i]) / d
                                              : HarmonicSaturator::logCosh ((x1 + e) / 2.0);
}

// The output of chunk sample i, as processSample computes it.
KESTRIMON_SATURATOR_INLINE float scalarOutput (const Chunk& c, int i, double normaliser, float wet) noexcept
{
    const double e = c.e[i + 2], x1 = c.e[i + 1], x2 = c.e[i];
    const double h = c.f2[i + 1], previousF2 = c.f2[i];
    const double d = e - x1;
    double y;
    if (std::abs (e - x2) > differenceThreshold)
        y = 2.0 * (c.d1[i + 1] - c.d1[i]) / (e - x2);
    else if (std::abs (d) > differenceThreshold)
        y = 2.0 * (HarmonicSaturator::logCosh (e) * d - h + previousF2) / (d * d);
    else
        y = std::tanh ((e + x1 + x2) / 3.0);
    return (float) (y / normaliser) * wet + (1.0f - wet) * c.x[i];
}

// Chunk samples [from, to) one at a time.
KESTRIMON_SATURATOR_INLINE void runScalar (Chunk& c, float* samples, int from, int to, double internalDrive,
                                           double normaliser, float wet) noexcept
{
    for (int i = from; i < to; ++i)
    {
        const float x = std::isfinite (samples[i]) ? samples[i] : 0.0f;
        c.x[i] = x;
        const double e = (double) x * internalDrive;
        c.e[i + 2] = e;
        c.f2[i + 1] = HarmonicSaturator::logCoshIntegral (e);
        c.d1[i + 1] = scalarDividedDifference (c, i);
        samples[i] = scalarOutput (c, i, normaliser, wet);
    }
}

// The vector types of W lanes: doubles, their compare masks, floats and ints. (A dependent
// vector_size inside a template is not honoured by GCC 12, hence the specialisations.)
template <int W> struct LaneTypes;

template <> struct LaneTypes<4>
{
    typedef double D __attribute__ ((vector_size (32)));
    typedef long long M __attribute__ ((vector_size (32)));
    typedef float F __attribute__ ((vector_size (16)));
    typedef int I __attribute__ ((vector_size (16)));
};

template <> struct LaneTypes<8>
{
    typedef double D __attribute__ ((vector_size (64)));
    typedef long long M __attribute__ ((vector_size (64)));
    typedef float F __attribute__ ((vector_size (32)));
    typedef int I __attribute__ ((vector_size (32)));
};

template <int W>
struct Lanes
{
    using D = typename LaneTypes<W>::D;
    using M = typename LaneTypes<W>::M;
    using F = typename LaneTypes<W>::F;
    using I = typename LaneTypes<W>::I;

    static KESTRIMON_SATURATOR_INLINE D load (const double* p) noexcept { D v; std::memcpy (&v, p, sizeof v); return v; }
    static KESTRIMON_SATURATOR_INLINE void store (double* p, D v) noexcept { std::memcpy (p, &v, sizeof v); }
    static KESTRIMON_SATURATOR_INLINE D abs (D v) noexcept { return (D) ((M) v & std::numeric_limits<long long>::max()); }

    static KESTRIMON_SATURATOR_INLINE bool anySet (M mask) noexcept
    {
        long long any = 0;
        for (int k = 0; k < W; ++k)
            any |= mask[k];
        return any != 0;
    }

    // hermite() lane by lane, a in [0, tableRange).
    static KESTRIMON_SATURATOR_INLINE D hermite (const Table& v, const Table& s, D a) noexcept
    {
        const D scaled = a * HarmonicSaturator::tableStepsPerUnit;
        const I n = __builtin_convertvector (scaled, I); // truncates, as the scalar cast does
        const D t = scaled - __builtin_convertvector (n, D);
        const D t2 = t * t;
        const D t3 = t2 * t;
        const double step = 1.0 / HarmonicSaturator::tableStepsPerUnit;
        D v0 {}, s0 {}, v1 {}, s1 {}; // every lane is set below
        for (int k = 0; k < W; ++k)
        {
            const auto i = (size_t) n[k];
            v0[k] = v[i];
            s0[k] = s[i];
            v1[k] = v[i + 1];
            s1[k] = s[i + 1];
        }
        return (2.0 * t3 - 3.0 * t2 + 1.0) * v0
             + (t3 - 2.0 * t2 + t) * s0 * step
             + (3.0 * t2 - 2.0 * t3) * v1
             + (t3 - t2) * s1 * step;
    }

    // Chunk samples [0, m), m a multiple of W.
    static KESTRIMON_SATURATOR_INLINE void run (Chunk& c, float* samples, int m, double internalDrive, double normaliser,
                                                float wet, const HarmonicSaturator::TanhTables& tables) noexcept
    {
        using kestrimon::maths::ln2;
        const double lastIntegral = tables.logCoshIntegral[HarmonicSaturator::tableSize - 1];
        const long long signBit = std::numeric_limits<long long>::min();

        // The inputs (non-finite ones are 0), scaled, and their F2 (logCoshIntegral).
        for (int i = 0; i < m; i += W)
        {
            F raw;
            std::memcpy (&raw, samples + i, sizeof raw);
            const I finite = (F) ((I) raw & 0x7fffffff) < std::numeric_limits<float>::infinity();
            const F x = (F) ((I) raw & finite);
            std::memcpy (c.x + i, &x, sizeof x);
            const D e = __builtin_convertvector (x, D) * internalDrive;
            const D a = abs (e);
            const M inside = a < HarmonicSaturator::tableRange;
            const D fromTable = hermite (tables.logCoshIntegral, tables.logCosh, (D) ((M) a & inside));
            const D asymptote = a * a / 2.0 - a * ln2 + lastIntegral - 128.0 + 16.0 * ln2;
            const D value = (D) (((M) fromTable & inside) | ((M) asymptote & ~inside));
            store (c.e + 2 + i, e);
            store (c.f2 + 1 + i, (D) ((M) value ^ ((e < 0.0) & signBit)));
        }

        // The divided differences; the ill-conditioned ones again with the fallback.
        M illConditioned {};
        for (int i = 0; i < m; i += W)
        {
            const D d = load (c.e + 2 + i) - load (c.e + 1 + i);
            illConditioned |= ~(abs (d) > differenceThreshold);
            store (c.d1 + 1 + i, (load (c.f2 + 1 + i) - load (c.f2 + i)) / d);
        }
        if (anySet (illConditioned))
            for (int i = 0; i < m; ++i)
                if (! (std::abs (c.e[i + 2] - c.e[i + 1]) > differenceThreshold))
                    c.d1[i + 1] = scalarDividedDifference (c, i);

        // The outputs; the ill-conditioned ones again with the fallbacks.
        illConditioned = M {};
        for (int i = 0; i < m; i += W)
        {
            const D ex2 = load (c.e + 2 + i) - load (c.e + i);
            illConditioned |= ~(abs (ex2) > differenceThreshold);
            const D y = 2.0 * (load (c.d1 + 1 + i) - load (c.d1 + i)) / ex2;
            F x;
            std::memcpy (&x, c.x + i, sizeof x);
            const F out = __builtin_convertvector (y / normaliser, F) * wet + (1.0f - wet) * x;
            std::memcpy (samples + i, &out, sizeof out);
        }
        if (anySet (illConditioned))
            for (int i = 0; i < m; ++i)
                if (! (std::abs (c.e[i + 2] - c.e[i]) > differenceThreshold))
                    samples[i] = scalarOutput (c, i, normaliser, wet);
    }

    // A whole run, chunk by chunk, the history carried from one to the next.
    static KESTRIMON_SATURATOR_INLINE void runUsual (History& history, float* samples, int n, double internalDrive,
                                                     double normaliser, float wet) noexcept
    {
        const auto& tables = HarmonicSaturator::getTanhTables();
        Chunk c;
        c.e[0] = history.x2;
        c.e[1] = history.x1;
        c.f2[0] = history.previousF2;
        c.d1[0] = history.previousD1;
        for (int start = 0; start < n; start += chunkSize)
        {
            const int m = std::min (chunkSize, n - start);
            const int whole = m - m % W;
            run (c, samples + start, whole, internalDrive, normaliser, wet, tables);
            runScalar (c, samples + start, whole, m, internalDrive, normaliser, wet);
            c.e[0] = c.e[m];
            c.e[1] = c.e[m + 1];
            c.f2[0] = c.f2[m];
            c.d1[0] = c.d1[m];
        }
        history.x2 = c.e[0];
        history.x1 = c.e[1];
        history.previousF2 = c.f2[0];
        history.previousD1 = c.d1[0];
    }
};

__attribute__ ((target ("avx2")))
static void runUsualAvx2 (History& history, float* samples, int n, double internalDrive, double normaliser, float wet) noexcept
{
    Lanes<4>::runUsual (history, samples, n, internalDrive, normaliser, wet);
}

__attribute__ ((target ("avx512f,avx512dq")))
static void runUsualAvx512 (History& history, float* samples, int n, double internalDrive, double normaliser, float wet) noexcept
{
    Lanes<8>::runUsual (history, samples, n, internalDrive, normaliser, wet);
}

HarmonicSaturator::UsualRunKernel selectUsualRun (KernelCpuFeatures f) noexcept
{
    if (f.avx512f && f.avx512dq)
        return runUsualAvx512;
    if (f.avx2)
        return runUsualAvx2;
    return nullptr;
}

#undef KESTRIMON_SATURATOR_INLINE
} // namespace harmonic_saturator_lanes

void HarmonicSaturator::processRun (float* samples, int n, float drive) noexcept
{
    if (n <= 0)
        return;
    if (! (drive > 1.0e-6f) || ! std::isfinite (drive))
    {
        for (int i = 0; i < n; ++i)
            samples[i] = processSample (samples[i], drive);
        return;
    }
    int i = 0;
    if (! primed || drive != lastDrive || usualRun == nullptr)
    {
        samples[0] = processSample (samples[0], drive);
        i = 1;
    }
    if (usualRun == nullptr)
        for (; i < n; ++i)
            samples[i] = processSample (samples[i], drive);
    else if (i < n)
        usualRun (history, samples + i, n - i, internalDrive, normaliser, wet);
}

void HarmonicSaturator::processStereoRun (HarmonicSaturator& left, HarmonicSaturator& right, float* l, float* r, int n, float drive) noexcept
{
    left.processRun (l, n, drive);
    right.processRun (r, n, drive);
}

void HarmonicSaturator::processStereoSpan (HarmonicSaturator& left, HarmonicSaturator& right, float* l, float* r,
                                           const float* drives, int n) noexcept
{
    for (int start = 0; start < n;)
    {
        int end = start + 1;
        while (end < n && drives[end] == drives[start])
            ++end;
        // A drive that moves every sample (a smoother's ramp) makes runs of one: the pair step.
        if (end - start == 1)
            processStereo (left, right, l[start], r[start], drives[start]);
        else
            processStereoRun (left, right, l + start, r + start, end - start, drives[start]);
        start = end;
    }
}
