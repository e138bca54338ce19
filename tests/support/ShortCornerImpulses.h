#pragma once

#include "support/ProcessorAccess.h"
#include "support/SignalReference.h"

#include <cmath>

namespace kestrimon::test
{
/** Gives every corner an impulse of its own, 0.1 s of decaying stereo noise at 48 kHz, as a
    loaded file would. For tests whose checks do not depend on the impulses' length: preparing
    then builds eight short corners instead of the 3 s factory noises, whose resampling,
    analysis and partition spectra are nearly all of a preparation's cost (and many times that
    under ThreadSanitizer). Call it on the thread that prepares, before prepareToPlay. */
inline void giveCornersShortImpulses (KestrimonProcessor& p)
{
    constexpr int length = 4800;
    for (int corner = 0; corner < KestrimonProcessor::numCorners; ++corner)
    {
        const auto noise = whiteNoise ((std::size_t) (2 * length), 0.5f, 100u + (unsigned) corner);
        juce::AudioBuffer<float> audio (2, length);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                audio.setSample (ch, i, noise[(std::size_t) (ch * length + i)] * std::exp (-6.9f * (float) i / (float) length));

        KestrimonProcessorTestAccess::editCorner (p, corner, [&] (CornerSource& s)
        {
            s.sharedAudio.reset();
            s.audio = audio;
            s.sampleRate = 48000.0;
            s.path = "/tmp/short-room-" + juce::String (corner + 1) + ".wav";
            s.name = "Short room " + juce::String (corner + 1);
            s.factoryVersion = 0;
            ++s.requestCounter;
            s.computeOverview();
        });
    }
}
} // namespace kestrimon::test
