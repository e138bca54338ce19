#pragma once

#include "builder/TransformCache.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <complex>
#include <functional>
#include <vector>

/*  Impulse correction: when the peak spectrum of an impulse's analysis (ImpulseAnalysis.h)
    rises above a threshold (1.5) anywhere, the processed engine gets a corrected impulse: the
    impulse passed through a minimum-phase filter that only attenuates, pulling every peak above
    the threshold down to it with smooth transitions over a few hertz.

    Filter design, on the analysis grid of K = 2 (d - 1) points (d = the peak spectrum's size):
    the window maximum of the peak spectrum over +-8 Hz, its log ratio to the threshold (never
    above 0), a forward and backward one-pole smoothing across the bins, and a minimum-phase
    spectrum through the real cepstrum; the magnitude is min(e^a, 1), never above 1.

    Two ways to apply it: correctImpulseWhole when the analysis covered the whole impulse
    (K = F, one transform of K points per channel), otherwise overlap-add with blocks of at
    least 8192 points and the kernel trimmed to where its remaining tail sums to 1e-5.
    The corrected impulse is min(F, N + ceil(0.16 * sourceRate)) samples long (F the smallest
    power of two >= 2N), at the source rate, with the impulse's channel count.

    Threads: builder and pool threads, on the calling thread's transform cache; transforms of
    32,768 points or more go through the thread's FFT deferral check. Allocates its buffers;
    throws std::bad_alloc when memory runs out. Runs with denormals flushed to zero.
    Identical stereo channels are corrected once and copied.
*/

/** Renders the corrected impulse. `peakSpectrum` is the analysis's peak spectrum (at least 2
    bins, K/2 + 1 for a power of two K), `threshold` the largest magnitude allowed (1.5).
    Polls `shouldCancel` before and after the filter design and before every overlap-add block;
    when it fires, or for an empty impulse, an empty spectrum or a non-positive rate, returns an
    empty buffer. An empty function never cancels. Builder or pool thread; allocates. */
juce::AudioBuffer<float> renderCorrectedImpulse (const juce::AudioBuffer<float>& impulse, double sourceRate,
                                                 const std::vector<float>& peakSpectrum, double threshold,
                                                 const std::function<bool()>& shouldCancel);

/** The correction filter at L = K points: L/2 + 1 complex bins of magnitude at most 1, for an
    impulse whose whole-length transform size is F (a power of two). The half window is
    max(ceil(8 F / sourceRate), 1) * K / F analysis bins (8 Hz), fractional ends interpolated.
    Returns an empty vector for a spectrum of fewer than 2 bins or a non-positive rate.
    Builder or pool thread; allocates. */
std::vector<std::complex<float>> designCorrectionFilter (const std::vector<float>& peakSpectrum, double sourceRate,
                                                         int F, double threshold);

/** The correction when the analysis covered the whole impulse (K = F): the filter designed on
    the analysis grid with an integer half window of max(ceil(8 K / sourceRate), 1) bins, applied
    by one transform of K points per channel; the first min(K, N + ceil(0.16 sourceRate))
    samples form the output. Returns an empty buffer for the degenerate inputs of
    renderCorrectedImpulse. Builder or pool thread; allocates. */
juce::AudioBuffer<float> correctImpulseWhole (const juce::AudioBuffer<float>& impulse, double sourceRate,
                                              const std::vector<float>& peakSpectrum, double threshold);

/** In-place inverse real transform of `buffer` (size + 2 floats, SimdFFT's packed layout)
    followed by scaling by 1/size, after the FFT deferral check. Blocks at most 1 ms (deferral
    only); never allocates. */
void inverseTransformScaled (TransformCacheEntry& entry, float* buffer) noexcept;
