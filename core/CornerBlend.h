#pragma once

#include <array>

/*  The pure steps of the corner blend: how a vector point becomes eight corner weights and how
    those weights are crossfaded, held while corners linger, normalised and given the wet-unity
    gain. Corner index bit 0 is the x side, bit 1 the y side, bit 2 the z side:
    A (0,0,0), B (1,0,0), C (0,1,0), D (1,1,0), E (0,0,1), F (1,0,1), G (0,1,1), H (1,1,1).

    Every function: any thread (the render step calls them per 8x sample on the audio thread),
    no allocation, lock or system call. Weights are arrays of 8 floats.
*/

constexpr int numCornerWeights = 8;
using CornerWeights = std::array<float, numCornerWeights>;

/** Trilinear weights of the eight corners: each coordinate clamped to 0..1 (a NaN passes
    through), w[i] = (bit 0 ? x : 1 - x) * (bit 1 ? y : 1 - y) * (bit 2 ? z : 1 - z), multiplied
    in that order. They sum to 1. */
void getCornerWeights (float x, float y, float z, float* weights) noexcept;

inline CornerWeights getCornerWeights (float x, float y, float z) noexcept
{
    CornerWeights w {};
    getCornerWeights (x, y, z, w.data());
    return w;
}

/** Crossfade after a mode or shape change: target[k] = previous[k] + (weights[k] - previous[k])
    * fade, fade running 0..1. */
void crossfadeCornerWeights (const float* previous, const float* weights, float fade, float* target) noexcept;

/** The per-sample coefficient with which a corner that the point leaves decays toward its
    target: 0 (no linger) when releaseSeconds < 1e-4 or not a number, else
    exp (-1 / (samplesPerSecond * releaseSeconds)); the render step passes 8 x the host rate. */
float getReleaseCoefficient (double releaseSeconds, double samplesPerSecond) noexcept;

/** The linger: a corner whose target rises follows at once; one whose target falls decays
    toward it, held[k] = target[k] + (held[k] - target[k]) * coefficient. */
void updateHeldCornerWeights (float* held, const float* target, float coefficient) noexcept;

/** Normalises the held weights to sum 1 (divisor at least 1e-8) into `weights`; returns true
    ("lingering") when any of them differs from its target weight by more than 1e-5. */
bool normaliseHeldCornerWeights (const float* held, const float* target, float* weights) noexcept;

/** The target of the mix normaliser: 1 / sqrt (mixEnergy8 (targetWeights, similarity)), the gain
    that gives the blend of the corners the loudness of one corner. similarity: row-major 8 x 8,
    upper triangle read. 2 * sqrt 2 at the centre of uncorrelated corners, 1 for identical ones. */
float getWetUnityTarget (const float* targetWeights, const float* similarity) noexcept;

/** The unity gain of one sample: 1 + (normaliser - 1) * wetUnity, wetUnity 0..1 the amount. */
inline float blendWetUnityGain (float normaliser, float wetUnity) noexcept
{
    return 1.0f + (normaliser - 1.0f) * wetUnity;
}

/** Sums the eight corners' samples of one channel with the weights, from corner A to H. */
float mixCornerSamples (const float* weights, const float* samples) noexcept;
