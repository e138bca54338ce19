/*
 * Bounds an impulse's peak gain under seventeen exponential decay settings and builds a matching
 * peak spectrum. For each decay point, foldDecayed weights the impulse, sums its L1 norm and
 * moments and folds it into a power-of-two buffer whose forward transform gives bin powers.
 * Per-channel maxima go into the record's P, and accumulateIntervals turns the norms into the
 * interval terms D and R. analyseImpulse chooses between one whole-length transform and the folded
 * branch with smaller per-point transforms, and computePeakGainBound reduces a record to one gain.
 * A cancel request gives an empty result.
 */
#include "builder/ImpulseAnalysis.h"
#include "core/Maths.h"
#include "builder/DecayFolding.h"

#include "builder/AnalysisCommon.h"
#include "builder/TransformCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    using kestrimon::maths::twoPi;

    using analysis_common::binPower;
    using analysis_common::decayFactor;
    using analysis_common::doubleEpsilon;
    using analysis_common::intervalCount;
    using analysis_common::isCancelled;
    using analysis_common::ln1000;
    using analysis_common::orderAtLeastOne;

    /** One channel's L1 norms and first moments (seconds) at the 17 points. */
    struct ChannelNorms
    {
        std::array<double, analysisPointCount> l1 {};
        std::array<double, analysisPointCount> m1 {};
    };

    /** Takes the maximum of this channel's interval terms into the record. */
    void accumulateIntervals (const ChannelNorms& norms, double M, PeakBoundRecord& record) noexcept
    {
        for (int m = 0; m < intervalCount; ++m)
        {
            // D follows the growth of L1 between neighbouring points, whose decay time rises with
            // the index.
            const double d = (norms.l1[(size_t) m + 1] - norms.l1[(size_t) m]) * M;
            // Difference of the decay rates ln1000 / T at the two points; positive because T
            // increases with the index.
            const double rateStep = ln1000 / analysisDecayTime (m) - ln1000 / analysisDecayTime (m + 1);
            const double r = rateStep * norms.m1[(size_t) m + 1] * M;
            // Kept as a maximum, so the record covers the loudest channel.
            record.D[(size_t) m] = std::max (record.D[(size_t) m], static_cast<float> (d));
            record.R[(size_t) m] = std::max (record.R[(size_t) m], static_cast<float> (r));
        }
    }



    /** The folded branch: per point j a transform of 2^min(h_j, g) points. */
    ImpulseAnalysis analyseFolded (const juce::AudioBuffer<float>& impulse, double sourceRate, double processingRate,
                                   const std::array<float, analysisPointCount>& G, double rho, int g,
                                   const std::function<bool()>& shouldCancel)
    {
        ImpulseAnalysis result;
        const int N = impulse.getNumSamples();
        const int K = 1 << g;
        // Example: a 48 kHz source processed at 96 kHz gives M = 4.
        const double M = 2.0 * processingRate / sourceRate;
        const double roundingSlack = std::ldexp (1.0, -16);

        // One accumulator per transform order, made when that order is first used.
        std::array<std::vector<double>, transformCacheSlots> accumulators;
        // Sized for the largest order, K + 2; each point clears only the Fj + 2 it uses.
        TransformBuffer buffer (static_cast<size_t> (K) + 2);
        const int channels = effectiveChannelCount (impulse);

        for (int channel = 0; channel < channels; ++channel)
        {
            const float* h = impulse.getReadPointer (channel);
            ChannelNorms norms;

            for (int j = 0; j < analysisPointCount; ++j)
            {
                if (isCancelled (shouldCancel))
                    return {};

                const double T = analysisDecayTime (j);
                // Longer decay times ask for higher orders; the order is then capped at g, the
                // grid the tail resolution allows.
                const int hj = orderAtLeastOne (static_cast<std::int64_t> (std::ceil (sourceRate * T / 0.27)));
                const int order = std::min (hj, g);
                const int Fj = 1 << order;
                const double omega = twoPi / Fj;

                buffer.clear (static_cast<size_t> (Fj) + 2);
                const auto sums = foldDecayed (h, N, decayFactor (j, sourceRate), buffer.data(), Fj);
                norms.l1[(size_t) j] = sums.l1;
                norms.m1[(size_t) j] = sums.firstMoment / sourceRate;

                // The folded buffer's transform samples the impulse's spectrum exactly at
                // multiples of sourceRate / Fj.
                forwardTransform (getTransformForOrder (order), buffer.data());

                auto& acc = accumulators[(size_t) order];
                // Made on first use, with one entry per bin, Fj / 2 + 1.
                if (acc.empty())
                    acc.assign (static_cast<size_t> (Fj / 2 + 1), 0.0);

                const double gain = static_cast<double> (G[(size_t) j]) * M * rho;
                const double gainSquared = gain * gain;
                double v = 0.0;

                for (int k = 0; k <= Fj / 2; ++k)
                {
                    const double p = binPower (buffer.data(), k);
                    v = std::max (v, p);
                    // Per bin, the largest power times gain² over every point and channel that
                    // used this order.
                    acc[(size_t) k] = std::max (acc[(size_t) k], p * gainSquared);
                }

                // Between bins the magnitude can rise by at most the curvature of the spectrum
                // over half a bin, which the decayed impulse's spread around its centre limits.
                const double J = sums.l1 > 0.0 ? sums.firstMoment * sums.firstMoment / sums.l1 : 0.0;
                const double S2 = sums.secondMoment;
                const double peak = std::sqrt (v);
                // S2 − J equals the decayed impulse's second moment about its centre, firstMoment
                // / l1, and is floored at 0.
                const double spread = static_cast<double> (N) * 8.0 * doubleEpsilon * (J + S2) + std::max (S2 - J, 0.0);
                // Capped at L1, which no bin magnitude of the decayed impulse can exceed.
                const double bound = std::min (peak + spread * omega * omega * 0.125, sums.l1);

                auto& upperP = result.upper.P[(size_t) j];
                auto& lowerP = result.lower.P[(size_t) j];
                // The upper value is widened and the lower narrowed by L1 × 2^-16, the lower
                // floored at 0, and both are scaled by M.
                upperP = std::max (upperP, static_cast<float> ((bound + sums.l1 * roundingSlack) * M));
                lowerP = std::max (lowerP, static_cast<float> (std::max (peak - sums.l1 * roundingSlack, 0.0) * M));
            }

            accumulateIntervals (norms, M, result.upper);
        }

        // D and R come from the norms only, so both records share them; only P differs.
        result.lower.D = result.upper.D;
        result.lower.R = result.upper.R;

        // Every order's accumulator, interpolated linearly onto the finest grid.
        auto& spectrum = result.peakSpectrum;
        spectrum.assign (static_cast<size_t> (K / 2 + 1), 0.0f);

        for (int order = 1; order <= g; ++order)
        {
            const auto& acc = accumulators[(size_t) order];
            if (acc.empty())
                continue;

            // Example: g = 12 and order 10 give step 4, so each coarse bin interval fills four
            // fine bins.
            const int step = 1 << (g - order);
            const int pairs = static_cast<int> (acc.size()) - 1;

            for (int b = 0; b < pairs; ++b)
            {
                // Interpolates magnitudes, the square roots of the accumulated powers, not the
                // powers themselves.
                const double a0 = std::sqrt (acc[(size_t) b]);
                const double a1 = std::sqrt (acc[(size_t) b + 1]);

                for (int i = 0; i < step; ++i)
                {
                    auto& bin = spectrum[(size_t) (b * step + i)];
                    const double value = a0 + (a1 - a0) * i / step;
                    bin = std::max (bin, static_cast<float> (value));
                }
            }

            // The loop stops before the last coarse bin, which lands on the final fine bin and is
            // taken here.
            auto& last = spectrum.back();
            last = std::max (last, static_cast<float> (std::sqrt (acc.back())));
        }

        result.binWidth = sourceRate / K;
        return result;
    }
}

double analysisDecayTime (int j) noexcept
{
    // Seventeen points from 0.15 s: j 0..8 spans 0.15..3 s in steps of 20^(1/8), and j 8..16 spans
    // 3..12 s in steps of 4^(1/8).
    if (j <= 8)
        return 0.15 * std::pow (20.0, j / 8.0);

    return 3.0 * std::pow (4.0, (j - 8) / 8.0);
}

int effectiveChannelCount (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = buffer.getNumChannels();

    // Bit-identical channels are analysed once; a mono file copied into both channels gives 1.
    if (channels == 2
        && std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (1),
                        sizeof (float) * static_cast<size_t> (buffer.getNumSamples())) == 0)
        return 1;

    return channels;
}

PeakBoundRecord analyseImpulseWhole (const juce::AudioBuffer<float>& impulse, double sourceRate, double processingRate,
                                     std::vector<float>& peakSpectrum, const std::array<float, analysisPointCount>& G,
                                     double rho, const std::function<bool()>& shouldCancel)
{
    const juce::ScopedNoDenormals noDenormals;

    PeakBoundRecord record;
    peakSpectrum.clear();

    const int N = impulse.getNumSamples();
    // No samples, or a rate that is zero, negative or NaN, gives an empty record and spectrum.
    if (N <= 0 || ! (sourceRate > 0.0) || ! (processingRate > 0.0))
        return record;

    const int order = orderAtLeastOne (2 * static_cast<std::int64_t> (N));
    const int F = 1 << order;
    const int bins = F / 2 + 1;
    const double M = 2.0 * processingRate / sourceRate;

    auto& entry = getTransformForOrder (order);
    TransformBuffer buffer (static_cast<size_t> (F) + 2);
    std::vector<double> keptScore ((size_t) bins);
    std::vector<double> keptPower ((size_t) bins);
    std::vector<std::uint8_t> keptPoint ((size_t) bins);
    std::vector<float> spectrum ((size_t) bins, 0.0f);
    const int channels = effectiveChannelCount (impulse);

    for (int channel = 0; channel < channels; ++channel)
    {
        const float* h = impulse.getReadPointer (channel);
        ChannelNorms norms;

        // Negative, so that the first point takes every bin.
        std::fill (keptScore.begin(), keptScore.end(), -1.0);

        for (int j = 0; j < analysisPointCount; ++j)
        {
            if (isCancelled (shouldCancel))
                return {};

            // Full clear: F is the same for every point, so the whole buffer is reused.
            buffer.clear (buffer.size());
            const auto sums = foldDecayed (h, N, decayFactor (j, sourceRate), buffer.data(), F);
            norms.l1[(size_t) j] = sums.l1;
            norms.m1[(size_t) j] = sums.firstMoment / sourceRate;

            forwardTransform (entry, buffer.data());

            const double gain = static_cast<double> (G[(size_t) j]) * M * rho;
            const double gainSquared = gain * gain;
            double v = 0.0;

            for (int k = 0; k < bins; ++k)
            {
                const double p = binPower (buffer.data(), k);
                const double score = p * gainSquared;
                v = std::max (v, p);

                // Strictly greater: an earlier point keeps the bin on a tie.
                if (score > keptScore[(size_t) k])
                {
                    keptScore[(size_t) k] = score;
                    keptPower[(size_t) k] = p;
                    keptPoint[(size_t) k] = static_cast<std::uint8_t> (j);
                }
            }

            // P keeps point j's largest bin magnitude over the channels, scaled by M.
            record.P[(size_t) j] = std::max (record.P[(size_t) j], static_cast<float> (std::sqrt (v) * M));
        }

        for (int k = 0; k < bins; ++k)
        {
            // Rebuilding from the kept power and that point's gain gives, per bin, the maximum
            // over points of magnitude × M × G × rho; if point 3 had the top score at bin k, bin k
            // uses point 3's gain.
            const double value = std::sqrt (keptPower[(size_t) k]) * M
                                 * static_cast<double> (G[keptPoint[(size_t) k]]) * rho;
            spectrum[(size_t) k] = std::max (spectrum[(size_t) k], static_cast<float> (value));
        }

        accumulateIntervals (norms, M, record);
    }

    peakSpectrum = std::move (spectrum);
    return record;
}

ImpulseAnalysis analyseImpulse (const juce::AudioBuffer<float>& impulse, double sourceRate, double processingRate,
                                const std::array<float, analysisPointCount>& G, double rho, double tailResolution,
                                const std::function<bool()>& shouldCancel)
{
    const juce::ScopedNoDenormals noDenormals;

    const int N = impulse.getNumSamples();
    if (N <= 0 || ! (sourceRate > 0.0) || ! (processingRate > 0.0))
        return {};

    const int o = orderAtLeastOne (2 * static_cast<std::int64_t> (N));
    int g = o;

    // A tailResolution of 0 or less keeps g = o and the whole-length path.
    if (tailResolution > 0.0)
    {
        const double c = std::clamp (tailResolution, 0.05, 2.0);
        // Example: a 48 kHz source with tailResolution 0.5 asks for an order from 96,000 samples;
        // when that order is below o, the folded branch runs.
        const int h = orderAtLeastOne (static_cast<std::int64_t> (std::ceil (sourceRate / c)));
        g = std::min (h, o);
    }

    if (g != o)
        return analyseFolded (impulse, sourceRate, processingRate, G, rho, g, shouldCancel);

    ImpulseAnalysis result;
    result.upper = analyseImpulseWhole (impulse, sourceRate, processingRate, result.peakSpectrum, G, rho, shouldCancel);

    // An empty spectrum here means the whole-length pass was cancelled.
    if (result.peakSpectrum.empty() || isCancelled (shouldCancel))
        return {};

    // Whole-length transforms leave nothing between bins to bound: both records agree.
    result.lower = result.upper;
    // Here g = o, so the bin width matches the transform used.
    result.binWidth = sourceRate / (1 << g);
    return result;
}

float computePeakGainBound (const PeakBoundRecord& record) noexcept
{
    // Starts at 1, so the bound is never below unity gain.
    float bound = 1.0f;

    for (size_t m = 0; m < (size_t) intervalCount; ++m)
        bound = std::max (bound, std::min (record.P[m] + record.D[m], record.P[m + 1] + record.R[m]));

    return bound;
}
