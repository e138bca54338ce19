#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <vector>

/*  Impulse analysis: how loud a corner's impulse response can get at any decay setting of the
    stretch engine, before its processed engine is built.

    The impulse is looked at under 17 analysis decay times T_a(j) (0.15 s .. 12 s, the decay-
    compensation grid's points 0, 4, .., 64). For decay time T the impulse h is weighted by
    w[n] = exp(-ln(1000) / (sourceRate * T))^n (-60 dB after T seconds). Two results:
    - a peak spectrum: per frequency bin, the largest magnitude over all decay times, scaled by
      the engine's decay-compensation gain G(j), by M = 2 * processingRate / sourceRate and by
      the reference gain rho; it decides whether a correction filter is needed;
    - two records (upper and lower bounds) of per-decay peak magnitudes with interval terms,
      from which computePeakGainBound bounds the peak gain at every decay time in 0.15..12 s.

    Short impulses are analysed with transforms covering twice their length (the whole branch);
    long ones with a coarser tail resolution use shorter, time-folded transforms per decay time
    and carry an explicit bound for the peak between transform bins (the folded branch).

    Threads: builder and pool threads. Everything runs on the calling thread's data and its own
    transform cache (TransformCache.h); no lock is taken. Large transforms go through the
    thread's FFT deferral check. Allocates its work buffers; throws std::bad_alloc when memory
    runs out, and std::out_of_range for an impulse whose transforms would exceed the cache's
    2^23 points (longer than 12 s at 192 kHz). Runs with denormals flushed to zero.

    Cancellation: long work polls `shouldCancel` before every decay point; when it returns true
    the result is all zero (empty peak spectrum). An empty function never cancels.
*/

/** Number of analysis decay times. */
constexpr int analysisPointCount = 17;

/** Per-decay peak magnitudes of an impulse with the terms that bound the peak between two
    neighbouring analysis decay times. Every entry is the maximum over the channels analysed.
    - P[j]: the peak magnitude of the impulse's spectrum under decay time T_a(j), times M.
    - D[m]: (L1(m+1) - L1(m)) * M, the growth of the decayed impulse's L1 norm over the
      interval m..m+1 (L1(j) = sum |h[n]| w_j[n]).
    - R[m]: (r(T_a(m)) - r(T_a(m+1))) * M1(m+1) * M, the decay-rate difference (r(T) = ln 1000 / T
      per second) times the first moment in seconds (M1(j) = sum (n / sourceRate) |h[n]| w_j[n]).
*/
struct PeakBoundRecord
{
    std::array<float, analysisPointCount> P {};
    std::array<float, analysisPointCount - 1> D {};
    std::array<float, analysisPointCount - 1> R {};
};

/** The result of analyseImpulse; starts zeroed and is handed back by move. */
struct ImpulseAnalysis
{
    /** K/2 + 1 bins, bin k at k * sourceRate / K Hz; empty when cancelled or nothing was analysed. */
    std::vector<float> peakSpectrum;
    PeakBoundRecord upper;
    PeakBoundRecord lower;
    /** Hz, sourceRate / K; 0 when nothing was analysed. */
    double binWidth = 0.0;
};

/** T_a(j) in seconds: 0.15 * 20^(j/8) for j = 0..8, 3 * 4^((j-8)/8) for j = 9..16. Pure. */
double analysisDecayTime (int j) noexcept;

/** The channel count, except 1 for a buffer of exactly 2 channels whose sample arrays are
    bitwise equal: the analysis, correction and reference loops run over this many channels,
    and a duplicated right channel gets the left channel's results. Any thread; no allocation. */
int effectiveChannelCount (const juce::AudioBuffer<float>& buffer) noexcept;

/** Analyses `impulse` (at `sourceRate` Hz) for a stretch engine running at `processingRate` Hz.
    `G` are the raw engine's decay-compensation gains at the 17 analysis points, `rho` =
    max(reference gain, 1). `tailResolution` (Hz): 0 analyses the whole length; 0.1 or 0.4
    (clamped to 0.05..2) caps the frequency resolution at about that many Hz, which folds long
    impulses. Returns an all-zero analysis for an empty impulse, a non-positive rate or when
    cancelled. Builder or pool thread; allocates; blocks only in the FFT deferral. */
ImpulseAnalysis analyseImpulse (const juce::AudioBuffer<float>& impulse, double sourceRate, double processingRate,
                                const std::array<float, analysisPointCount>& G, double rho, double tailResolution,
                                const std::function<bool()>& shouldCancel);

/** The whole-length branch: transforms of F = 2^o >= 2N points (o >= 1), the impulse zero-padded.
    Fills `peakSpectrum` with F/2 + 1 bins and returns the upper record (in this branch it is
    also the lower one). When cancelled, `peakSpectrum` is left empty and the record is zero.
    Same threads, allocation and blocking as analyseImpulse. */
PeakBoundRecord analyseImpulseWhole (const juce::AudioBuffer<float>& impulse, double sourceRate, double processingRate,
                                     std::vector<float>& peakSpectrum, const std::array<float, analysisPointCount>& G,
                                     double rho, const std::function<bool()>& shouldCancel);

/** max(1, max over m = 0..15 of min(P[m] + D[m], P[m+1] + R[m])): a bound on the peak gain at
    every decay time between 0.15 s and 12 s, never below 1. Pure. */
float computePeakGainBound (const PeakBoundRecord& record) noexcept;
