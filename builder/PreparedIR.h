#pragma once

#include "builder/CornerSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>

class StretchEngine;

/** Deletes a StretchEngine through its complete type. Off the audio thread. */
void destroyStretchEngine (StretchEngine* engine) noexcept;

/*  Ownership of a corner's stretch engines.

    The deleter is a type of its own, not std::default_delete, so that this header and every
    unit that moves a PreparedIR around (builder, retire pool, the audio side's swaps) compile
    without the engine's definition: the one place that deletes a StretchEngine is
    destroyStretchEngine in PreparedIR.cpp. The deleter carries the function it calls, so a
    test can hand in a recording double and watch the destruction order without building real
    engines; every pointer made the ordinary way gets destroyStretchEngine.

    A std::unique_ptr<StretchEngine> (what the engine's own factories return) converts to
    StretchEnginePtr by move.
*/
struct StretchEngineDeleter
{
    using DestroyFunction = void (*) (StretchEngine*) noexcept;

    StretchEngineDeleter() noexcept = default;
    explicit StretchEngineDeleter (DestroyFunction f) noexcept : destroy (f != nullptr ? f : &destroyStretchEngine) {}
    StretchEngineDeleter (std::default_delete<StretchEngine>) noexcept {}

    /** Builder or retire-pool thread, never the audio thread (an engine frees its spectra). */
    void operator() (StretchEngine* engine) const noexcept
    {
        if (engine != nullptr)
            destroy (engine);
    }

    DestroyFunction destroy = &destroyStretchEngine;
};

using StretchEnginePtr = std::unique_ptr<StretchEngine, StretchEngineDeleter>;

/*  A corner's prepared impulse response: the trimmed, level-normalised and shaped impulse, the
    two stretch engines that render it, and the gains the audio side needs to place it.

    Threads: created and filled on the builder thread, a preparation-pool thread or inside
    prepareToPlay; published to the audio thread as an owned pointer through the corner's
    incoming slot, after which nothing writes the buffers, gains or similarity row. During a
    crossfade the audio side swaps its own engines into rawEngine and processedEngine (a
    pointer swap: no allocation), so a retired record owns the engines it carries. It is freed
    off the audio thread, by the retired-impulse pool or by prepareToPlay.

    Lifecycle: create fills impulse (and unshapedImpulse when a shape or trim applies),
    sourceRate and duration; buildWetReference may fill processingRateImpulse; the corner
    engine preparation builds the engines and empties the three buffers as soon as their last
    user exists, so a complete record holds only engines, durations, gains, generation and the
    similarity row. The audio side accepts a record only when it holds both engines.

    Destruction: the processed engine first (it may be a clone that shares the raw engine's
    partition spectra), then the raw engine, then the three buffers.
*/
struct PreparedIR
{
    static constexpr int numCorners = 8;

    PreparedIR() = default;
    ~PreparedIR();

    PreparedIR (const PreparedIR&) = delete;
    PreparedIR& operator= (const PreparedIR&) = delete;

    /** Builder side (any thread but the audio thread). Allocates; throws std::bad_alloc.

        Trims `source`'s audio to [trunc (n * startFraction), trunc (n * endFraction)) in single
        precision, at least one sample (an end at or before the start keeps the one sample at
        the start); normalises its energy under a 3-second decay window to 0.65 (a window
        energy of 1e-12 or less is left alone, so silence stays silent); and, when the source
        has shape points or either edge was trimmed, keeps a copy in unshapedImpulse and then
        applies the shape curve (read at each sample's position in the untrimmed source) and
        2 ms raised-cosine fades on the trimmed edges only.

        A mono source feeds both channels; a source marked clear gives zeros; a source without
        samples gives one zero sample. A non-finite start fraction counts as 0, a non-finite
        end fraction as 1. The result has gains at 1, a zero similarity row, generation 0 and
        no engines. */
    static std::unique_ptr<PreparedIR> create (const CornerSource& source, float startFraction, float endFraction);

    juce::AudioBuffer<float> impulse;               // 2 channels at sourceRate; emptied once both engines exist
    juce::AudioBuffer<float> unshapedImpulse;       // normalised, before shape and fades; only when those apply
    juce::AudioBuffer<float> processingRateImpulse; // impulse at the processing rate; see buildWetReference
    double sourceRate = 0.0;                        // Hz, the corner source's rate
    double duration = 0.0;                          // seconds, trimmed length / sourceRate
    double processedDuration = 0.0;                 // seconds, the impulse inside the processed engine; 0 until set
    std::uint64_t generation = 0;                   // the corner's request counter this record was made for
    StretchEnginePtr rawEngine;                     // declared before processedEngine: destroyed after it
    StretchEnginePtr processedEngine;
    float referenceGain = 1.0f;                     // from the wet reference's energy (computeReferenceGain)
    float wetCalibrationGain = 1.0f;                // the corner's peak-gain bound; <= 0 means calibration failed
    bool processedClonesRaw = false;                // the processed engine is a clone of the raw one (no correction)
    std::array<float, numCorners> similarity {};    // this corner's row of the similarity matrix
};
