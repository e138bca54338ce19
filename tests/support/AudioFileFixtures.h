#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace kestrimon::test
{
/** Writes audio to file with one of the framework's writers (WAV, AIFF, FLAC, Ogg Vorbis).
    Returns false when the format refuses the configuration. Replaces an existing file. */
inline bool writeAudioFile (const juce::File& file, juce::AudioFormat& format,
                            const juce::AudioBuffer<float>& audio, double sampleRate,
                            int bitsPerSample, int qualityIndex = 0)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(),
                                bitsPerSample, {}, qualityIndex));
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** A deterministic test signal: channel ch, sample i = ((i * 37 + ch * 11) % 200 − 100) / 128.
    Integer formats round it to within one step of their resolution; 32-bit float keeps it. */
inline juce::AudioBuffer<float> makeRampAudio (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (ch, i, (float) (((i * 37 + ch * 11) % 200) - 100) / 128.0f);
    return audio;
}
} // namespace kestrimon::test
