/*
 * Computes upper bounds on an impulse's peak spectral gain over a set of decay points by
 * tightening a coarse analysis with measurements at chosen points. A PeakBoundRecord holds a peak
 * bound P for each point, plus D and R terms that bound how far the peak can rise inside each
 * interval, counted from its left or right end. choosePointToRefine picks the point whose
 * measurement could lower the interval bound that matters most. refinePeakGainBound refines the
 * uncorrected impulse, calibrateCorrectedShort uses exact whole-length measurements of a corrected
 * impulse, and calibrateCorrectedLong combines both impulses. Gains scale by M =
 * 2·processingRate/sourceRate.
 */
#include "builder/PeakGainCalibration.h"
#include "core/Maths.h"
#include "builder/DecayFolding.h"

#include "builder/AnalysisCommon.h"
#include "builder/TransformCache.h"

#include <algorithm>
#include <cmath>

namespace
{
    using kestrimon::maths::twoPi;
    // Refinement stops once the lower bound, raised by 2%, reaches the upper: lo 1.0 with hi 1.019
    // stops, while hi 1.03 goes on.
    constexpr float stopRatio = 1.02f;
    constexpr double refineResolution = 0.15;   // Hz: the grid a refinement of the uncorrected impulse uses
    // This caps refinePeakGainBound at four measurements.
    constexpr int maxUncorrectedRefinements = 4;
    constexpr int normPollInterval = 32768;

    // The count is per thread, so each thread reads only its own measurements.
    thread_local std::uint64_t measurementCount = 0;

    using analysis_common::binPower;
    using analysis_common::decayFactor;
    using analysis_common::doubleEpsilon;
    using analysis_common::intervalCount;
    using analysis_common::isCancelled;
    using analysis_common::ln1000;
    using analysis_common::orderAtLeastOne;



    /** The largest |X_k| of a folded, transformed buffer of `size` points. */
    double transformPeak (TransformBuffer& buffer, int order)
    {
        const int size = 1 << order;
        forwardTransform (getTransformForOrder (order), buffer.data());

        double v = 0.0;
        // Bins 0 to size/2 cover a real transform's spectrum. binPower gives squared magnitudes,
        // so a single sqrt is taken at the end.
        for (int k = 0; k <= size / 2; ++k)
            v = std::max (v, binPower (buffer.data(), k));

        return std::sqrt (v);
    }

    /** L1(j) and first moments M1(j) (seconds) of one channel at all 17 points, in one pass. */
    struct DecayNorms
    {
        std::array<double, analysisPointCount> l1 {};
        std::array<double, analysisPointCount> m1 {};
    };

    /** Returns false when cancelled (polled every 32,768 samples). Each point's sums follow the
        analysis's order of operations, so an identical impulse gives identical norms. */
    bool computeDecayNorms (const float* h, int N, double sourceRate, DecayNorms& norms,
                            const std::function<bool()>& shouldCancel)
    {
        std::array<double, analysisPointCount> a {};
        std::array<double, analysisPointCount> w {};
        std::array<double, analysisPointCount> firstMoment {};

        for (int j = 0; j < analysisPointCount; ++j)
        {
            // w[j] holds a^n for the current sample and is advanced by one multiply per sample
            // instead of a pow call.
            a[(size_t) j] = decayFactor (j, sourceRate);
            w[(size_t) j] = 1.0;
        }

        for (int start = 0; start < N; start += normPollInterval)
        {
            if (isCancelled (shouldCancel))
                return false;

            const int end = std::min (N, start + normPollInterval);

            for (int n = start; n < end; ++n)
            {
                const double magnitude = std::abs (static_cast<double> (h[n]));
                const double dn = static_cast<double> (n);

                for (size_t j = 0; j < (size_t) analysisPointCount; ++j)
                {
                    // For h = {1, 1} and a = 0.5 this gives l1 = 1.5 and a first moment of 0.5,
                    // which becomes 0.5/sourceRate seconds.
                    const double weighted = magnitude * w[j];
                    norms.l1[j] += weighted;
                    firstMoment[j] += dn * weighted;
                    w[j] *= a[j];
                }
            }
        }

        for (size_t j = 0; j < (size_t) analysisPointCount; ++j)
            norms.m1[j] = firstMoment[j] / sourceRate;

        return true;
    }

    /** Takes the maximum of one channel's interval terms into D and R. */
    void accumulateIntervals (const DecayNorms& norms, double M, PeakBoundRecord& record) noexcept
    {
        for (int m = 0; m < intervalCount; ++m)
        {
            // d is the growth of the L1 norm from point m to point m+1. r is the step in decay
            // rate (ln 1000 per decay time) times the first moment at m+1. Both are scaled by M
            // and kept as the maximum over channels.
            const double d = (norms.l1[(size_t) m + 1] - norms.l1[(size_t) m]) * M;
            const double rateStep = ln1000 / analysisDecayTime (m) - ln1000 / analysisDecayTime (m + 1);
            const double r = rateStep * norms.m1[(size_t) m + 1] * M;
            record.D[(size_t) m] = std::max (record.D[(size_t) m], static_cast<float> (d));
            record.R[(size_t) m] = std::max (record.R[(size_t) m], static_cast<float> (r));
        }
    }

    /** The exact peak of the corrected impulse at point t: whole-length transforms, the largest
        over the analysed channels, times M. */
    double measureWholePeak (const juce::AudioBuffer<float>& impulse, double sourceRate, double M, int t)
    {
        ++measurementCount;

        const int N = impulse.getNumSamples();
        // The transform length is at least 2N points, so decayed folding does not wrap and the
        // bins sample the spectrum exactly.
        const int order = orderAtLeastOne (2 * static_cast<std::int64_t> (N));
        TransformBuffer buffer (static_cast<size_t> (1 << order) + 2);
        double peak = 0.0;

        for (int channel = 0; channel < effectiveChannelCount (impulse); ++channel)
        {
            buffer.clear (buffer.size());
            foldDecayed (impulse.getReadPointer (channel), N, decayFactor (t, sourceRate), buffer.data(), 1 << order);
            peak = std::max (peak, transformPeak (buffer, order));
        }

        return peak * M;
    }
}

PeakBounds boundPeakAtDecay (const juce::AudioBuffer<float>& impulse, double sourceRate, double processingRate,
                             int j, double resolution)
{
    PeakBounds bounds;
    const int N = impulse.getNumSamples();

    // Invalid input returns the bounds as default-constructed.
    if (N <= 0 || ! (sourceRate > 0.0) || ! (processingRate > 0.0) || j < 0 || j >= analysisPointCount)
        return bounds;

    ++measurementCount;

    const juce::ScopedNoDenormals noDenormals;
    const int o = orderAtLeastOne (2 * static_cast<std::int64_t> (N));
    int order = o;

    if (resolution > 0.0)
        order = std::min (orderAtLeastOne (static_cast<std::int64_t> (std::ceil (sourceRate / resolution))), o);

    const int size = 1 << order;
    const double omega = twoPi / size;
    const double M = 2.0 * processingRate / sourceRate;
    // The slack is 2^-16 relative to the L1 norm.
    const double roundingSlack = std::ldexp (1.0, -16);
    TransformBuffer buffer (static_cast<size_t> (size) + 2);

    for (int channel = 0; channel < effectiveChannelCount (impulse); ++channel)
    {
        buffer.clear (buffer.size());
        const auto sums = foldDecayed (impulse.getReadPointer (channel), N, decayFactor (j, sourceRate),
                                       buffer.data(), size);
        const double peak = transformPeak (buffer, order);

        if (order == o)
        {
            // Nothing folded: the bins sample the whole-length spectrum exactly.
            const auto value = static_cast<float> (peak * M);
            bounds.lower = std::max (bounds.lower, value);
            bounds.upper = std::max (bounds.upper, value);
            continue;
        }

        // Between bins the magnitude rises by at most the spectrum's curvature over half a bin,
        // which the decayed impulse's spread around its centre limits; the first term covers
        // rounding in the sums. Unlike the analysis this bound is not capped by L1, so that a
        // measurement can only tighten what the caller already holds through its own min.
        const double J = sums.l1 > 0.0 ? sums.firstMoment * sums.firstMoment / sums.l1 : 0.0;
        const double S2 = sums.secondMoment;
        // max(S2 − J, 0) is the second moment about the centre of mass, and the first term scales
        // rounding with N. Over half a bin, ω/2, the rise is at most spread·(ω/2)²/2 =
        // spread·ω²/8. For l1 = 2, firstMoment = 4 and secondMoment = 10, J = 8 and the spread is
        // 2 plus the rounding term.
        const double spread = static_cast<double> (N) * 8.0 * doubleEpsilon * (J + S2) + std::max (S2 - J, 0.0);
        const double upper = (spread * omega * omega * 0.125 + sums.l1 * roundingSlack + peak) * M;
        // The lower bound is reduced by the same slack and clamped at zero.
        const double lower = std::max (peak - sums.l1 * roundingSlack, 0.0) * M;

        bounds.upper = std::max (bounds.upper, static_cast<float> (upper));
        bounds.lower = std::max (bounds.lower, static_cast<float> (lower));
    }

    return bounds;
}

// Each interval's bound is the smaller of its two routes, P[m]+D[m] and P[m+1]+R[m]. The interval
// with the largest bound strictly above level that has a refinable end wins, and ties keep the
// earlier interval. Returns −1 when no interval qualifies. For example, P = {1, 2}, D = {3} and R
// = {0.5} give min(4, 2.5) = 2.5.
int choosePointToRefine (const std::array<float, analysisPointCount>& P,
                         const std::array<float, analysisPointCount - 1>& D,
                         const std::array<float, analysisPointCount - 1>& R,
                         float level, const std::array<bool, analysisPointCount>& refinable) noexcept
{
    int chosenInterval = -1;

    for (size_t m = 0; m < (size_t) intervalCount; ++m)
    {
        const float b = std::min (P[m] + D[m], P[m + 1] + R[m]);

        if (b > level && (refinable[m] || refinable[m + 1]))
        {
            level = b;
            chosenInterval = static_cast<int> (m);
        }
    }

    if (chosenInterval < 0)
        return -1;

    const auto m = (size_t) chosenInterval;
    const float fromLeft = P[m] + D[m];
    const float fromRight = P[m + 1] + R[m];

    // The end whose own bound is the looser one is the one worth measuring.
    if (refinable[m] && (! refinable[m + 1] || fromRight >= fromLeft))
        return chosenInterval;

    return chosenInterval + 1;
}

float refinePeakGainBound (const juce::AudioBuffer<float>& impulse, const ImpulseAnalysis& analysis,
                           double sourceRate, double processingRate, const std::function<bool()>& shouldCancel)
{
    PeakBoundRecord upper = analysis.upper;
    PeakBoundRecord lower = analysis.lower;

    // An analysis already on the refinement grid has nothing left to tighten.
    if (analysis.binWidth <= refineResolution)
        return computePeakGainBound (upper);

    std::array<bool, analysisPointCount> refined {};

    for (int pass = 0; pass < maxUncorrectedRefinements; ++pass)
    {
        const float lo = computePeakGainBound (lower);
        const float hi = computePeakGainBound (upper);

        if (lo * stopRatio >= hi || isCancelled (shouldCancel))
            return hi;

        std::array<bool, analysisPointCount> refinable {};
        for (size_t j = 0; j < refinable.size(); ++j)
            refinable[j] = ! refined[j] && upper.P[j] > lower.P[j];

        // Passing lo as the level means only intervals whose bound exceeds the current lower bound
        // are refined.
        const int point = choosePointToRefine (upper.P, upper.D, upper.R, lo, refinable);
        if (point < 0)
            return hi;

        const auto measured = boundPeakAtDecay (impulse, sourceRate, processingRate, point, refineResolution);
        auto& up = upper.P[(size_t) point];
        auto& low = lower.P[(size_t) point];
        // The min and max mean a measurement can only tighten the record.
        up = std::min (up, measured.upper);
        low = std::max (low, measured.lower);
        refined[(size_t) point] = true;
    }

    return computePeakGainBound (upper);
}

// U.P starts at the record's values and is raised by exact measurements. best holds each point's
// ceiling, which is the larger of the record's value and the L1 norm. Each point is measured at
// most once, and the loop ends when no interval's ceiling exceeds the current bound. Invalid input
// or cancellation falls back to the record's own bound.
float calibrateCorrectedShort (const PeakBoundRecord& upperRecord, const juce::AudioBuffer<float>& corrected,
                               double sourceRate, double processingRate, const std::function<bool()>& shouldCancel)
{
    const juce::ScopedNoDenormals noDenormals;

    PeakBoundRecord U = upperRecord;
    std::array<float, analysisPointCount> best = U.P;
    const int N = corrected.getNumSamples();

    if (N <= 0 || ! (sourceRate > 0.0) || ! (processingRate > 0.0))
        return computePeakGainBound (upperRecord);

    const double M = 2.0 * processingRate / sourceRate;

    for (int channel = 0; channel < effectiveChannelCount (corrected); ++channel)
    {
        if (isCancelled (shouldCancel))
            return computePeakGainBound (upperRecord);

        DecayNorms norms;
        // No cancel function is passed, so here cancellation is checked only between channels.
        if (! computeDecayNorms (corrected.getReadPointer (channel), N, sourceRate, norms, {}))
            return computePeakGainBound (upperRecord);

        // The L1 norm bounds every bin of the decayed spectrum; the margin covers its rounding.
        for (size_t j = 0; j < best.size(); ++j)
            best[j] = std::max (best[j], static_cast<float> (norms.l1[j] * M * 1.0001));

        accumulateIntervals (norms, M, U);
    }

    std::array<bool, analysisPointCount> refined {};

    for (;;)
    {
        const float bound = computePeakGainBound (U);

        std::array<bool, analysisPointCount> refinable {};
        for (size_t j = 0; j < refinable.size(); ++j)
            refinable[j] = ! refined[j] && best[j] > U.P[j];

        const int point = choosePointToRefine (best, U.D, U.R, bound, refinable);
        if (point < 0 || isCancelled (shouldCancel))
            return bound;

        const auto t = (size_t) point;
        // The max keeps the record's value when the measurement comes out lower.
        U.P[t] = std::max (U.P[t], static_cast<float> (measureWholePeak (corrected, sourceRate, M, point)));
        best[t] = U.P[t];
        refined[t] = true;
    }
}

// Per point, the upper P is the larger of the two impulses' upper bounds, and the lower P is the
// larger of their lower bounds. Each pass measures the impulse whose upper bound is the larger at
// the chosen point. The corrected impulse is measured at tailResolution and the original at
// refineResolution. Cancellation returns 0.
float calibrateCorrectedLong (const juce::AudioBuffer<float>& impulse, const ImpulseAnalysis& analysis,
                              const juce::AudioBuffer<float>& corrected, double sourceRate, double processingRate,
                              double tailResolution, const std::function<bool()>& shouldCancel)
{
    const juce::ScopedNoDenormals noDenormals;

    const int N = corrected.getNumSamples();
    if (N <= 0 || ! (sourceRate > 0.0) || ! (processingRate > 0.0))
        return isCancelled (shouldCancel) ? 0.0f : computePeakGainBound (analysis.upper);

    const double M = 2.0 * processingRate / sourceRate;
    const double normMargin = 1.0 + std::ldexp (1.0, -16);

    std::array<float, analysisPointCount> corrUp {}, corrLo {}, origUp {}, origLo {};
    std::array<bool, analysisPointCount> corrRefined {}, origRefined {};
    PeakBoundRecord correctedTerms;

    for (size_t j = 0; j < (size_t) analysisPointCount; ++j)
    {
        origUp[j] = analysis.upper.P[j];
        origLo[j] = analysis.lower.P[j];
        // Points of an analysis already on the refinement grid start as settled.
        origRefined[j] = analysis.binWidth <= refineResolution;
    }

    for (int channel = 0; channel < effectiveChannelCount (corrected); ++channel)
    {
        if (isCancelled (shouldCancel))
            return 0.0f;

        DecayNorms norms;
        if (! computeDecayNorms (corrected.getReadPointer (channel), N, sourceRate, norms, shouldCancel))
            return 0.0f;

        for (size_t j = 0; j < (size_t) analysisPointCount; ++j)
            corrUp[j] = std::max (corrUp[j], static_cast<float> (norms.l1[j] * M * normMargin));

        accumulateIntervals (norms, M, correctedTerms);
    }

    // Working records: P the larger of the two impulses' current bounds, D and R the larger
    // of their interval terms (the lower record shares them).
    PeakBoundRecord upper, lower;
    for (size_t m = 0; m < (size_t) intervalCount; ++m)
    {
        upper.D[m] = std::max (analysis.upper.D[m], correctedTerms.D[m]);
        upper.R[m] = std::max (analysis.upper.R[m], correctedTerms.R[m]);
    }
    lower.D = upper.D;
    lower.R = upper.R;

    for (size_t j = 0; j < (size_t) analysisPointCount; ++j)
    {
        upper.P[j] = std::max (corrUp[j], origUp[j]);
        lower.P[j] = origLo[j];
    }

    // Each pass settles one of the 34 flags, so the loop ends.
    for (;;)
    {
        if (isCancelled (shouldCancel))
            return 0.0f;

        // Intervals whose bound lies within 2% of the lower bound are left alone.
        const float level = computePeakGainBound (lower) * stopRatio;

        std::array<bool, analysisPointCount> refinable {};
        for (size_t j = 0; j < refinable.size(); ++j)
            refinable[j] = (! corrRefined[j] && corrUp[j] >= origUp[j]) || (! origRefined[j] && corrUp[j] <= origUp[j]);

        const int point = choosePointToRefine (upper.P, upper.D, upper.R, level, refinable);
        if (point < 0)
            return computePeakGainBound (upper);

        const auto t = (size_t) point;

        if (! corrRefined[t] && corrUp[t] >= origUp[t])
        {
            const auto measured = boundPeakAtDecay (corrected, sourceRate, processingRate, point, tailResolution);
            corrUp[t] = std::min (corrUp[t], measured.upper);
            // Plain assignment is enough, since corrLo was 0 before this point's only measurement.
            corrLo[t] = measured.lower;
            corrRefined[t] = true;
        }
        else
        {
            const auto measured = boundPeakAtDecay (impulse, sourceRate, processingRate, point, refineResolution);
            origUp[t] = std::min (origUp[t], measured.upper);
            origLo[t] = std::max (origLo[t], measured.lower);
            origRefined[t] = true;
        }

        upper.P[t] = std::max (corrUp[t], origUp[t]);
        lower.P[t] = std::max (corrLo[t], origLo[t]);
    }
}

// Counts both whole-length and bounded measurements made on the calling thread.
std::uint64_t getThreadPeakMeasurementCount() noexcept
{
    return measurementCount;
}
