/*
 * Paints the editor's small icon buttons and the corner resizer from the shared hover, press and
 * toggle values. Each glyph is a stroked path in the current palette. The history arrow is one
 * path that is mirrored for redo.
 */
#include "ui/shell/KestrimonEditor.h"

#include "ui/design/IconButtons.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"

void KestrimonEditor::BackArrowButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto m = design::getInteractionData (*this).values();
    const auto enabled = isEnabled();
    design::paintIconButtonBackground (g, getLocalBounds().toFloat(), m.hover, m.press, m.toggle, enabled);

    // Centred on the whole button, not the inset rectangle, and not sunk by the press.
    const auto c = getLocalBounds().toFloat().getCentre();
    // mirrored negates every x offset, so the same path puts the arrow's tip at c.x - 6 (left) or
    // c.x + 6 (right).
    const auto s = mirrored ? -1.0f : 1.0f;
    juce::Path p;
    p.startNewSubPath (c.x + s * 6, c.y);
    p.lineTo (c.x - s * 6, c.y);
    p.startNewSubPath (c.x - s * 1, c.y - 5);
    p.lineTo (c.x - s * 6, c.y);
    p.lineTo (c.x - s * 1, c.y + 5);
    g.setColour (design::buttonTextColour (m.toggle, enabled));
    design::strokeGlyph (g, p, 1.5f);
}

KestrimonEditor::HistoryArrowButton::HistoryArrowButton (bool isRedo)
    : juce::Button (isRedo ? "Redo randomization" : "Undo randomization"), redo (isRedo)
{
}

void KestrimonEditor::HistoryArrowButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto m = design::getInteractionData (*this).values();
    const auto enabled = isEnabled();
    const auto inner = design::paintIconButtonBackground (g, getLocalBounds().toFloat(), m.hover, m.press, m.toggle, enabled);
    // Unlike the back arrow, the glyph's 24 by 24 box is centred on the inset background and sinks
    // by the press amount.
    const auto box = juce::Rectangle<float> (24, 24).withCentre (inner.getCentre()).translated (0, m.press);

    juce::Path p;
    p.startNewSubPath (6, 9);
    p.cubicTo (10, 4, 18, 5, 20, 11);
    p.cubicTo (22, 17, 16, 22, 10, 18);
    p.startNewSubPath (6, 4);
    p.lineTo (6, 9);
    p.lineTo (11, 9);
    if (redo)
        p.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f, 12.0f, 0.0f));
    p.applyTransform (juce::AffineTransform::translation (box.getX(), box.getY()));

    g.setColour (design::buttonTextColour (0.0f, enabled));
    design::strokeGlyph (g, p, 1.5f);
}

void KestrimonEditor::CornerResizer::mouseDown (const juce::MouseEvent& e)
{
    // Runs before the framework starts the resize, so the owner reacts to the press first.
    if (onPress)
        onPress();
    juce::ResizableCornerComponent::mouseDown (e);
}

void KestrimonEditor::CornerResizer::paint (juce::Graphics& g)
{
    const auto m = design::getInteractionData (*this).values();
    const auto& palette = design::currentPalette();
    const auto colour = palette[4].interpolatedWith (palette[3], m.hover).interpolatedWith (design::accentColour, 0.4f * m.press);
    const auto s = (float) getWidth();
    g.setColour (colour);
    // Three parallel diagonal strokes 6 px apart, nested toward the bottom-right corner. The width
    // serves for both coordinates, so the component is treated as square.
    for (const auto k : { 0.0f, 6.0f, 12.0f })
        g.drawLine (s - 11 - k, s - 6, s - 6, s - 11 - k, 1.6f);
}
