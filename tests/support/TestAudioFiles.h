#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>

namespace kestrimon::test
{
/** Writes a decaying stereo sine to a 24-bit WAV file (replacing it) and returns the file. */
inline juce::File writeDecayingTone (const juce::File& file, double rate, int samples, float radiansPerSample, float decay = 0.0f)
{
    juce::WavAudioFormat wav;
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    juce::AudioBuffer<float> buffer (2, samples);
    for (int i = 0; i < samples; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.5f * std::sin (radiansPerSample * (float) i) * std::exp (-decay * (float) i / (float) samples));
    writer->writeFromAudioSampleBuffer (buffer, 0, samples);
    return file;
}

/** Polls a condition every 5 ms for up to the given time; true once it holds. */
inline bool waitFor (const std::function<bool()>& condition, int milliseconds = 10000)
{
    for (int waited = 0; waited < milliseconds; waited += 5)
    {
        if (condition())
            return true;
        juce::Thread::sleep (5);
    }
    return condition();
}
} // namespace kestrimon::test
