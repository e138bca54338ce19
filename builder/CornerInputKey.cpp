/*
 * Builds a corner's content key from its audio digest, source rate, trims, processing rate and
 * shape points, and caches one audio digest per corner keyed by its shared buffer, so unchanged
 * audio is not hashed again.
 */
#include "builder/CornerInputKey.h"

ContentDigest cornerInputKey (const ContentDigest& audioDigest, const CornerSource& source, float start, float end,
                              double processingRate)
{
    ContentDigestBuilder key;
    key.addValue (audioDigest.low);
    key.addValue (audioDigest.high);
    key.addValue (source.sampleRate);
    key.addValue (start);
    key.addValue (end);
    key.addValue (processingRate);
    // The point count goes in first so that shapes of different lengths cannot feed the same
    // sequence of values.
    key.addValue (source.shape.size());
    for (const auto& point : source.shape)
    {
        key.addValue (point.x);
        key.addValue (point.gain);
        key.addValue (point.width);
    }
    return key.getDigest();
}

ContentDigest CornerAudioDigests::digestOf (int corner, const CornerSource& source)
{
    const auto c = (size_t) juce::jlimit (0, numCorners - 1, corner);
    const auto& shared = source.sharedAudio;
    // A corner without shared audio, or holding a different buffer, is hashed again and its weak
    // pointer replaced.
    if (shared != nullptr && buffers[c].lock() == shared)
        return digests[c];

    ContentDigestBuilder digest;
    digest.addBuffer (source.getAudio());
    buffers[c] = shared;
    digests[c] = digest.getDigest();
    return digests[c];
}
