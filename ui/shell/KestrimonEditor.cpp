#include "ui/shell/KestrimonEditor.h"
#include "core/KestrimonProcessor.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"
#include "ui/shell/InterfaceSettings.h"

KestrimonEditor::KestrimonEditor (KestrimonProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), ecoModeChoice (ecoModeSetting())
{
    setSize (p.editorWidth.load(), p.editorHeight.load());
}

KestrimonEditor::~KestrimonEditor() = default;

void KestrimonEditor::paint (juce::Graphics& g)
{
    g.fillAll (design::backgroundColour());
    g.setColour (design::textColour());
    g.setFont (design::getFont (28.0f, true));
    g.drawText ("Kestrimon", getLocalBounds().removeFromTop (80), juce::Justification::centred);
}

void KestrimonEditor::setEcoModeSetting (int mode)
{
    writeEcoModeSetting (mode);
    ecoModeChoice = mode;
}
