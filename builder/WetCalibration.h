#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <memory>

struct PreparedIR;

/*  A corner's wet reference: its impulse at the processing rate, decay-weighted (-60 dB after
    3 s) and filtered twice by the unity-ratio stretch resampler kernel, so that it matches an
    impulse that has passed a stretch engine's input and output interpolation once each at
    ratio 1. Its energy sets the corner's reference gain; its samples give the similarity
    between corners, from which the mix is normalised.

    Threads: references are built on the builder thread, its preparation pool or inside
    prepareToPlay, and are immutable once built; any thread may read a published one. Each
    corner's slot is written only by the builder side (jobs write distinct slots); a slot is
    replaced by a new shared pointer whenever the corner is prepared again, and the reference
    it held lives on while anyone still holds it.
*/
struct WetCalibration
{
    static constexpr int numCorners = 8;

    /** One corner's reference. */
    struct Reference
    {
        juce::AudioBuffer<float> buffer;   // 2 channels at the processing rate
        double energy = 0.0;               // 0.5 * sum over both channels of buffer^2, in double
    };

    using ReferencePtr = std::shared_ptr<const Reference>;

    /** The processor's eight slots; an empty slot means "no reference". */
    using References = std::array<ReferencePtr, numCorners>;
};

/** Builder side; allocates (the result, FFT work buffers, a resampled copy); throws
    std::bad_alloc. Polls `shouldCancel` (may be empty: never cancels) between blocks of long
    impulses and returns an empty buffer when it fires.

    The impulse (channels 0 and 1; a mono impulse feeds both) resampled from impulseRate to
    processingRate when they differ by 0.01 Hz or more, each input sample k weighted by
    exp (-6.90775527898 k / (3 processingRate)), convolved twice with the taps of the unity-ratio
    stretch resampler table: 2 channels of m + 2T - 2 samples, m the (resampled) length and T
    that table's tap count. Two bitwise-identical channels are filtered once and copied, so the
    right channel is then a bitwise copy of the left.

    Impulses of at most 4 s at the processing rate are filtered with one transform of the
    smallest power of two that holds the output; longer ones in blocks of 8,192 samples with
    16,384-point transforms against a squared kernel spectrum built once per process. The
    transforms are the calling thread's cached ones (made on first use) and pass its FFT
    deferral check, so on a thread that set the deferral each transform of 32,768 points or
    more may first wait up to 1 ms for a running audio callback. */
juce::AudioBuffer<float> filterForWetReference (const juce::AudioBuffer<float>& impulse,
                                                double impulseRate, double processingRate,
                                                const std::function<bool()>& shouldCancel = {});

/** Builder side; allocates. The reference made from `impulse` (filterForWetReference) with its
    energy; null when cancelled. A reference made from equal samples at the same rates that is
    still alive anywhere in the process is returned instead of a new one (they would be equal). */
WetCalibration::ReferencePtr makeWetReference (const juce::AudioBuffer<float>& impulse,
                                               double impulseRate, double processingRate,
                                               const std::function<bool()>& shouldCancel = {});

/** Builder side; allocates; throws std::bad_alloc. The wet reference of a freshly created
    prepared impulse, which the caller stores into the corner's slot (replacing the old one).

    The input, in this order: unshapedImpulse when it holds samples (at sourceRate; the filter
    resamples it); else, when sourceRate and processingRate differ by 0.01 Hz or more,
    `ir.processingRateImpulse` is set to the impulse resampled to the processing rate (the raw
    engine is built from that copy) and the reference is made from it; else the impulse itself.
    So the reference ignores the shape curve and the edge fades whenever they apply.

    Writes only `ir.processingRateImpulse`. Returns null when `shouldCancel` fired. */
WetCalibration::ReferencePtr buildWetReference (PreparedIR& ir, double processingRate,
                                                const std::function<bool()>& shouldCancel = {});

/** Any thread; no allocation. The corner's reference gain: 1 / sqrt (E) clamped to
    1/64..16 when the reference exists and its energy E is above 1e-14, else 1. */
float computeReferenceGain (const WetCalibration::Reference* reference) noexcept;

/** Any thread; no allocation; cost linear in the references' lengths (builder side).

    Row `corner` of the similarity matrix: 1 on the diagonal; for every other corner j, 0 when
    slot `corner` is empty; 1 when slot j holds the same object; 0 when slot j is empty or
    either energy is at most 1e-14; otherwise clamp (0.5 S / sqrt (E_corner E_j), 0, 1), S the
    sum over both channels of the sample products over the shorter length (in double).
    A corner outside 0..7 gives a zero row. */
/** Any thread; no allocation. Entry (corner, j) of computeCornerSimilarityRow; the same value,
    bit for bit, as entry (j, corner). A corner outside 0..7 gives 0. */
float computeCornerSimilarity (const WetCalibration::References& references, int corner, int j) noexcept;

std::array<float, WetCalibration::numCorners> computeCornerSimilarityRow (const WetCalibration::References& references,
                                                                          int corner) noexcept;
