#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KestrimonProcessor;

/** The plug-in's window. The host's wrapper owns and deletes it; the processor keeps no pointer
    to it and never calls it. It learns everything by polling the processor (message thread). */
class KestrimonEditor : public juce::AudioProcessorEditor
{
public:
    explicit KestrimonEditor (KestrimonProcessor&);
    ~KestrimonEditor() override;

    void paint (juce::Graphics&) override;

private:
    KestrimonProcessor& processor;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrimonEditor)
};
