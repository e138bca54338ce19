#include "engine/SootheBank.h"
#include "core/Maths.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double detectorDamping = 0.125;   // k of the detector band-pass
constexpr double bellDamping = 0.25;        // k of the peaking filter at unity gain (Q 4)
constexpr int neighbourInner = 3;           // bands c±1 and c±2 are left out: they share the peak
constexpr int neighbourOuter = 6;

using kestrimon::maths::finiteOrZero;

// One step of the trapezoidal state-variable filter; returns the band output.
// state[ch] is s1, state[ch + 2] is s2.
inline double runBand (double x, double* state, int ch, double a1, double a2, double a3) noexcept
{
    const double s1 = state[ch];
    const double s2 = state[ch + 2];
    const double t = x - s2;
    const double band = a1 * s1 + a2 * t;
    const double low = s2 + a2 * s1 + a3 * t;
    state[ch] = 2.0 * band - s1;
    state[ch + 2] = 2.0 * low - s2;
    return band;
}
} // namespace

SootheBank::SootheBank() noexcept = default;

void SootheBank::setBellToUnity (Band& b) noexcept
{
    // The same expression as the gain update's target with A = 1, so that a bank at rest
    // gets increments of exactly 0.
    b.bellA1 = 1.0 / (1.0 + b.g * (b.g + bellDamping / 1.0));
    b.bellA2 = b.g * b.bellA1;
    b.bellA3 = b.g * b.bellA2;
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

    // Work in spans that end at the next gain update. Inside a span the bands are independent
    // except for the series chain of the bells, so each band runs over the whole span before
    // the next one (band-major, states kept in registers); per band and sample the arithmetic
    // is exactly the sample-major order's, so results are bit-identical.
    for (int spanStart = 0; spanStart < numSamples;)
    {
        const int span = std::min (updateCountdown, numSamples - spanStart);
        double dl[updateInterval], dr[updateInterval], yl[updateInterval], yr[updateInterval];
        for (int i = 0; i < span; ++i)
        {
            dl[i] = finiteOrZero (detLeft[spanStart + i]);
            dr[i] = finiteOrZero (detRight[spanStart + i]);
            yl[i] = finiteOrZero (left[spanStart + i]);
            yr[i] = finiteOrZero (right[spanStart + i]);
        }

        for (int c = 0; c < numBands; ++c)
        {
            auto& b = bands[(size_t) c];
            const double g = b.g;
            const double da1 = b.detectorA1, da2 = b.detectorA2, da3 = b.detectorA3;
            const double a1Increment = b.a1Increment, m1Increment = b.m1Increment;
            double a1 = b.bellA1, m1 = b.bellM1, power = b.power;
            double detector[4] = { b.detectorState[0], b.detectorState[1], b.detectorState[2], b.detectorState[3] };
            double bell[4] = { b.bellState[0], b.bellState[1], b.bellState[2], b.bellState[3] };

            for (int i = 0; i < span; ++i)
            {
                a1 += a1Increment;
                m1 += m1Increment;
                const double a2 = a1 * g;
                const double a3 = a2 * g;

                const double bl = runBand (dl[i], detector, 0, da1, da2, da3) * detectorDamping;
                const double br = runBand (dr[i], detector, 1, da1, da2, da3) * detectorDamping;
                const double p = std::max (bl * bl, br * br);
                power += (p - power) * followerCoeff;

                yl[i] = yl[i] + m1 * runBand (yl[i], bell, 0, a1, a2, a3);
                yr[i] = yr[i] + m1 * runBand (yr[i], bell, 1, a1, a2, a3);
            }

            b.bellA1 = a1;
            b.bellM1 = m1;
            b.bellA2 = a1 * g;
            b.bellA3 = b.bellA2 * g;
            b.power = power;
            std::copy (detector, detector + 4, b.detectorState);
            std::copy (bell, bell + 4, b.bellState);
        }

        float sampleAmount = 0.0f;
        for (int i = 0; i < span; ++i)
        {
            left[spanStart + i] = (float) yl[i];
            right[spanStart + i] = (float) yr[i];

            sampleAmount = amountSmoother.getNextValue();
            if (perSampleAmount != nullptr)
            {
                sampleAmount = perSampleAmount[spanStart + i];
                amountSmoother.setCurrentAndTargetValue (sampleAmount);
            }
        }

        spanStart += span;
        updateCountdown -= span;
        if (updateCountdown <= 0)
        {
            updateGains (sampleAmount);
            updateCountdown = updateInterval;
        }
    }
}

float SootheBank::updateGains (float amount) noexcept
{
    const int n = numBands;
    double ratios[maxBands];
    double largest = 0.0;
    for (int c = 0; c < n; ++c)
    {
        ratios[c] = bands[(size_t) c].power / bands[(size_t) c].centre;
        largest = std::max (largest, ratios[c]);
    }
    const double floorRatio = std::max (1.0e-4 * largest, 1.0e-18);

    float reduction = 0.0f;
    for (int c = 0; c < n; ++c)
    {
        auto& b = bands[(size_t) c];

        double sum = 0.0;
        int count = 0;
        for (int j = c - neighbourOuter; j <= c + neighbourOuter; ++j)
        {
            const int distance = std::abs (j - c);
            if (j < 0 || j >= n || distance < neighbourInner)
                continue;
            sum += ratios[j];
            ++count;
        }
        const double mean = sum / (double) std::max (1, count);

        const double excess = std::max (1.0, ratios[c] / (mean + floorRatio) / 2.5);
        const double depth = std::clamp (4.0 * std::log2 (excess), 0.0, 6.0);
        b.targetGain = (float) (-(double) amount * (double) b.weight * depth);

        const double current = (double) b.currentGain;
        const double target = (double) b.targetGain;
        const double coefficient = current > target ? attackCoefficient : releaseCoefficient;
        b.currentGain = (float) (target + (current - target) * coefficient);

        if (amount == 0.0f && std::abs (b.currentGain) < 1.0e-5f)
            b.currentGain = 0.0f;

        const double A = std::pow (10.0, (double) b.currentGain / 40.0);
        const double k = bellDamping / A;
        const double targetA1 = 1.0 / (1.0 + b.g * (b.g + k));
        const double targetM1 = (A * A - 1.0) * k;
        b.a1Increment = (targetA1 - b.bellA1) / (double) updateInterval;
        b.m1Increment = (targetM1 - b.bellM1) / (double) updateInterval;

        reduction = std::max (reduction, -b.currentGain);
    }

    reductionDb = reduction;
    return reductionDb;
}
