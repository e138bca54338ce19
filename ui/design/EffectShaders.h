#pragma once

#include <juce_core/juce_core.h>

/** Fragment sources of the effect passes, written for the framework's custom-shader wrapper
    (which declares pixelPos, top-left origin in the target, and pixelAlpha). GLSL 1.10 level so
    that they compile on every context the framework makes. */
namespace design::shaders
{
/** Writes transparent black; filling an empty rectangle with it flushes the renderer's queue. */
juce::String placeholder();

/** Separable Gaussian blur into a reduced target: taps t = -halfTaps..halfTaps weighted
    exp(-t^2 / denominator), offsets of axis * t * sourceStep source pixels, clamped half a texel
    inside the source, rows read bottom-up so the result keeps GL row order. With prefilter set
    (uniform), each tap averages its four diagonal neighbours. Uniforms: the named sampler,
    destinationSize, sourceSize, textureFraction, axis, sourceStep, prefilter. */
juce::String blur (const char* samplerName, int halfTaps, float denominator);

/** The frosted backdrop: the blurred scene under the pixel with its chroma raised by 1.65. */
juce::String backdrop();
/** Region cross-fade with a defocus in the middle of the exchange. */
juce::String regionFade();
/** The glass band that travels out from an opening window's outline. */
juce::String windowOpening();
/** The theme-change ripple from the centre of the frame. */
juce::String ripple();
} // namespace design::shaders
