#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

/*  Impulse resampling: brings a stereo impulse response from its own sample rate to the
    processing rate with a polyphase windowed-sinc filter (Kaiser window, beta 10).

    Each output sample is scaled by sourceRate / targetRate (every filter row sums to
    1 / ratio), so the convolution with a resampled impulse keeps the level that the impulse
    gives at its own rate. Output sample 0 lies on source sample 0: no latency is added.

    Filters depend only on the rate ratio and live in one process-wide cache of eight slots
    shared by every plug-in instance. Resampling happens on builder, preparation and
    impulse-preparation threads, never on the audio thread: it allocates the result (and a
    filter the first time a ratio is seen) and may briefly take the cache lock.
*/

/** The polyphase filter for one rate ratio. Immutable once built; shared read-only by any
    number of threads.
*/
struct ResampleFilter
{
    /** Phase rows: row p serves output positions whose fractional source position,
        truncated to 1/512, is p/512. */
    static constexpr int numPhases = 512;

    /** Taps per row for ratio r = target / source rate: 2 * ceil(64 / min(r, 1)), even. */
    static int tapCountFor (double ratio) noexcept;

    /** Cut-off as a fraction of the source's Nyquist frequency: 0.9 * r when the rate goes
        down (r < 1), else 0.96. */
    static double cutoffFor (double ratio) noexcept;

    /** Any thread: builds the filter for `ratio` (512 rows, each tap a sine and a Bessel
        series). Allocates; throws std::bad_alloc when memory runs out.
    */
    explicit ResampleFilter (double ratio);

    /** Row p's tapCount coefficients. */
    const float* row (int phase) const noexcept { return table.data() + (size_t) phase * (size_t) tapCount; }

    std::int32_t tapCount = 0;
    std::vector<float> table;   // numPhases rows of tapCount floats, one after another
};

/** Any thread: the cached filter for `ratio`, building and storing it when no slot holds it.
    The lock guards only the search and the store, never the build. The ninth distinct ratio
    replaces the filter stored first, the tenth the second, and so on in turn. A filter
    replaced while a caller still holds it lives on until that caller lets it go.
*/
std::shared_ptr<const ResampleFilter> getResampleFilter (double ratio);

/** Any thread: the filter a cache slot holds for `ratio`, or null. Never builds. */
std::shared_ptr<const ResampleFilter> findCachedResampleFilter (double ratio);

/** Any thread (not the audio thread): `source` converted from sourceRate to targetRate.

    - Rates closer than 0.01 Hz: an exact copy of the source.
    - Otherwise two channels of max(1, ceil(length * ratio)) samples; an empty source gives
      one zero sample per channel.
    - Two byte-identical source channels give bit-identical output channels (computed once).
    - The source is meant to be stereo. A mono source feeds both output channels; a source
      without channels gives silence.

    Allocates the result; throws std::bad_alloc when memory runs out, leaving the cache as it
    was. Rates must be positive and finite; a ratio that is not gives a copy of the source.
*/
juce::AudioBuffer<float> resampleImpulse (const juce::AudioBuffer<float>& source,
                                          double sourceRate, double targetRate);

/** I0 (x), the zeroth-order modified Bessel function, by its power series (terms until one
    is below 1e-15 of the sum, at most 39). Any thread; pure. */
double besselI0 (double x) noexcept;
