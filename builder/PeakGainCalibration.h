#pragma once

#include "builder/ImpulseAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <functional>

/*  Peak-gain calibration: the number (never below 1) that bounds how loud a corner's impulse can
    get at any decay setting between 0.15 s and 12 s, for the raw impulse and, when one was made,
    the corrected impulse as well. It becomes the prepared impulse's wetCalibrationGain.

    The analysis records (ImpulseAnalysis.h) give a first bound (computePeakGainBound). Where it
    is loose, because the analysis folded a long impulse onto a coarse frequency grid or because
    the corrected impulse is only known through its L1 norm, the calibrations here tighten it
    with extra single-decay measurements, always spending the next one on the analysis point
    that currently dominates the bound (choosePointToRefine):
    - refinePeakGainBound: uncorrected impulse, tail resolution > 0; at most four measurements,
      none when the analysis bin width is already 0.15 Hz or finer, and it stops as soon as the
      lower bound times 1.02 reaches the upper bound;
    - calibrateCorrectedShort: corrected impulse, tail resolution 0 (whole-length analysis);
      exact whole-length transforms of the corrected impulse at the dominating points, each
      point at most once;
    - calibrateCorrectedLong: corrected impulse, tail resolution > 0; folded measurements of
      whichever impulse (corrected or uncorrected) dominates a point, each of the 34 at most
      once, until no interval rises above the lower bound times 1.02.

    Units: magnitudes are spectrum magnitudes times M = 2 * processingRate / sourceRate, as in
    the analysis records; rates in Hz; resolutions in Hz.

    Threads: builder and pool threads, on the calling thread's transform cache; transforms of
    32,768 points or more go through the thread's FFT deferral check (the caller sets the flag).
    Allocates work buffers; throws std::bad_alloc when memory runs out. The corrected
    calibrations run with denormals flushed to zero. Identical stereo channels are measured once.

    Cancellation: calibrateCorrectedLong returns 0 when `shouldCancel` fires (a failed bound);
    the other two return their current bound and leave noticing the cancellation to the caller.
    An empty function never cancels.
*/

/** A peak magnitude known to lie between `lower` and `upper` (both times M). */
struct PeakBounds
{
    float lower = 0.0f;
    float upper = 0.0f;
};

/** Measures the impulse's peak magnitude under analysis decay time T_a(j) on a grid of at most
    about `resolution` Hz: a fold of the decayed impulse onto F_b = 2^min(h, o) points (h the
    smallest k >= 1 with 2^k >= ceil(sourceRate / resolution), o the impulse's whole order, the
    smallest k >= 1 with 2^k >= 2N; a non-positive resolution means F_b = 2^o) and one forward
    transform per analysed channel. Unfolded (F_b = 2^o), both bounds are the sampled peak times
    M; folded, the upper bound adds the spread of the decayed impulse around its centre (how far
    the peak can rise between bins) and a rounding term, not limited by L1, and the lower bound
    subtracts the rounding term. Both start from 0 and take the maximum over the channels.
    Returns {0, 0} for an empty impulse, a non-positive rate or a point outside 0..16.
    Builder or pool thread; allocates one transform buffer. */
PeakBounds boundPeakAtDecay (const juce::AudioBuffer<float>& impulse, double sourceRate, double processingRate,
                             int j, double resolution);

/** The analysis point to measure next, or -1 when none qualifies. For each interval m = 0..15,
    b_m = min(P[m] + D[m], P[m+1] + R[m]); an interval is a candidate when b_m is above `level`
    and at least one of its ends is refinable; the level rises to each accepted b_m, so the
    candidate with the largest b_m wins (the first of equals). Within it the left end is chosen
    when it is refinable and either the right end is not or P[m+1] + R[m] >= P[m] + D[m];
    otherwise the right end. Pure; any thread. */
int choosePointToRefine (const std::array<float, analysisPointCount>& P,
                         const std::array<float, analysisPointCount - 1>& D,
                         const std::array<float, analysisPointCount - 1>& R,
                         float level, const std::array<bool, analysisPointCount>& refinable) noexcept;

/** The bound for an uncorrected impulse analysed with tail resolution > 0. Returns the analysis
    upper record's bound unchanged when its bin width is 0.15 Hz or finer; otherwise runs up to
    four passes, each stopping when the lower record's bound times 1.02 reaches the upper one,
    when no interval qualifies or when cancelled, and otherwise measuring the chosen point with
    boundPeakAtDecay at 0.15 Hz (upper P lowered to the measured upper bound, lower P raised to
    the measured lower bound). Never below 1. Builder or pool thread; allocates. */
float refinePeakGainBound (const juce::AudioBuffer<float>& impulse, const ImpulseAnalysis& analysis,
                           double sourceRate, double processingRate, const std::function<bool()>& shouldCancel);

/** The bound covering both the uncorrected impulse (through `upper`, the upper record of a
    whole-length analysis) and the corrected impulse, tail resolution 0. The corrected impulse
    enters through its L1 norms (times 1.0001) and interval terms; points where those dominate
    are then measured exactly with whole-length transforms of the corrected impulse. When
    cancelled while the norms are taken, returns the bound of `upper`; later, the current bound.
    Never below 1. Builder or pool thread; allocates. */
float calibrateCorrectedShort (const PeakBoundRecord& upper, const juce::AudioBuffer<float>& corrected,
                               double sourceRate, double processingRate, const std::function<bool()>& shouldCancel);

/** The bound covering both the uncorrected impulse (analysed with `tailResolution` > 0) and the
    corrected one. Starts from the corrected impulse's L1 norms (times 1 + 2^-16) and the
    analysis records, then measures, point by point, whichever impulse dominates it (the
    corrected one at `tailResolution`, the uncorrected one at 0.15 Hz) until no interval rises
    above the lower bound times 1.02. Returns 0 when cancelled, else a bound of at least 1.
    Polls `shouldCancel` before each channel and every 32,768 samples of the norm pass, and
    before every measurement. Builder or pool thread; allocates. */
float calibrateCorrectedLong (const juce::AudioBuffer<float>& impulse, const ImpulseAnalysis& analysis,
                              const juce::AudioBuffer<float>& corrected, double sourceRate, double processingRate,
                              double tailResolution, const std::function<bool()>& shouldCancel);

/** How many single-decay measurements (boundPeakAtDecay calls and exact refinements) the
    calling thread has made (diagnostics for tests and benchmarks). Any thread; no allocation. */
std::uint64_t getThreadPeakMeasurementCount() noexcept;
