#include "core/KestrimonProcessor.h"
#include "core/Maths.h"

#include <algorithm>
#include <cmath>

/*  The vector at eight times the rate: the control pass turns the smoothed, modulated point,
    the motion path and the sequencer into eight corner weights per 8x sample (with the
    crossfade after a mode change, the linger of corners the point leaves and the wet-unity
    gain); the corner mix sums the corners' 8x outputs with them. Audio thread only. The control
    pass runs while the corner rows run and touches nothing they read. */

void KestrimonProcessor::runControlPass (int n, const BlockSettings& settings, const float* similarity, bool wetUnityOn) noexcept
{
    const double fs8 = 8.0 * currentSampleRate.load (std::memory_order_relaxed);
    const auto& m = mainIndices;
    const int n8 = 8 * n;

    const bool releaseAnimated = isDestinationAnimated (m.release);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    for (int s = 0; s < n8; ++s)
    {
        const double t = s * 0.125;

        // 1.-3. The point, the path rate and depth.
        float x = (float) getDestinationValueAt (m.x, t, xSmoother.getNextValue());
        float y = (float) getDestinationValueAt (m.y, t, ySmoother.getNextValue());
        float z = (float) getDestinationValueAt (m.z, t, zSmoother.getNextValue());

        double rate;
        if (settings.motionSynced)
        {
            rate = settings.motionIncrement;
            rateSmoother.getNextValue();
        }
        else
        {
            rate = getDestinationValueAt (m.rate, t, rateSmoother.getNextValue()) / fs8;
        }
        const float depth = (float) getDestinationValueAt (m.depth, t, depthSmoother.getNextValue());

        // 4. Motion along the path, scaled toward the nearer face of the cube.
        if (settings.mode != 0)
        {
            const auto p = vectorPaths->evaluate (motionPhase, settings.shape, rate);
            x = applyVectorPathOffset (x, depth, p.x);
            y = applyVectorPathOffset (y, depth, p.y);
            z = applyVectorPathOffset (z, depth, p.z);
        }

        // 5. The sequencer pulls the point toward its own by the sequence amount. Its clock
        //    and step records run whether or not it is heard.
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

        // 6.-7. Weights, crossfaded from the weights in use at a mode or path change.
        float w[numCorners];
        getCornerWeights (x, y, z, w);
        crossfadeCornerWeights (previousWeights.data(), w, weightCrossfadeSmoother.getNextValue(), record.targetWeights);

        // 8. Linger: corners the point leaves decay toward their target with "release".
        if (releaseAnimated)
        {
            const double v = getDestinationValueAt (m.release, t, nan);
            releaseSmoother.setTargetValue (getReleaseCoefficient (v, fs8));
        }
        updateHeldCornerWeights (heldWeights.data(), record.targetWeights, releaseSmoother.getNextValue());

        // 9. Normalise.
        record.lingering = normaliseHeldCornerWeights (heldWeights.data(), record.targetWeights, record.weights);

        // 10. Wet unity: the blend gets the loudness of one corner.
        if (wetUnityOn)
        {
            mixNormaliser.setTargetValue (getWetUnityTarget (record.targetWeights, similarity));
            record.unityGain = blendWetUnityGain (mixNormaliser.getNextValue(), rowInputs.wetUnity[(size_t) s]);
        }
        else
        {
            record.unityGain = 1.0f;
        }

        // 11.-12.
        std::copy (record.weights, record.weights + numCorners, currentWeights.begin());
        motionPhase = kestrimon::maths::fractionalPart (motionPhase + rate);
        lastVectorPoint = { x, y, z };
    }
}

void KestrimonProcessor::mixCorners (int n, juce::dsp::AudioBlock<float>& wet8x) noexcept
{
    const int n8 = 8 * n;
    float* outL = wet8x.getChannelPointer (0);
    float* outR = wet8x.getChannelPointer (1);
    const float* channels[2 * numCorners];
    for (int ch = 0; ch < 2 * numCorners; ++ch)
        channels[ch] = cornerMix8x.getReadPointer (ch);

    for (int s = 0; s < n8; ++s)
    {
        const auto& record = controlRecords[(size_t) s];
        float left[numCorners], right[numCorners];
        for (int k = 0; k < numCorners; ++k)
        {
            left[k] = channels[2 * k][s];
            right[k] = channels[2 * k + 1][s];
        }
        const float wetL = mixCornerSamples (record.weights, left);
        const float wetR = mixCornerSamples (record.weights, right);

        // Correlation once per host sample; it sets how loud a lingering blend is.
        if ((s & 7) == 0)
            updateCornerCorrelation (cornerCorrelation, left, right);

        matchGainSmoother.setTargetValue (record.lingering
                                              ? computeCornerMatchGain (cornerCorrelation, record.targetWeights, record.weights)
                                              : 1.0f);
        const float g = matchGainSmoother.getNextValue() * record.unityGain;
        outL[s] = wetL * g;
        outR[s] = wetR * g;
    }
}
