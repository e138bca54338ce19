#include "engine/SootheBank.h"
#include "core/Maths.h"
#include "engine/VectorKernels.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double detectorDamping = 0.125;   // k of the detector band-pass
constexpr double bellDamping = 0.25;        // k of the peaking filter at unity gain (Q 4)
constexpr int neighbourInner = 3;           // bands c±1 and c±2 are left out: they share the peak
constexpr int neighbourOuter = 6;

using kestrimon::maths::finiteOrZero;

} // namespace

namespace soothe_bank
{
using Pair = double __attribute__ ((vector_size (16)));

// One step of the trapezoidal state-variable filter on a left/right pair; returns the band
// output. s1 and s2 hold the pair's two states.
inline Pair runBandPair (Pair x, Pair& s1, Pair& s2, double a1, double a2, double a3) noexcept
{
    const Pair t = x - s2;
    const Pair band = a1 * s1 + a2 * t;
    const Pair low = s2 + a2 * s1 + a3 * t;
    s1 = 2.0 * band - s1;
    s2 = 2.0 * low - s2;
    return band;
}

// A band's four filter states (s1 left, s1 right, s2 left, s2 right) as two pairs, and back.
inline void loadStates (const double* state, Pair& s1, Pair& s2) noexcept
{
    s1 = Pair { state[0], state[1] };
    s2 = Pair { state[2], state[3] };
}

inline void storeStates (double* state, Pair s1, Pair s2) noexcept
{
    state[0] = s1[0];
    state[1] = s1[1];
    state[2] = s2[0];
    state[3] = s2[1];
}

// Bands run together: enough independent recurrences to hide their latency, few enough that
// their states stay in registers (measured best on x86-64's sixteen vector registers).
constexpr int bellWave = 3;
constexpr int detectorGroup = 4;

// Four bands' left/right pairs (the AVX-512 code's vectors), and lane masks for them.
using Wide = double __attribute__ ((vector_size (64)));
using WideIndex = long long __attribute__ ((vector_size (64)));
} // namespace soothe_bank

SootheBank::SootheBank() noexcept
    : SootheBank (KernelCpuFeatures::current())
{
}

SootheBank::SootheBank (KernelCpuFeatures features) noexcept
    : bandVectors (features.avx512f ? BandVectors::avx512 : features.avx2 ? BandVectors::avx2 : BandVectors::pairs)
{
}

void SootheBank::setBellToUnity (Band& b) noexcept
{
    // The same expression as the gain update's target with A = 1, so that a bank at rest
    // gets increments of exactly 0.
    b.bellA1 = 1.0 / (1.0 + b.g * (b.g + bellDamping / 1.0));
    b.bellA2 = b.g * b.bellA1;
    b.bellA3 = b.g * b.bellA2;
    setBellTargets (b, 0.0f);
}

void SootheBank::setBellTargets (Band& b, float gain) noexcept
{
    const double A = std::pow (10.0, (double) gain / 40.0);
    const double k = bellDamping / A;
    b.targetA1 = 1.0 / (1.0 + b.g * (b.g + k));
    b.targetM1 = (A * A - 1.0) * k;
    b.targetsGain = gain;
}

void SootheBank::prepare (double sampleRate, int type, double upperLimit) noexcept
{
    jassert (sampleRate > 0.0);
    jassert (type >= typeLow && type <= typeMain);

    const double fs = sampleRate;
    followerCoefficient = 1.0 - std::exp (-1.0 / (0.045 * fs));
    attackCoefficient = std::exp (-(double) updateInterval / (0.045 * fs));
    releaseCoefficient = std::exp (-(double) updateInterval / (0.3 * fs));

    double lowest = 120.0, top = 0.0, taperStart = 0.0;
    switch (type)
    {
        case typeLow:  numBands = 32; lowest = 20.0; top = 1000.0; taperStart = 650.0; break;
        case typeSub:  numBands = 20; lowest = 10.0; top = 150.0;  taperStart = 85.0;  break;
        default:
            numBands = 48;
            lowest = 120.0;
            top = std::min (0.42 * fs, upperLimit);
            taperStart = 0.85 * top;
            break;
    }

    for (int i = 0; i < maxBands; ++i)
        bands[(size_t) i] = Band {};

    for (int i = 0; i < numBands; ++i)
    {
        auto& b = bands[(size_t) i];
        b.centre = lowest * std::pow (top / lowest, (double) i / (double) (numBands - 1));
        b.g = std::tan (juce::MathConstants<double>::pi * b.centre / fs);
        b.detectorA1 = 1.0 / (1.0 + b.g * (b.g + detectorDamping));
        b.detectorA2 = b.g * b.detectorA1;
        b.detectorA3 = b.g * b.detectorA2;
        b.weight = b.centre <= taperStart
                     ? 1.0f
                     : (float) (0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi
                                                      * (b.centre - taperStart) / (top - taperStart)));
        setBellToUnity (b);
    }

    updateCountdown = updateInterval;
    reductionDb = 0.0f;
    amountSmoother.reset ((int) std::floor (0.06 * fs));
    amountSmoother.setCurrentAndTargetValue (0.0f);
}

void SootheBank::reset() noexcept
{
    updateCountdown = updateInterval;
    reductionDb = 0.0f;
    amountSmoother.setCurrentAndTargetValue (0.0f);

    for (int i = 0; i < numBands; ++i)
    {
        auto& b = bands[(size_t) i];
        std::fill (std::begin (b.detectorState), std::end (b.detectorState), 0.0);
        std::fill (std::begin (b.bellState), std::end (b.bellState), 0.0);
        b.power = 0.0;
        b.currentGain = 0.0f;
        b.targetGain = 0.0f;
        b.bellM1 = 0.0;
        b.a1Increment = 0.0;
        b.m1Increment = 0.0;
        setBellToUnity (b);
    }
}

template <int Count>
void SootheBank::runDetectors (Band* group, const Pair* in, const Spans& spans, double followerCoeff, double* powers) noexcept
{
    Pair s1[Count], s2[Count];
    double power[Count];
    for (int j = 0; j < Count; ++j)
    {
        const auto& b = group[j];
        soothe_bank::loadStates (b.detectorState, s1[j], s2[j]);
        power[j] = b.power;
    }

    for (int s = 0, i = 0; s < spans.count; ++s)
    {
        for (; i < spans.end[s]; ++i)
            for (int j = 0; j < Count; ++j)
            {
                const auto& b = group[j];
                const Pair out = soothe_bank::runBandPair (in[i], s1[j], s2[j], b.detectorA1, b.detectorA2, b.detectorA3) * detectorDamping;
                const Pair squares = out * out;
                const double p = std::max (squares[0], squares[1]);
                power[j] += (p - power[j]) * followerCoeff;
            }
        for (int j = 0; j < Count; ++j)
            powers[s * maxBands + j] = power[j];
    }

    for (int j = 0; j < Count; ++j)
    {
        auto& b = group[j];
        soothe_bank::storeStates (b.detectorState, s1[j], s2[j]);
        b.power = power[j];
    }
}

__attribute__ ((target ("avx512f")))
void SootheBank::runDetectorsWide (Band* group, const Pair* in, const Spans& spans, double followerCoeff, double* powers) noexcept
{
    // Lanes 2q and 2q + 1 of vector v hold band 4v + q's left and right; its coefficients and
    // power stand in both. Every lane does runDetectors' operations in its order (no
    // contraction into fused operations), so the results are bit-identical.
    using soothe_bank::Wide;
    using soothe_bank::WideIndex;
    constexpr int vectors = wideGroup / 4;
    Wide s1[vectors], s2[vectors], a1[vectors], a2[vectors], a3[vectors], power[vectors];
    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < 4; ++q)
        {
            const auto& b = group[4 * v + q];
            for (int c = 0; c < 2; ++c)
            {
                const int lane = 2 * q + c;
                s1[v][lane] = b.detectorState[c];
                s2[v][lane] = b.detectorState[2 + c];
                a1[v][lane] = b.detectorA1;
                a2[v][lane] = b.detectorA2;
                a3[v][lane] = b.detectorA3;
                power[v][lane] = b.power;
            }
        }

    for (int s = 0, i = 0; s < spans.count; ++s)
    {
        for (; i < spans.end[s]; ++i)
        {
            const Wide x { in[i][0], in[i][1], in[i][0], in[i][1], in[i][0], in[i][1], in[i][0], in[i][1] };
            for (int v = 0; v < vectors; ++v)
            {
                // soothe_bank::runBandPair, then the damping, the square and the power follower.
                const Wide t = x - s2[v];
                const Wide band = a1[v] * s1[v] + a2[v] * t;
                const Wide low = s2[v] + a2[v] * s1[v] + a3[v] * t;
                s1[v] = 2.0 * band - s1[v];
                s2[v] = 2.0 * low - s2[v];
                const Wide out = band * detectorDamping;
                const Wide squares = out * out;
                // std::max of the pair in both lanes (squares are never NaN: the input is finite).
                const Wide other = __builtin_shufflevector (squares, squares, 1, 0, 3, 2, 5, 4, 7, 6);
                const Wide p = squares < other ? other : squares;
                power[v] += (p - power[v]) * followerCoeff;
            }
        }
        for (int v = 0; v < vectors; ++v)
            for (int q = 0; q < 4; ++q)
                powers[s * maxBands + 4 * v + q] = power[v][2 * q];
    }

    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < 4; ++q)
        {
            auto& b = group[4 * v + q];
            b.detectorState[0] = s1[v][2 * q];
            b.detectorState[1] = s1[v][2 * q + 1];
            b.detectorState[2] = s2[v][2 * q];
            b.detectorState[3] = s2[v][2 * q + 1];
            b.power = power[v][2 * q];
        }
}

template <int Count>
void SootheBank::runBells (Band* group, Pair* y, const Spans& spans, const double* a1Steps, const double* m1Steps) noexcept
{
    Pair s1[Count], s2[Count];
    double a1[Count], m1[Count], a1Step[Count], m1Step[Count];
    int span[Count];
    for (int j = 0; j < Count; ++j)
    {
        const auto& b = group[j];
        soothe_bank::loadStates (b.bellState, s1[j], s2[j]);
        a1[j] = b.bellA1;
        m1[j] = b.bellM1;
        a1Step[j] = a1Steps[j];
        m1Step[j] = m1Steps[j];
        span[j] = 0;
    }

    // Band j of the group is at sample step - j: after band j - 1 has done that sample and
    // after its own previous sample.
    const int length = spans.end[spans.count - 1];
    for (int step = 0; step < length + Count - 1; ++step)
        for (int j = 0; j < Count; ++j)
        {
            const int i = step - j;
            if (i < 0 || i >= length)
                continue;
            if (i == spans.end[span[j]])
            {
                ++span[j];
                a1Step[j] = a1Steps[span[j] * maxBands + j];
                m1Step[j] = m1Steps[span[j] * maxBands + j];
            }
            const auto& b = group[j];
            a1[j] += a1Step[j];
            m1[j] += m1Step[j];
            const double a2 = a1[j] * b.g;
            const double a3 = a2 * b.g;
            y[i] = y[i] + m1[j] * soothe_bank::runBandPair (y[i], s1[j], s2[j], a1[j], a2, a3);
        }

    for (int j = 0; j < Count; ++j)
    {
        auto& b = group[j];
        soothe_bank::storeStates (b.bellState, s1[j], s2[j]);
        b.bellA1 = a1[j];
        b.bellM1 = m1[j];
        b.bellA2 = a1[j] * b.g;
        b.bellA3 = b.bellA2 * b.g;
    }
}

namespace soothe_bank
{
// The sixteen bands' bell states in the AVX-512 layout (see runBells<wideGroup>).
struct WideBells
{
    static constexpr int vectors = 4;
    Wide s1[vectors], s2[vectors], a1[vectors], m1[vectors], a1Step[vectors], m1Step[vectors], g[vectors], out[vectors];
    WideIndex bandOf[vectors];
};

// One step of the wave. Masked: some lanes may be before the run's first sample or past its
// last (they keep their state); otherwise every lane is inside the run.
template <bool Masked>
__attribute__ ((target ("avx512f"), always_inline))
inline void wideBellStep (WideBells& w, Pair* y, int step, int length) noexcept
{
    constexpr int vectors = WideBells::vectors;
    const Pair fresh = ! Masked || step < length ? y[step] : Pair { 0.0, 0.0 };
    Wide below { fresh[0], fresh[1], fresh[0], fresh[1], fresh[0], fresh[1], fresh[0], fresh[1] };
    for (int v = 0; v < vectors; ++v)
    {
        // Lanes 6 and 7 of the first operand, then lanes 0 to 5 of the second: each pair takes
        // the pair below it, the first pair the last pair of the vector before.
        const Wide x = __builtin_shufflevector (below, w.out[v], 6, 7, 8, 9, 10, 11, 12, 13);
        below = w.out[v];

        const Wide nextA1 = w.a1[v] + w.a1Step[v];
        const Wide nextM1 = w.m1[v] + w.m1Step[v];
        const Wide a2 = nextA1 * w.g[v];
        const Wide a3 = a2 * w.g[v];
        // soothe_bank::runBandPair
        const Wide t = x - w.s2[v];
        const Wide band = nextA1 * w.s1[v] + a2 * t;
        const Wide low = w.s2[v] + a2 * w.s1[v] + a3 * t;
        const Wide nextS1 = 2.0 * band - w.s1[v];
        const Wide nextS2 = 2.0 * low - w.s2[v];
        w.out[v] = x + nextM1 * band;

        if constexpr (Masked)
        {
            const WideIndex sample = (long long) step - w.bandOf[v];
            const WideIndex live = (sample >= 0) & (sample < (long long) length);
            w.a1[v] = live ? nextA1 : w.a1[v];
            w.m1[v] = live ? nextM1 : w.m1[v];
            w.s1[v] = live ? nextS1 : w.s1[v];
            w.s2[v] = live ? nextS2 : w.s2[v];
        }
        else
        {
            w.a1[v] = nextA1;
            w.m1[v] = nextM1;
            w.s1[v] = nextS1;
            w.s2[v] = nextS2;
        }
    }
    if (const int done = step - (4 * vectors - 1); done >= 0)
        y[done] = Pair { w.out[vectors - 1][6], w.out[vectors - 1][7] };
}

// Before a step of the wave: the bands that enter a span at this step take its increments
// (rows of stride bandStride). Band j enters span m + 1 (m < boundaries) at step ends[m] + j;
// boundaries closer than sixteen steps overlap, so every boundary still being entered is
// visited, from firstOpen on.
__attribute__ ((target ("avx512f"), always_inline))
inline void enterSpans (WideBells& w, int step, const int* ends, int boundaries, int& firstOpen,
                        const double* a1Steps, const double* m1Steps, int bandStride) noexcept
{
    constexpr int bands = 4 * WideBells::vectors;
    while (firstOpen < boundaries && ends[firstOpen] + bands <= step)
        ++firstOpen;
    for (int m = firstOpen; m < boundaries && ends[m] <= step; ++m)
    {
        const int band = step - ends[m];
        const int v = band / 4;
        const WideIndex here = w.bandOf[v] == (long long) band;
        const double a1Step = a1Steps[(m + 1) * bandStride + band];
        const double m1Step = m1Steps[(m + 1) * bandStride + band];
        w.a1Step[v] = here ? Wide { a1Step, a1Step, a1Step, a1Step, a1Step, a1Step, a1Step, a1Step } : w.a1Step[v];
        w.m1Step[v] = here ? Wide { m1Step, m1Step, m1Step, m1Step, m1Step, m1Step, m1Step, m1Step } : w.m1Step[v];
    }
}
} // namespace soothe_bank

// runBells for a wave of sixteen bands on AVX-512 (used where bandVectors is avx512): lanes 2q and
// 2q + 1 of vector v hold band 4v + q's left and right, which at step s works on sample s - band;
// each band takes the output the band before it made one step earlier. Lanes outside the run
// keep their state; a band entering a span takes the span's increments before its first sample.
// Every lane does runBells' operations in its order (no fused operations), so the results are
// bit-identical.
template <>
__attribute__ ((target ("avx512f")))
void SootheBank::runBells<SootheBank::wideGroup> (Band* group, Pair* y, const Spans& spans,
                                                  const double* a1Steps, const double* m1Steps) noexcept
{
    using soothe_bank::Wide;
    using soothe_bank::WideIndex;
    constexpr int bandsPerWave = wideGroup;
    constexpr int vectors = bandsPerWave / 4;
    static_assert (vectors == soothe_bank::WideBells::vectors);
    soothe_bank::WideBells w;
    for (int v = 0; v < vectors; ++v)
    {
        for (int q = 0; q < 4; ++q)
        {
            const auto& b = group[4 * v + q];
            for (int c = 0; c < 2; ++c)
            {
                const int lane = 2 * q + c;
                w.s1[v][lane] = b.bellState[c];
                w.s2[v][lane] = b.bellState[2 + c];
                w.a1[v][lane] = b.bellA1;
                w.m1[v][lane] = b.bellM1;
                w.a1Step[v][lane] = a1Steps[4 * v + q];
                w.m1Step[v][lane] = m1Steps[4 * v + q];
                w.g[v][lane] = b.g;
                w.bandOf[v][lane] = 4 * v + q;
                w.out[v][lane] = 0.0;
            }
        }
    }

    const int length = spans.end[spans.count - 1];
    const int lastStep = length + bandsPerWave - 1;
    const int boundaries = spans.count - 1;
    int firstOpen = 0;
    // Every lane is inside the run from step 15 up to the run's last sample for band 0.
    const int steadyFrom = std::min (bandsPerWave - 1, length);
    const int steadyTo = std::max (steadyFrom, length);
    int step = 0;
    for (; step < steadyFrom; ++step)
    {
        soothe_bank::enterSpans (w, step, spans.end, boundaries, firstOpen, a1Steps, m1Steps, maxBands);
        soothe_bank::wideBellStep<true> (w, y, step, length);
    }
    for (; step < steadyTo; ++step)
    {
        soothe_bank::enterSpans (w, step, spans.end, boundaries, firstOpen, a1Steps, m1Steps, maxBands);
        soothe_bank::wideBellStep<false> (w, y, step, length);
    }
    for (; step < lastStep; ++step)
    {
        soothe_bank::enterSpans (w, step, spans.end, boundaries, firstOpen, a1Steps, m1Steps, maxBands);
        soothe_bank::wideBellStep<true> (w, y, step, length);
    }

    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < 4; ++q)
        {
            auto& b = group[4 * v + q];
            b.bellState[0] = w.s1[v][2 * q];
            b.bellState[1] = w.s1[v][2 * q + 1];
            b.bellState[2] = w.s2[v][2 * q];
            b.bellState[3] = w.s2[v][2 * q + 1];
            b.bellA1 = w.a1[v][2 * q];
            b.bellM1 = w.m1[v][2 * q];
            b.bellA2 = b.bellA1 * b.g;
            b.bellA3 = b.bellA2 * b.g;
        }
}

bool SootheBank::bellsPassThrough (const Spans& spans, const Pair* y) const noexcept
{
    // A bell's output is y + m1 * band: with m1 zero all run long that is y itself (band is
    // finite) unless y is a zero, whose sign the sum may change.
    for (int c = 0; c < numBands; ++c)
    {
        if (bands[(size_t) c].bellM1 != 0.0)
            return false;
        for (int s = 0; s < spans.count; ++s)
            if (m1Schedule[s][c] != 0.0)
                return false;
    }
    const int length = spans.end[spans.count - 1];
    for (int i = 0; i < length; ++i)
        if (y[i][0] == 0.0 || y[i][1] == 0.0)
            return false;
    return true;
}

// runBells<wideGroup> for bells that pass their input through (bellsPassThrough): every band
// sees the run's input itself, so the bands need no wave and the output stays as it is. Each
// band's states and ramps take the same operations, in the same order, as in the wave.
__attribute__ ((target ("avx512f")))
void SootheBank::runRestingBellsWide (Band* group, const Pair* y, const Spans& spans,
                                      const double* a1Steps, const double* m1Steps) noexcept
{
    using soothe_bank::Wide;
    constexpr int vectors = wideGroup / 4;
    Wide s1[vectors], s2[vectors], a1[vectors], m1[vectors], a1Step[vectors], m1Step[vectors], g[vectors];
    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < 4; ++q)
        {
            const auto& b = group[4 * v + q];
            for (int c = 0; c < 2; ++c)
            {
                const int lane = 2 * q + c;
                s1[v][lane] = b.bellState[c];
                s2[v][lane] = b.bellState[2 + c];
                a1[v][lane] = b.bellA1;
                m1[v][lane] = b.bellM1;
                g[v][lane] = b.g;
            }
        }

    for (int s = 0, i = 0; s < spans.count; ++s)
    {
        for (int v = 0; v < vectors; ++v)
            for (int q = 0; q < 4; ++q)
                for (int c = 0; c < 2; ++c)
                {
                    a1Step[v][2 * q + c] = a1Steps[s * maxBands + 4 * v + q];
                    m1Step[v][2 * q + c] = m1Steps[s * maxBands + 4 * v + q];
                }
        for (; i < spans.end[s]; ++i)
        {
            const Wide x { y[i][0], y[i][1], y[i][0], y[i][1], y[i][0], y[i][1], y[i][0], y[i][1] };
            for (int v = 0; v < vectors; ++v)
            {
                a1[v] = a1[v] + a1Step[v];
                m1[v] = m1[v] + m1Step[v];
                const Wide a2 = a1[v] * g[v];
                const Wide a3 = a2 * g[v];
                // soothe_bank::runBandPair
                const Wide t = x - s2[v];
                const Wide band = a1[v] * s1[v] + a2 * t;
                const Wide low = s2[v] + a2 * s1[v] + a3 * t;
                s1[v] = 2.0 * band - s1[v];
                s2[v] = 2.0 * low - s2[v];
            }
        }
    }

    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < 4; ++q)
        {
            auto& b = group[4 * v + q];
            b.bellState[0] = s1[v][2 * q];
            b.bellState[1] = s1[v][2 * q + 1];
            b.bellState[2] = s2[v][2 * q];
            b.bellState[3] = s2[v][2 * q + 1];
            b.bellA1 = a1[v][2 * q];
            b.bellM1 = m1[v][2 * q];
            b.bellA2 = b.bellA1 * b.g;
            b.bellA3 = b.bellA2 * b.g;
        }
}

namespace soothe_bank
{
// Every band's a1 and m1 after span more steps of its increments, eight bands to a vector and
// all of a bank's bands at once: the same additions per band, in the same order, as the bells.
__attribute__ ((target ("avx512f")))
void advanceRampsWide (double* a1, double* m1, const double* a1Step, const double* m1Step, int span) noexcept
{
    constexpr int vectors = SootheBank::maxBands / 8;
    Wide a[vectors], m[vectors], da[vectors], dm[vectors];
    for (int v = 0; v < vectors; ++v)
    {
        __builtin_memcpy (&a[v], a1 + 8 * v, sizeof (Wide));
        __builtin_memcpy (&m[v], m1 + 8 * v, sizeof (Wide));
        __builtin_memcpy (&da[v], a1Step + 8 * v, sizeof (Wide));
        __builtin_memcpy (&dm[v], m1Step + 8 * v, sizeof (Wide));
    }
    for (int k = 0; k < span; ++k)
        for (int v = 0; v < vectors; ++v)
        {
            a[v] += da[v];
            m[v] += dm[v];
        }
    for (int v = 0; v < vectors; ++v)
    {
        __builtin_memcpy (a1 + 8 * v, &a[v], sizeof (Wide));
        __builtin_memcpy (m1 + 8 * v, &m[v], sizeof (Wide));
    }
}
} // namespace soothe_bank

//==============================================================================
// The AVX2 forms: the AVX-512 forms' layout on vectors half as wide. Lanes 2q and 2q + 1 of
// vector v hold band 2v + q's left and right. Every lane does the pair code's operations in its
// order (no fused operations), so the results are bit-identical.

namespace soothe_bank
{
using Quad = double __attribute__ ((vector_size (32)));
using QuadIndex = long long __attribute__ ((vector_size (32)));
} // namespace soothe_bank

__attribute__ ((target ("avx2")))
void SootheBank::runDetectorsAvx2 (Band* group, const Pair* in, const Spans& spans, double followerCoeff, double* powers) noexcept
{
    using soothe_bank::Quad;
    constexpr int vectors = avx2Group / 2;
    Quad s1[vectors], s2[vectors], a1[vectors], a2[vectors], a3[vectors], power[vectors];
    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < 2; ++q)
        {
            const auto& b = group[2 * v + q];
            for (int c = 0; c < 2; ++c)
            {
                const int lane = 2 * q + c;
                s1[v][lane] = b.detectorState[c];
                s2[v][lane] = b.detectorState[2 + c];
                a1[v][lane] = b.detectorA1;
                a2[v][lane] = b.detectorA2;
                a3[v][lane] = b.detectorA3;
                power[v][lane] = b.power;
            }
        }

    for (int s = 0, i = 0; s < spans.count; ++s)
    {
        for (; i < spans.end[s]; ++i)
        {
            const Quad x { in[i][0], in[i][1], in[i][0], in[i][1] };
            for (int v = 0; v < vectors; ++v)
            {
                // soothe_bank::runBandPair, then the damping, the square and the power follower.
                const Quad t = x - s2[v];
                const Quad band = a1[v] * s1[v] + a2[v] * t;
                const Quad low = s2[v] + a2[v] * s1[v] + a3[v] * t;
                s1[v] = 2.0 * band - s1[v];
                s2[v] = 2.0 * low - s2[v];
                const Quad out = band * detectorDamping;
                const Quad squares = out * out;
                // std::max of the pair in both lanes (squares are never NaN: the input is finite).
                const Quad other = __builtin_shufflevector (squares, squares, 1, 0, 3, 2);
                const Quad p = squares < other ? other : squares;
                power[v] += (p - power[v]) * followerCoeff;
            }
        }
        for (int v = 0; v < vectors; ++v)
            for (int q = 0; q < 2; ++q)
                powers[s * maxBands + 2 * v + q] = power[v][2 * q];
    }

    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < 2; ++q)
        {
            auto& b = group[2 * v + q];
            b.detectorState[0] = s1[v][2 * q];
            b.detectorState[1] = s1[v][2 * q + 1];
            b.detectorState[2] = s2[v][2 * q];
            b.detectorState[3] = s2[v][2 * q + 1];
            b.power = power[v][2 * q];
        }
}

namespace soothe_bank
{
// The eight bands' bell states in the AVX2 layout (see runBellsAvx2).
struct QuadBells
{
    static constexpr int vectors = 4; // eight bands
    Quad s1[vectors], s2[vectors], a1[vectors], m1[vectors], a1Step[vectors], m1Step[vectors], g[vectors], out[vectors];
    QuadIndex bandOf[vectors];
};

// wideBellStep on the AVX2 layout.
template <bool Masked>
__attribute__ ((target ("avx2"), always_inline))
inline void quadBellStep (QuadBells& w, Pair* y, int step, int length) noexcept
{
    constexpr int vectors = QuadBells::vectors;
    const Pair fresh = ! Masked || step < length ? y[step] : Pair { 0.0, 0.0 };
    Quad below { fresh[0], fresh[1], fresh[0], fresh[1] };
    for (int v = 0; v < vectors; ++v)
    {
        // Lanes 2 and 3 of the first operand, then lanes 0 and 1 of the second: each pair takes
        // the pair below it, the first pair the last pair of the vector before.
        const Quad x = __builtin_shufflevector (below, w.out[v], 2, 3, 4, 5);
        below = w.out[v];

        const Quad nextA1 = w.a1[v] + w.a1Step[v];
        const Quad nextM1 = w.m1[v] + w.m1Step[v];
        const Quad a2 = nextA1 * w.g[v];
        const Quad a3 = a2 * w.g[v];
        // soothe_bank::runBandPair
        const Quad t = x - w.s2[v];
        const Quad band = nextA1 * w.s1[v] + a2 * t;
        const Quad low = w.s2[v] + a2 * w.s1[v] + a3 * t;
        const Quad nextS1 = 2.0 * band - w.s1[v];
        const Quad nextS2 = 2.0 * low - w.s2[v];
        w.out[v] = x + nextM1 * band;

        if constexpr (Masked)
        {
            const QuadIndex sample = (long long) step - w.bandOf[v];
            const QuadIndex live = (sample >= 0) & (sample < (long long) length);
            w.a1[v] = live ? nextA1 : w.a1[v];
            w.m1[v] = live ? nextM1 : w.m1[v];
            w.s1[v] = live ? nextS1 : w.s1[v];
            w.s2[v] = live ? nextS2 : w.s2[v];
        }
        else
        {
            w.a1[v] = nextA1;
            w.m1[v] = nextM1;
            w.s1[v] = nextS1;
            w.s2[v] = nextS2;
        }
    }
    if (const int done = step - (2 * vectors - 1); done >= 0)
        y[done] = Pair { w.out[vectors - 1][2], w.out[vectors - 1][3] };
}

// enterSpans on the AVX2 layout.
__attribute__ ((target ("avx2"), always_inline))
inline void enterSpansQuad (QuadBells& w, int step, const int* ends, int boundaries, int& firstOpen,
                            const double* a1Steps, const double* m1Steps, int bandStride) noexcept
{
    constexpr int bands = 2 * QuadBells::vectors;
    while (firstOpen < boundaries && ends[firstOpen] + bands <= step)
        ++firstOpen;
    for (int m = firstOpen; m < boundaries && ends[m] <= step; ++m)
    {
        const int band = step - ends[m];
        const int v = band / 2;
        const QuadIndex here = w.bandOf[v] == (long long) band;
        const double a1Step = a1Steps[(m + 1) * bandStride + band];
        const double m1Step = m1Steps[(m + 1) * bandStride + band];
        w.a1Step[v] = here ? Quad { a1Step, a1Step, a1Step, a1Step } : w.a1Step[v];
        w.m1Step[v] = here ? Quad { m1Step, m1Step, m1Step, m1Step } : w.m1Step[v];
    }
}
} // namespace soothe_bank

// runBells<wideGroup> on AVX2, for a wave of eight bands: lanes 2q and 2q + 1 of vector v hold
// band 2v + q, which at step s works on sample s - band. Eight bands keep their states in
// registers and give enough independent work to cover the step's chain of latencies.
__attribute__ ((target ("avx2")))
void SootheBank::runBellsAvx2 (Band* group, Pair* y, const Spans& spans, const double* a1Steps, const double* m1Steps) noexcept
{
    constexpr int bandsPerWave = avx2Group;
    constexpr int vectors = bandsPerWave / 2;
    static_assert (vectors == soothe_bank::QuadBells::vectors);
    soothe_bank::QuadBells w;
    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < 2; ++q)
        {
            const auto& b = group[2 * v + q];
            for (int c = 0; c < 2; ++c)
            {
                const int lane = 2 * q + c;
                w.s1[v][lane] = b.bellState[c];
                w.s2[v][lane] = b.bellState[2 + c];
                w.a1[v][lane] = b.bellA1;
                w.m1[v][lane] = b.bellM1;
                w.a1Step[v][lane] = a1Steps[2 * v + q];
                w.m1Step[v][lane] = m1Steps[2 * v + q];
                w.g[v][lane] = b.g;
                w.bandOf[v][lane] = 2 * v + q;
                w.out[v][lane] = 0.0;
            }
        }

    const int length = spans.end[spans.count - 1];
    const int lastStep = length + bandsPerWave - 1;
    const int boundaries = spans.count - 1;
    int firstOpen = 0;
    const int steadyFrom = std::min (bandsPerWave - 1, length);
    const int steadyTo = std::max (steadyFrom, length);
    int step = 0;
    for (; step < steadyFrom; ++step)
    {
        soothe_bank::enterSpansQuad (w, step, spans.end, boundaries, firstOpen, a1Steps, m1Steps, maxBands);
        soothe_bank::quadBellStep<true> (w, y, step, length);
    }
    for (; step < steadyTo; ++step)
    {
        soothe_bank::enterSpansQuad (w, step, spans.end, boundaries, firstOpen, a1Steps, m1Steps, maxBands);
        soothe_bank::quadBellStep<false> (w, y, step, length);
    }
    for (; step < lastStep; ++step)
    {
        soothe_bank::enterSpansQuad (w, step, spans.end, boundaries, firstOpen, a1Steps, m1Steps, maxBands);
        soothe_bank::quadBellStep<true> (w, y, step, length);
    }

    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < 2; ++q)
        {
            auto& b = group[2 * v + q];
            b.bellState[0] = w.s1[v][2 * q];
            b.bellState[1] = w.s1[v][2 * q + 1];
            b.bellState[2] = w.s2[v][2 * q];
            b.bellState[3] = w.s2[v][2 * q + 1];
            b.bellA1 = w.a1[v][2 * q];
            b.bellM1 = w.m1[v][2 * q];
            b.bellA2 = b.bellA1 * b.g;
            b.bellA3 = b.bellA2 * b.g;
        }
}

// runRestingBellsWide on AVX2, eight bands at a time.
__attribute__ ((target ("avx2")))
void SootheBank::runRestingBellsAvx2 (Band* group, const Pair* y, const Spans& spans,
                                      const double* a1Steps, const double* m1Steps) noexcept
{
    using soothe_bank::Quad;
    constexpr int vectors = avx2Group / 2;
    Quad s1[vectors], s2[vectors], a1[vectors], m1[vectors], a1Step[vectors], m1Step[vectors], g[vectors];
    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < 2; ++q)
        {
            const auto& b = group[2 * v + q];
            for (int c = 0; c < 2; ++c)
            {
                const int lane = 2 * q + c;
                s1[v][lane] = b.bellState[c];
                s2[v][lane] = b.bellState[2 + c];
                a1[v][lane] = b.bellA1;
                m1[v][lane] = b.bellM1;
                g[v][lane] = b.g;
            }
        }

    for (int s = 0, i = 0; s < spans.count; ++s)
    {
        for (int v = 0; v < vectors; ++v)
            for (int q = 0; q < 2; ++q)
                for (int c = 0; c < 2; ++c)
                {
                    a1Step[v][2 * q + c] = a1Steps[s * maxBands + 2 * v + q];
                    m1Step[v][2 * q + c] = m1Steps[s * maxBands + 2 * v + q];
                }
        for (; i < spans.end[s]; ++i)
        {
            const Quad x { y[i][0], y[i][1], y[i][0], y[i][1] };
            for (int v = 0; v < vectors; ++v)
            {
                a1[v] = a1[v] + a1Step[v];
                m1[v] = m1[v] + m1Step[v];
                const Quad a2 = a1[v] * g[v];
                const Quad a3 = a2 * g[v];
                // soothe_bank::runBandPair
                const Quad t = x - s2[v];
                const Quad band = a1[v] * s1[v] + a2 * t;
                const Quad low = s2[v] + a2 * s1[v] + a3 * t;
                s1[v] = 2.0 * band - s1[v];
                s2[v] = 2.0 * low - s2[v];
            }
        }
    }

    for (int v = 0; v < vectors; ++v)
        for (int q = 0; q < 2; ++q)
        {
            auto& b = group[2 * v + q];
            b.bellState[0] = s1[v][2 * q];
            b.bellState[1] = s1[v][2 * q + 1];
            b.bellState[2] = s2[v][2 * q];
            b.bellState[3] = s2[v][2 * q + 1];
            b.bellA1 = a1[v][2 * q];
            b.bellM1 = m1[v][2 * q];
            b.bellA2 = b.bellA1 * b.g;
            b.bellA3 = b.bellA2 * b.g;
        }
}

namespace soothe_bank
{
// advanceRampsWide on AVX2, four bands to a vector.
__attribute__ ((target ("avx2")))
void advanceRampsAvx2 (double* a1, double* m1, const double* a1Step, const double* m1Step, int span) noexcept
{
    constexpr int vectors = SootheBank::maxBands / 4;
    Quad a[vectors], m[vectors], da[vectors], dm[vectors];
    for (int v = 0; v < vectors; ++v)
    {
        __builtin_memcpy (&a[v], a1 + 4 * v, sizeof (Quad));
        __builtin_memcpy (&m[v], m1 + 4 * v, sizeof (Quad));
        __builtin_memcpy (&da[v], a1Step + 4 * v, sizeof (Quad));
        __builtin_memcpy (&dm[v], m1Step + 4 * v, sizeof (Quad));
    }
    for (int k = 0; k < span; ++k)
        for (int v = 0; v < vectors; ++v)
        {
            a[v] += da[v];
            m[v] += dm[v];
        }
    for (int v = 0; v < vectors; ++v)
    {
        __builtin_memcpy (a1 + 4 * v, &a[v], sizeof (Quad));
        __builtin_memcpy (m1 + 4 * v, &m[v], sizeof (Quad));
    }
}
} // namespace soothe_bank

void SootheBank::scheduleGains (const Spans& spans, int spanStart, const float* perSampleAmount) noexcept
{
    const int n = numBands;
    // Bands past the bank's last are zeros that the wide ramps may add up harmlessly.
    double a1[maxBands] {}, m1[maxBands] {}, startA1[maxBands], startM1[maxBands];
    for (int c = 0; c < n; ++c)
    {
        const auto& b = bands[(size_t) c];
        a1[c] = startA1[c] = b.bellA1;
        m1[c] = startM1[c] = b.bellM1;
        a1Schedule[0][c] = b.a1Increment;
        m1Schedule[0][c] = b.m1Increment;
    }

    for (int s = 0, i = 0; s < spans.count; ++s)
    {
        const int span = spans.end[s] - i;
        float sampleAmount = 0.0f;
        for (int k = 0; k < span; ++k)
        {
            sampleAmount = amountSmoother.getNextValue();
            if (perSampleAmount != nullptr)
            {
                sampleAmount = perSampleAmount[spanStart + i + k];
                amountSmoother.setCurrentAndTargetValue (sampleAmount);
            }
        }
        i = spans.end[s];

        updateCountdown -= span;
        if (updateCountdown > 0)
            break;   // only the run's last span can end before its update

        // The coefficients where the bells will be at the span's end: the same additions, in
        // the same order, as the bells make.
        if (bandVectors == BandVectors::avx512)
            soothe_bank::advanceRampsWide (a1, m1, a1Schedule[s], m1Schedule[s], span);
        else if (bandVectors == BandVectors::avx2)
            soothe_bank::advanceRampsAvx2 (a1, m1, a1Schedule[s], m1Schedule[s], span);
        else
            for (int k = 0; k < span; ++k)
                for (int c = 0; c < n; ++c)
                {
                    a1[c] += a1Schedule[s][c];
                    m1[c] += m1Schedule[s][c];
                }
        for (int c = 0; c < n; ++c)
        {
            auto& b = bands[(size_t) c];
            b.bellA1 = a1[c];
            b.bellM1 = m1[c];
            b.power = powerAtSpanEnd[s][c];
        }
        updateGains (sampleAmount);
        updateCountdown = updateInterval;
        if (s + 1 < spans.count)
            for (int c = 0; c < n; ++c)
            {
                a1Schedule[s + 1][c] = bands[(size_t) c].a1Increment;
                m1Schedule[s + 1][c] = bands[(size_t) c].m1Increment;
            }
    }

    // The bells start the run from where they are; the followers stay at the run's end.
    for (int c = 0; c < n; ++c)
    {
        auto& b = bands[(size_t) c];
        b.bellA1 = startA1[c];
        b.bellM1 = startM1[c];
        b.power = powerAtSpanEnd[spans.count - 1][c];
    }
}

void SootheBank::process (juce::AudioBuffer<float>& buffer, int numSamples, float amount,
                          const juce::AudioBuffer<float>* sideChain,
                          const float* perSampleAmount) noexcept
{
    jassert (buffer.getNumChannels() >= 2 && numSamples <= buffer.getNumSamples());
    jassert (sideChain == nullptr
             || (sideChain->getNumChannels() >= 2 && numSamples <= sideChain->getNumSamples()));
    if (buffer.getNumChannels() < 2 || numSamples <= 0)
        return;

    // Written so that a NaN amount lands on 0.
    const float clamped = amount > 0.0f ? std::min (amount, 1.0f) : 0.0f;
    amountSmoother.setTargetValue (clamped);

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    const float* detLeft = sideChain != nullptr ? sideChain->getReadPointer (0) : left;
    const float* detRight = sideChain != nullptr ? sideChain->getReadPointer (1) : right;
    const double followerCoeff = followerCoefficient;

    // Work in runs of up to maxRun samples. Inside a run the detectors depend only on the
    // input, the gain updates only on the detectors and the amount, and the bells on the
    // updates' increments and the band before them at the same sample, so none needs the
    // sample-major order: the detectors run band by band over the whole run, then the gain
    // updates, then the bells as a wavefront of a few bands (band c + 1 at sample i while band
    // c is at i + 1), which keeps several independent recurrences in flight instead of one.
    // Left and right share each operation as the two lanes of a pair. Per band and sample the
    // arithmetic is exactly the sample-major order's, so results are bit-identical.
    using soothe_bank::bellWave;
    using soothe_bank::detectorGroup;
    for (int runStart = 0; runStart < numSamples;)
    {
        const int length = std::min (maxRun, numSamples - runStart);
        Spans spans;
        for (int at = 0, countdown = updateCountdown; at < length; countdown = updateInterval)
        {
            at = std::min (at + countdown, length);
            spans.end[spans.count++] = at;
        }

        Pair detectorIn[maxRun], y[maxRun];
        for (int i = 0; i < length; ++i)
        {
            detectorIn[i] = Pair { finiteOrZero (detLeft[runStart + i]), finiteOrZero (detRight[runStart + i]) };
            y[i] = Pair { finiteOrZero (left[runStart + i]), finiteOrZero (right[runStart + i]) };
        }

        const bool wide = bandVectors == BandVectors::avx512;
        const bool avx2 = bandVectors == BandVectors::avx2;
        int c = 0;
        if (wide)
            for (; c + wideGroup <= numBands; c += wideGroup)
                runDetectorsWide (&bands[(size_t) c], detectorIn, spans, followerCoeff, &powerAtSpanEnd[0][c]);
        if (avx2)
            for (; c + avx2Group <= numBands; c += avx2Group)
                runDetectorsAvx2 (&bands[(size_t) c], detectorIn, spans, followerCoeff, &powerAtSpanEnd[0][c]);
        for (; c + detectorGroup <= numBands; c += detectorGroup)
            runDetectors<detectorGroup> (&bands[(size_t) c], detectorIn, spans, followerCoeff, &powerAtSpanEnd[0][c]);
        for (; c < numBands; ++c)
            runDetectors<1> (&bands[(size_t) c], detectorIn, spans, followerCoeff, &powerAtSpanEnd[0][c]);

        scheduleGains (spans, runStart, perSampleAmount);

        c = 0;
        if ((wide || avx2) && bellsPassThrough (spans, y))
        {
            if (wide)
                for (; c + wideGroup <= numBands; c += wideGroup)
                    runRestingBellsWide (&bands[(size_t) c], y, spans, &a1Schedule[0][c], &m1Schedule[0][c]);
            else
                for (; c + avx2Group <= numBands; c += avx2Group)
                    runRestingBellsAvx2 (&bands[(size_t) c], y, spans, &a1Schedule[0][c], &m1Schedule[0][c]);
        }
        if (wide)
            for (; c + wideGroup <= numBands; c += wideGroup)
                runBells<wideGroup> (&bands[(size_t) c], y, spans, &a1Schedule[0][c], &m1Schedule[0][c]);
        if (avx2)
            for (; c + avx2Group <= numBands; c += avx2Group)
                runBellsAvx2 (&bands[(size_t) c], y, spans, &a1Schedule[0][c], &m1Schedule[0][c]);
        for (; c + bellWave <= numBands; c += bellWave)
            runBells<bellWave> (&bands[(size_t) c], y, spans, &a1Schedule[0][c], &m1Schedule[0][c]);
        for (; c < numBands; ++c)
            runBells<1> (&bands[(size_t) c], y, spans, &a1Schedule[0][c], &m1Schedule[0][c]);

        for (int i = 0; i < length; ++i)
        {
            left[runStart + i] = (float) y[i][0];
            right[runStart + i] = (float) y[i][1];
        }
        runStart += length;
    }
}

float SootheBank::updateGains (float amount) noexcept
{
    const int n = numBands;
    // With no amount every target is a zero (of the amount's opposite sign) whatever the
    // powers, so the neighbourhood means and the logarithms are not needed.
    const bool idle = amount == 0.0f;
    double ratios[maxBands];
    double floorRatio = 0.0;
    if (! idle)
    {
        double largest = 0.0;
        for (int c = 0; c < n; ++c)
        {
            ratios[c] = bands[(size_t) c].power / bands[(size_t) c].centre;
            largest = std::max (largest, ratios[c]);
        }
        floorRatio = std::max (1.0e-4 * largest, 1.0e-18);
    }

    // Each band's excess over its neighbours (c - 6 .. c - 3 and c + 3 .. c + 6, in that order),
    // all bands before any logarithm so that the divisions of different bands overlap.
    double excesses[maxBands];
    if (! idle)
        for (int c = 0; c < n; ++c)
        {
            static_assert (neighbourInner > 0);
            double sum = 0.0;
            const int lowFirst = std::max (0, c - neighbourOuter), lowLast = c - neighbourInner;
            const int highFirst = c + neighbourInner, highLast = std::min (n - 1, c + neighbourOuter);
            for (int j = lowFirst; j <= lowLast; ++j)
                sum += ratios[j];
            for (int j = highFirst; j <= highLast; ++j)
                sum += ratios[j];
            const int count = std::max (0, lowLast - lowFirst + 1) + std::max (0, highLast - highFirst + 1);
            const double mean = sum / (double) std::max (1, count);
            excesses[c] = std::max (1.0, ratios[c] / (mean + floorRatio) / 2.5);
        }

    float reduction = 0.0f;
    for (int c = 0; c < n; ++c)
    {
        auto& b = bands[(size_t) c];

        // depth lies in 0..6, so an idle target is the same zero as with any depth.
        const double depth = idle ? 0.0 : std::clamp (4.0 * std::log2 (excesses[c]), 0.0, 6.0);
        b.targetGain = (float) (-(double) amount * (double) b.weight * depth);

        const double current = (double) b.currentGain;
        const double target = (double) b.targetGain;
        const double coefficient = current > target ? attackCoefficient : releaseCoefficient;
        b.currentGain = (float) (target + (current - target) * coefficient);

        if (amount == 0.0f && std::abs (b.currentGain) < 1.0e-5f)
            b.currentGain = 0.0f;

        // Equal gains (+0 and -0 included, whose power of ten is 1 alike) give equal targets.
        if (! (b.currentGain == b.targetsGain))
            setBellTargets (b, b.currentGain);
        b.a1Increment = (b.targetA1 - b.bellA1) / (double) updateInterval;
        b.m1Increment = (b.targetM1 - b.bellM1) / (double) updateInterval;

        reduction = std::max (reduction, -b.currentGain);
    }

    reductionDb = reduction;
    return reductionDb;
}
