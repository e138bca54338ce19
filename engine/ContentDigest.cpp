/*
 * XXH3-128 digests. The one-shot of hashes a single block. The builder keeps a streaming state,
 * defined only in this file as State, and feeds it in call order until getDigest reads the result.
 */
#include "engine/ContentDigest.h"

#define XXH_INLINE_ALL
#include <xxhash.h>


struct ContentDigestBuilder::State
{
    XXH3_state_t xxh;
};

ContentDigest ContentDigest::of (const void* data, std::size_t size)
{
    const auto hash = XXH3_128bits (data, size);
    return { hash.low64, hash.high64 };
}

ContentDigestBuilder::ContentDigestBuilder() : state (std::make_unique<State>())
{
    XXH3_128bits_reset (&state->xxh);
}

ContentDigestBuilder::~ContentDigestBuilder() = default;

void ContentDigestBuilder::addBytes (const void* data, std::size_t size)
{
    if (size > 0)
        XXH3_128bits_update (&state->xxh, data, size);
}

void ContentDigestBuilder::addBuffer (const juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();
    // Shape precedes the samples, so a 2 x 4 buffer and a 4 x 2 buffer holding the same bytes give
    // different digests.
    addValue (channels);
    addValue (samples);
    for (int ch = 0; ch < channels; ++ch)
        addBytes (buffer.getReadPointer (ch), sizeof (float) * static_cast<std::size_t> (samples));
}

ContentDigest ContentDigestBuilder::getDigest() const
{
    const auto hash = XXH3_128bits_digest (&state->xxh);
    return { hash.low64, hash.high64 };
}
