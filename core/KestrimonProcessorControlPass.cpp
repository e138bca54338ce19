#include "core/KestrimonProcessor.h"
#include "core/Maths.h"

#include <algorithm>
#include <cmath>
#include <cstring>

/*  The vector at eight times the rate: the control pass turns the smoothed, modulated point,
    the motion path and the sequencer into eight corner weights per 8x sample (with the
    crossfade after a mode change, the linger of corners the point leaves and the wet-unity
    gain); the corner mix sums the corners' 8x outputs with them. Audio thread only. The control
    pass runs while the corner rows run and touches nothing they read. */

namespace control_pass
{
/** Bit equality of two arrays: a pure step given the same bits as last time gives the same
    result, so the pass keeps that result instead of computing it again. */
template <int count>
inline bool sameBits (const float* a, const float* b) noexcept
{
    return std::memcmp (a, b, sizeof (float) * (size_t) count) == 0;
}

/** One destination's read at 8x: getDestinationValueAt while something moves it in this
    sub-block; otherwise what that call returns for an unmoved destination (the smoothed
    value, or the raw one when that is not finite), without the call. */
struct DestinationRead
{
    int index;
    bool animated;
};
} // namespace control_pass

void KestrimonProcessor::runControlPass (int n, const BlockSettings& settings, const float* similarity, bool wetUnityOn) noexcept
{
    using control_pass::sameBits;
    using control_pass::DestinationRead;

    const double fs8 = 8.0 * currentSampleRate.load (std::memory_order_relaxed);
    const auto& m = mainIndices;
    const int n8 = 8 * n;

    const bool releaseAnimated = isDestinationAnimated (m.release);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    auto readOf = [this] (int i) { return DestinationRead { i, isDestinationAnimated (i) }; };
    const DestinationRead xRead = readOf (m.x), yRead = readOf (m.y), zRead = readOf (m.z);
    const DestinationRead rateRead = readOf (m.rate), depthRead = readOf (m.depth);
    auto read = [this] (const DestinationRead& r, double t, float smoothed) noexcept
    {
        if (r.animated)
            return getDestinationValueAt (r.index, t, smoothed);
        return (double) getStillDestinationValue (r.index, smoothed);
    };

    // The last inputs and results of the pure weight steps. While the point rests (no motion,
    // no ramp, no linger) they repeat from one 8x sample to the next.
    float point[3] {}, weights[numCorners] {};
    float fadeOf = 0.0f, target[numCorners] {};
    float heldOf[numCorners] {}, targetOf[numCorners] {}, normalised[numCorners] {};
    float unityOf[numCorners] {}, unityTarget = 1.0f;
    bool haveWeights = false, haveTarget = false, haveNormalised = false, haveUnity = false, lingering = false;

    for (int s = 0; s < n8; ++s)
    {
        const double t = s * 0.125;

        // The point, the path rate and depth.
        float x = (float) read (xRead, t, xSmoother.getNextValue());
        float y = (float) read (yRead, t, ySmoother.getNextValue());
        float z = (float) read (zRead, t, zSmoother.getNextValue());

        double rate;
        if (settings.motionSynced)
        {
            rate = settings.motionIncrement;
            rateSmoother.getNextValue();
        }
        else
        {
            rate = read (rateRead, t, rateSmoother.getNextValue()) / fs8;
        }
        const float depth = (float) read (depthRead, t, depthSmoother.getNextValue());

        // Motion along the path, scaled toward the nearer face of the cube.
        if (settings.mode != 0)
        {
            const auto p = vectorPaths->evaluate (motionPhase, settings.shape, rate);
            x = applyVectorPathOffset (x, depth, p.x);
            y = applyVectorPathOffset (y, depth, p.y);
            z = applyVectorPathOffset (z, depth, p.z);
        }

        // The sequencer pulls the point toward its own by the sequence amount. Its clock and
        // step records run whether or not it is heard.
        {
            const VectorPathPoint sp = sequencer.processOversampledSample (s, settings, sequencerReads);
            const float a = sequenceAmountSmoother.getNextValue();
            if (a != 0.0f)
            {
                x = juce::jlimit (0.0f, 1.0f, x + (sp.x - x) * a);
                y = juce::jlimit (0.0f, 1.0f, y + (sp.y - y) * a);
                z = juce::jlimit (0.0f, 1.0f, z + (sp.z - z) * a);
            }
        }

        auto& record = controlRecords[(size_t) s];

        // Weights, crossfaded from the weights in use at a mode or path change (those stay put
        // for the whole pass).
        const float xyz[3] = { x, y, z };
        const bool weightsChanged = ! haveWeights || ! sameBits<3> (xyz, point);
        if (weightsChanged)
        {
            getCornerWeights (x, y, z, weights);
            std::copy (xyz, xyz + 3, point);
            haveWeights = true;
        }
        const float fade = weightCrossfadeSmoother.getNextValue();
        if (weightsChanged || ! haveTarget || ! sameBits<1> (&fade, &fadeOf))
        {
            crossfadeCornerWeights (previousWeights.data(), weights, fade, target);
            fadeOf = fade;
            haveTarget = true;
        }
        std::copy (target, target + numCorners, record.targetWeights);

        // Linger: corners the point leaves decay toward their target with "release".
        if (releaseAnimated)
        {
            const double v = getDestinationValueAt (m.release, t, nan);
            releaseSmoother.setTargetValue (getReleaseCoefficient (v, fs8));
        }
        updateHeldCornerWeights (heldWeights.data(), target, releaseSmoother.getNextValue());

        // The held weights normalised to sum 1; a weight still away from its target marks the
        // sample as lingering.
        if (! haveNormalised || ! sameBits<numCorners> (heldWeights.data(), heldOf) || ! sameBits<numCorners> (target, targetOf))
        {
            lingering = normaliseHeldCornerWeights (heldWeights.data(), target, normalised);
            std::copy (heldWeights.begin(), heldWeights.end(), heldOf);
            std::copy (target, target + numCorners, targetOf);
            haveNormalised = true;
        }
        std::copy (normalised, normalised + numCorners, record.weights);
        record.lingering = lingering;

        // Wet unity: the blend gets the loudness of one corner.
        if (wetUnityOn)
        {
            if (! haveUnity || ! sameBits<numCorners> (target, unityOf))
            {
                unityTarget = getWetUnityTarget (target, similarity);
                std::copy (target, target + numCorners, unityOf);
                haveUnity = true;
            }
            mixNormaliser.setTargetValue (unityTarget);
            record.unityGain = blendWetUnityGain (mixNormaliser.getNextValue(), rowInputs.wetUnity[(size_t) s]);
        }
        else
        {
            record.unityGain = 1.0f;
        }

        // The path advances by this sample's rate; the point is kept for the Evolve layer and the
        // editor.
        motionPhase = kestrimon::maths::fractionalPart (motionPhase + rate);
        lastVectorPoint = { x, y, z };
    }

    // The weights in use at the end of the pass.
    if (n8 > 0)
        std::copy (normalised, normalised + numCorners, currentWeights.begin());
}

namespace control_pass
{
/** The weighted sums of one run of 8x samples that share their weights: for each sample the
    products of corners A to H added in that order from 0, as mixCornerSamples adds them, so
    the samples of the run can go side by side. */
inline void mixCornerRun (const float* weights, const float* const* channels, int start, int end,
                          float* __restrict left, float* __restrict right) noexcept
{
    for (int s = start; s < end; ++s)
        left[s] = right[s] = 0.0f;
    for (int k = 0; k < numCornerWeights; ++k)
    {
        const float w = weights[k];
        const float* __restrict l = channels[2 * k];
        const float* __restrict r = channels[2 * k + 1];
        for (int s = start; s < end; ++s)
        {
            left[s] += w * l[s];
            right[s] += w * r[s];
        }
    }
}
} // namespace control_pass

void KestrimonProcessor::mixCorners (int n, juce::dsp::AudioBlock<float>& wet8x) noexcept
{
    using control_pass::sameBits;

    const int n8 = 8 * n;
    float* outL = wet8x.getChannelPointer (0);
    float* outR = wet8x.getChannelPointer (1);
    const float* channels[2 * numCorners];
    for (int ch = 0; ch < 2 * numCorners; ++ch)
        channels[ch] = cornerMix8x.getReadPointer (ch);

    // The blend, a run of samples with the same weights at a time (the whole sub-block while
    // the point rests); short runs, while the weights move, one sample at a time.
    constexpr int shortestRun = 8;
    for (int start = 0; start < n8;)
    {
        const float* weights = controlRecords[(size_t) start].weights;
        int end = start + 1;
        while (end < n8 && sameBits<numCorners> (controlRecords[(size_t) end].weights, weights))
            ++end;
        if (end - start >= shortestRun)
        {
            control_pass::mixCornerRun (weights, channels, start, end, outL, outR);
        }
        else
        {
            for (int s = start; s < end; ++s)
            {
                float left[numCorners], right[numCorners];
                for (int k = 0; k < numCorners; ++k)
                {
                    left[k] = channels[2 * k][s];
                    right[k] = channels[2 * k + 1][s];
                }
                outL[s] = mixCornerSamples (weights, left);
                outR[s] = mixCornerSamples (weights, right);
            }
        }
        start = end;
    }

    // The correlation, once per host sample. The gains below read only the correlation matrix
    // normalised before the pass, never the covariance, so the two loops are apart.
    updateCornerCorrelationRun (cornerCorrelation, channels, 0, n8, 8);

    // The gains. While no sample lingers and the match gain rests at (within tolerance of) 1,
    // every step would set an ignored target and read the resting value: the gain is that
    // value times the sample's unity gain.
    const bool lingers = std::any_of (controlRecords.begin(), controlRecords.begin() + n8,
                                      [] (const ControlRecord& r) { return r.lingering; });
    if (! lingers && ! matchGainSmoother.isSmoothing()
        && LinearSmoother::isWithinTolerance (1.0f, matchGainSmoother.getTargetValue()))
    {
        const float resting = matchGainSmoother.getTargetValue();
        for (int s = 0; s < n8; ++s)
        {
            const float g = resting * controlRecords[(size_t) s].unityGain;
            outL[s] *= g;
            outR[s] *= g;
        }
        return;
    }
    for (int s = 0; s < n8; ++s)
    {
        const auto& record = controlRecords[(size_t) s];
        matchGainSmoother.setTargetValue (record.lingering
                                              ? computeCornerMatchGain (cornerCorrelation, record.targetWeights, record.weights)
                                              : 1.0f);
        const float g = matchGainSmoother.getNextValue() * record.unityGain;
        outL[s] *= g;
        outR[s] *= g;
    }
}
