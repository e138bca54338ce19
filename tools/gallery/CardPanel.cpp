#include "CardPanel.h"

#include "core/KestrimonProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
/** Half a second of decaying noise in three bursts, so the peak bars have a shape to show. */
bool writeImpulse (const juce::File& file)
{
    constexpr double rate = 48000.0;
    constexpr int length = 24000;
    juce::AudioBuffer<float> audio (2, length);
    juce::Random random (11);
    for (int i = 0; i < length; ++i)
    {
        const auto t = (float) i / (float) length;
        const auto envelope = std::exp (-5.0f * t) * (0.55f + 0.45f * std::cos (18.0f * t));
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.8f * envelope * (2.0f * random.nextFloat() - 1.0f));
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, length);
}
} // namespace

CardPanel::CardPanel (KestrimonProcessor& processor) : cardA (processor, 0), cardE (processor, 4)
{
    addAndMakeVisible (cardA);
    addAndMakeVisible (cardE);
    setSize (476, 186);

    const auto impulse = folder.getChildFile ("Gallery Plate.wav");
    if (folder.createDirectory() && writeImpulse (impulse))
    {
        processor.requestCornerSource (4, impulse.getFullPathName());
        // The builder thread reads the file; nothing here needs the message loop meanwhile.
        // The limit only guards against a hang on a loaded machine.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 120000.0;
        while (processor.getCornerView (4).loading && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (5);
        const auto view = processor.getCornerView (4);
        loaded = ! view.loading && view.status.isEmpty();
    }
}

CardPanel::~CardPanel()
{
    folder.deleteRecursively();
}

void CardPanel::resized()
{
    cardA.setBounds (16, 16, 214, 154);
    cardE.setBounds (246, 16, 214, 154);
}

void CardPanel::advanceFrame (double)
{
    cardA.refresh();
    cardE.refresh();
}

std::vector<GalleryPanel::ProbePoint> CardPanel::getProbePoints() const
{
    // The glyph fills {12, 10, 23, 23} of a card.
    const juce::Point<int> glyph { 23, 21 };
    const auto wave = cardE.getWaveformBox();
    return { { "A.glyph", cardA.getPosition() + glyph },
             { "E.glyph", cardE.getPosition() + glyph },
             { "E.wave", cardE.getPosition() + wave.getPosition() },
             { "E.waveSize", { wave.getWidth(), wave.getHeight() } } };
}
