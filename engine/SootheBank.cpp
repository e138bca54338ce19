#include "engine/SootheBank.h"
#include "core/Maths.h"
#include "engine/VectorKernels.h"

#include <algorithm>
#include <cmath>
#include <utility>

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
    constexpr auto lanes = static_cast<std::size_t> (Count);
    Pair s1[lanes], s2[lanes];
    double power[lanes];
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

template <int Count>
void SootheBank::runBells (Band* group, Pair* y, const Spans& spans, const double* a1Steps, const double* m1Steps) noexcept
{
    constexpr auto lanes = static_cast<std::size_t> (Count);
    Pair s1[lanes], s2[lanes];
    double a1[lanes], m1[lanes], a1Step[lanes], m1Step[lanes];
    int span[lanes];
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

// The wide band loops, one body (SootheBankWide.h) compiled for each vector width and its
// instruction set, so that a change to it reaches AVX-512 and AVX2 processors alike.
#define KESTRIMON_WIDE_BANDS_LANES 8
#define KESTRIMON_WIDE_BANDS_TARGET __attribute__ ((target ("avx512f")))
#include "engine/SootheBankWide.h"
#undef KESTRIMON_WIDE_BANDS_TARGET
#undef KESTRIMON_WIDE_BANDS_LANES

#define KESTRIMON_WIDE_BANDS_LANES 4
#define KESTRIMON_WIDE_BANDS_TARGET __attribute__ ((target ("avx2")))
#include "engine/SootheBankWide.h"
#undef KESTRIMON_WIDE_BANDS_TARGET
#undef KESTRIMON_WIDE_BANDS_LANES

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
            WideBands<8>::advanceRamps (a1, m1, a1Schedule[s], m1Schedule[s], span);
        else if (bandVectors == BandVectors::avx2)
            WideBands<4>::advanceRamps (a1, m1, a1Schedule[s], m1Schedule[s], span);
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
    using Avx512 = WideBands<8>;
    using Avx2 = WideBands<4>;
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
            for (; c + Avx512::group <= numBands; c += Avx512::group)
                Avx512::runDetectors (&bands[(size_t) c], detectorIn, spans, followerCoeff, &powerAtSpanEnd[0][c]);
        if (avx2)
            for (; c + Avx2::group <= numBands; c += Avx2::group)
                Avx2::runDetectors (&bands[(size_t) c], detectorIn, spans, followerCoeff, &powerAtSpanEnd[0][c]);
        for (; c + detectorGroup <= numBands; c += detectorGroup)
            runDetectors<detectorGroup> (&bands[(size_t) c], detectorIn, spans, followerCoeff, &powerAtSpanEnd[0][c]);
        for (; c < numBands; ++c)
            runDetectors<1> (&bands[(size_t) c], detectorIn, spans, followerCoeff, &powerAtSpanEnd[0][c]);

        scheduleGains (spans, runStart, perSampleAmount);

        c = 0;
        if ((wide || avx2) && bellsPassThrough (spans, y))
        {
            if (wide)
                for (; c + Avx512::group <= numBands; c += Avx512::group)
                    Avx512::runRestingBells (&bands[(size_t) c], y, spans, &a1Schedule[0][c], &m1Schedule[0][c]);
            else
                for (; c + Avx2::group <= numBands; c += Avx2::group)
                    Avx2::runRestingBells (&bands[(size_t) c], y, spans, &a1Schedule[0][c], &m1Schedule[0][c]);
        }
        if (wide)
            for (; c + Avx512::group <= numBands; c += Avx512::group)
                Avx512::runBells (&bands[(size_t) c], y, spans, &a1Schedule[0][c], &m1Schedule[0][c]);
        if (avx2)
            for (; c + Avx2::group <= numBands; c += Avx2::group)
                Avx2::runBells (&bands[(size_t) c], y, spans, &a1Schedule[0][c], &m1Schedule[0][c]);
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
