#pragma once

#include "builder/CornerSource.h"
#include "engine/ContentDigest.h"

#include <array>
#include <memory>

/*  The content key of a corner build: everything a corner's prepared impulse, its wet
    reference and its engines' kernels are made from.

    A corner's request counter rises with every change that may need a new impulse, and many
    of those changes give back what is already installed: a host restoring an unchanged state
    (on every undo, preset switch or project load; a conformance checker does it thousands of
    times), an undo that puts back the audio a corner holds, a trim moved and moved back before
    the builder looked. The builder compares the key of a changed corner's inputs with the key
    of the corner it last built and builds only when they differ.

    The stretch ratio and decay a build reads are not part of the key: an engine follows them
    at run time, and a moved stretch or decay never asks for a build either.
*/

/** The key of a corner built from `source` (audio digested into `audioDigest` by
    CornerAudioDigests), trimmed to [start, end) (the trims' exact bits: any move of a trim
    counts) at `processingRate` (0 before the first preparation, when a build makes no engines).
    Equal keys give bit-identical prepared impulses, references and kernels. Any thread but the
    audio thread; allocates a little. */
ContentDigest cornerInputKey (const ContentDigest& audioDigest, const CornerSource& source, float start, float end,
                              double processingRate);

/** The digests of the audio the eight corners last held, remembered by buffer: shared audio
    is never changed in place, so a corner still holding the same buffer has the same digest.
    A state read or undo that installs equal audio in a new buffer costs one pass over it
    (about 0.1 ms per MB).

    Thread: one owner at a time (the builder thread, or prepareToPlay while the builder is
    stopped). Holds only weak references: a remembered buffer is freed as usual. */
class CornerAudioDigests
{
public:
    static constexpr int numCorners = 8;

    /** Digest of the audio of corner 0..7's `source` (channels, length, samples). The source
        must hold its audio in the shared form (a copy made by copyCornerSource does). */
    ContentDigest digestOf (int corner, const CornerSource& source);

private:
    std::array<std::weak_ptr<const juce::AudioBuffer<float>>, numCorners> buffers;
    std::array<ContentDigest, numCorners> digests {};
};
