/*
 * Turns a vector point into eight corner weights and carries them through the blend's per-sample
 * steps. getCornerWeights gives the trilinear weights, crossfadeCornerWeights blends them from a
 * previous set, and updateHeldCornerWeights lets falling weights decay by getReleaseCoefficient.
 * normaliseHeldCornerWeights rescales the held set to sum 1, mixCornerSamples applies the weights,
 * and getWetUnityTarget derives the loudness gain from the target weights and similarity.
 */
#include "core/CornerBlend.h"

#include "engine/CornerCorrelation.h"

#include <cmath>

namespace
{
    // Written with comparisons rather than std::clamp so that a NaN passes through unchanged.
    float clampToUnit (float v) noexcept
    {
        // Both comparisons fail for a NaN, so it is returned unchanged.
        return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }
}

void getCornerWeights (float x, float y, float z, float* weights) noexcept
{
    const float cx = clampToUnit (x);
    const float cy = clampToUnit (y);
    const float cz = clampToUnit (z);

    // Example: x = 0.25, y = z = 0 gives weight 0.75 to corner 0, 0.25 to corner 1 and 0 to the
    // other six.
    for (int i = 0; i < numCornerWeights; ++i)
        weights[i] = ((i & 1) != 0 ? cx : 1.0f - cx)
                   * ((i & 2) != 0 ? cy : 1.0f - cy)
                   * ((i & 4) != 0 ? cz : 1.0f - cz);
}

void crossfadeCornerWeights (const float* previous, const float* weights, float fade, float* target) noexcept
{
    for (int k = 0; k < numCornerWeights; ++k)
        target[k] = previous[k] + (weights[k] - previous[k]) * fade;
}

float getReleaseCoefficient (double releaseSeconds, double samplesPerSecond) noexcept
{
    // Negated so a NaN release also gives 0.
    if (! (releaseSeconds >= 1.0e-4))
        return 0.0f;

    // Example: 0.1 s at 384,000 samples per second gives exp (-1 / 38,400), about 0.999974 per
    // sample.
    return (float) std::exp (-1.0 / (samplesPerSecond * releaseSeconds));
}

void updateHeldCornerWeights (float* held, const float* target, float coefficient) noexcept
{
    for (int k = 0; k < numCornerWeights; ++k)
        held[k] = target[k] >= held[k] ? target[k]
                                       : target[k] + (held[k] - target[k]) * coefficient;
}

bool normaliseHeldCornerWeights (const float* held, const float* target, float* weights) noexcept
{
    float sum = 0.0f;
    for (int k = 0; k < numCornerWeights; ++k)
        sum += held[k];

    // An all-zero held set yields zero weights rather than NaN.
    const float divisor = std::fmax (sum, 1.0e-8f);
    bool lingering = false;

    for (int k = 0; k < numCornerWeights; ++k)
    {
        weights[k] = held[k] / divisor;
        lingering = lingering || std::abs (weights[k] - target[k]) > 1.0e-5f;
    }

    return lingering;
}

float getWetUnityTarget (const float* targetWeights, const float* similarity) noexcept
{
    // mixEnergy8 never returns less than 1e-6, so the root is finite.
    return 1.0f / std::sqrt (mixEnergy8 (targetWeights, similarity));
}

float mixCornerSamples (const float* weights, const float* samples) noexcept
{
    float sum = 0.0f;
    for (int k = 0; k < numCornerWeights; ++k)
        sum += weights[k] * samples[k];
    return sum;
}
