#include "core/KestrimonProcessor.h"

KestrimonProcessor::KestrimonProcessor (bool multithreadedRows)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      multithreaded (multithreadedRows)
{
}

KestrimonProcessor::~KestrimonProcessor() = default;

void KestrimonProcessor::prepareToPlay (double, int) {}
void KestrimonProcessor::releaseResources() {}
void KestrimonProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
void KestrimonProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

bool KestrimonProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    return layout.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KestrimonProcessor (true);
}
