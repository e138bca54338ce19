#include "ui/shell/KestrimonEditor.h"
#include "core/KestrimonProcessor.h"
#include "ui/design/DesignFonts.h"

KestrimonEditor::KestrimonEditor (KestrimonProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (p.editorWidth.load(), p.editorHeight.load());
}

KestrimonEditor::~KestrimonEditor() = default;

void KestrimonEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101418));
    g.setColour (juce::Colours::white);
    g.setFont (design::getFont (28.0f, true));
    g.drawText ("Kestrimon", getLocalBounds().removeFromTop (80), juce::Justification::centred);
}
