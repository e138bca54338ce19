#include "ui/design/KestrimonLook.h"

#include "ui/design/DesignFonts.h"
#include "ui/design/IconButtons.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"
#include "ui/design/ValidatedValueLabel.h"

KestrimonLook::KestrimonLook()
{
    setDefaultSansSerifTypeface (design::getTypeface (false));
}

juce::Label* KestrimonLook::createSliderTextBox (juce::Slider& slider)
{
    return new design::ValidatedValueLabel (slider);
}

void KestrimonLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                                      float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto horizontal = style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar;
    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat();
    const auto track = horizontal ? area.withSizeKeepingCentre (area.getWidth(), 6.0f) : area.withSizeKeepingCentre (6.0f, area.getHeight());
    const auto enabled = slider.isEnabled();
    const auto m = design::getInteractionData (slider).values();

    g.setColour (design::mutedColour());
    g.fillPath (design::continuousRoundedRect (track, 5.0f));

    const auto filled = horizontal ? track.withRight (sliderPos) : track.withTop (sliderPos);
    g.setColour (design::accentColour.withMultipliedAlpha (enabled ? 1.0f : 0.35f));
    if (! filled.isEmpty())
        g.fillPath (design::continuousRoundedRect (filled, 5.0f));

    const auto thumbSize = 14.0f + 2.0f * m.hover;
    const auto centre = horizontal ? juce::Point<float> (sliderPos, area.getCentreY()) : juce::Point<float> (area.getCentreX(), sliderPos);
    const auto thumb = juce::Rectangle<float> (thumbSize, thumbSize).withCentre (centre);
    g.setColour (design::controlFillColour (m.hover, m.press, 0.0f, enabled));
    g.fillEllipse (thumb);
    g.setColour (design::controlOutlineColour (m.hover, enabled));
    g.drawEllipse (thumb, 1.0f);
}

void KestrimonLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto m = design::getInteractionData (button).values();
    const auto enabled = button.isEnabled();
    auto bounds = button.getLocalBounds().toFloat();
    const auto box = bounds.removeFromLeft (bounds.getHeight()).reduced (3.0f);
    const auto inner = design::paintIconButtonBackground (g, box, m.hover, m.press, m.toggle, enabled);
    if (m.toggle > 0.0f)
        design::drawCheckMark (g, inner, design::inkColour.withMultipliedAlpha (m.toggle * (enabled ? 1.0f : 0.4f)));

    g.setColour (design::buttonTextColour (0.0f, enabled));
    g.setFont (design::getFont (13.0f, false));
    g.drawText (button.getButtonText(), bounds.reduced (4.0f, 0.0f), juce::Justification::centredLeft, true);
}
