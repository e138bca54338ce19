#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in's audio processor and the root of ownership of one plug-in instance. */
class KestrimonProcessor : public juce::AudioProcessor
{
public:
    explicit KestrimonProcessor (bool multithreaded = true);
    ~KestrimonProcessor() override;

    const juce::String getName() const override { return "Kestrimon"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 75.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    bool isBusesLayoutSupported (const BusesLayout&) const override;

private:
    const bool multithreaded;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrimonProcessor)
};
