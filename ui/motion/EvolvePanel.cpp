/*
 * Places the freeze panel 36 units inside every edge and paints the shadow around that inset area.
 */
#include "ui/motion/EvolvePanel.h"

EvolvePanel::EvolvePanel (KestrimonProcessor& processor) : freezePanel (processor)
{
    addAndMakeVisible (freezePanel);
}

juce::Rectangle<int> EvolvePanel::insetArea() const noexcept
{
    // Clamped at 0 for panels narrower or shorter than 72.
    return { inset, inset, juce::jmax (0, getWidth() - 2 * inset), juce::jmax (0, getHeight() - 2 * inset) };
}

void EvolvePanel::resized()
{
    freezePanel.setBounds (insetArea());
}

void EvolvePanel::paint (juce::Graphics& g)
{
    shadow.paint (g, insetArea().toFloat(), 24);
}
