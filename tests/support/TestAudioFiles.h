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

/** Re-encodes a file as WAV (0), AIFF (1), FLAC (2) or Ogg Vorbis (3) beside it, keeping its
    rate and length, and returns the new file (the WAV itself for 0). */
inline juce::File convertAudioFile (const juce::File& wav, int format)
{
    if (format == 0)
        return wav;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    std::unique_ptr<juce::AudioFormat> target;
    juce::String extension;
    int bits = 24, quality = 0;
    switch (format)
    {
        case 1: target = std::make_unique<juce::AiffAudioFormat>(); extension = ".aiff"; break;
        case 2: target = std::make_unique<juce::FlacAudioFormat>(); extension = ".flac"; break;
        default: target = std::make_unique<juce::OggVorbisAudioFormat>(); extension = ".ogg"; bits = 16; quality = 5; break;
    }
    const auto file = wav.withFileExtension (extension);
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (target->createWriterFor (new juce::FileOutputStream (file), reader->sampleRate,
                                                                              (unsigned int) audio.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
        return {};
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

/** Polls a condition every 5 ms; true once it holds. The time limit only guards against a hang
    (a loaded machine may take long): false once about that many milliseconds of polling passed. */
inline bool waitFor (const std::function<bool()>& condition, int milliseconds = 60000)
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
