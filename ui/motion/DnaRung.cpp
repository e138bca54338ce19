/*
 * Implements the rung slider's input and drawing. A press fixes the vertical drag direction from
 * strandSpan and records the normalised value, which dragOffset then measures the drag against.
 * Focus handlers track whether focus came from Tab. paint reads the light members the panel writes
 * each frame and draws four things: hex digits scrolling through the caption band, the caption
 * under a radial gradient centred on lightPoint, the value text, and a bar under the rung while it
 * has keyboard focus.
 */
#include "ui/motion/DnaRung.h"

#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"

#include <cmath>

DnaRung::DnaRung()
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setMouseDragSensitivity (240);
    setWantsKeyboardFocus (true);
    // Not cached as an image, because paint changes every frame as lightAge and lensLight move.
    setBufferedToImage (false);
}

double DnaRung::normalisedValue() const
{
    // The framework's conversion reads the range only; it is just not marked const.
    return const_cast<DnaRung*> (this)->valueToProportionOfLength (getValue());
}

float DnaRung::dragOffset() const
{
    // Example: pressed at 0.3 and now at 0.55, the offset is 0.25; once mouseUp clears dragging it
    // is 0 again.
    return dragging ? (float) (normalisedValue() - valueAtPress) : 0.0f;
}

void DnaRung::mouseDown (const juce::MouseEvent& e)
{
    // A click replaces Tab focus, so the forced full light that keyboard focus gives stops here.
    keyboardFocused = false;
    valueAtPress = normalisedValue();
    pressPosition = e.position;
    // The direction is fixed for the whole drag. strandSpan > 0 means strand 1 lies below strand 0
    // at this rung, so movement is mirrored.
    dragDirection = strandSpan > 0.0f ? -1.0f : 1.0f;
    dragging = ! e.mods.isRightButtonDown();
    juce::Slider::mouseDown (e);
    repaint();
}

void DnaRung::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return; // a right-button press (the editor's) never moves the value
    // Mirrors the vertical distance about the press point. With direction −1, moving 20 units down
    // reaches the slider as 20 units up.
    const auto y = pressPosition.y + (e.position.y - pressPosition.y) * dragDirection;
    juce::Slider::mouseDrag (e.withNewPosition (juce::Point<float> (e.position.x, y)));
}

void DnaRung::mouseUp (const juce::MouseEvent& e)
{
    // The base class ends the gesture first. dragging is cleared afterwards, so dragOffset drops
    // to 0 and the panel's twist target falls back.
    juce::Slider::mouseUp (e);
    dragging = false;
    repaint();
}

void DnaRung::focusGained (FocusChangeType cause)
{
    // Only focus from the Tab key lights the rung; focus from a click or from code does not.
    keyboardFocused = cause == focusChangedByTabKey;
    repaint();
}

void DnaRung::focusLost (FocusChangeType)
{
    keyboardFocused = false;
    repaint();
}

juce::Rectangle<float> DnaRung::captionBand() const noexcept
{
    // A band 17 units high, 40 below knotY; with the default knotY of 74 it spans y 114 to 131.
    return { 0.0f, (float) knotY + 40.0f, (float) getWidth(), 17.0f };
}

std::pair<float, float> DnaRung::digitCells (float width, int n) noexcept
{
    // Example: width 100 and n 8 give cell = min (8, 92 / 8 = 11.5) = 8 and left = (100 − 64) / 2
    // = 18. The jmax keeps n = 0 from dividing by zero.
    const auto cell = juce::jmin (8.0f, (width - 8.0f) / (float) juce::jmax (n, 1));
    return { cell, (width - (float) n * cell) * 0.5f };
}

char DnaRung::digitAt (int u, int r, int n, int k) noexcept
{
    static constexpr char hex[] = "0123456789ABCDEF";
    // The sum is masked to its low four bits, so any arguments pick one of the 16 characters. For
    // example u 0, r 0, n 8, k 0 gives 19 & 15 = 3.
    return hex[(7 * u + 5 * r + 3 * n - 5 * k - 5) & 15];
}

void DnaRung::paint (juce::Graphics& g)
{
    const auto band = captionBand();
    const auto n = shortLabel.length();
    const auto& palette = design::currentPalette();
    // Clamped because the panel eases lensLight and nothing here bounds it.
    const auto light = juce::jlimit (0.0f, 1.0f, lensLight);

    // Digits scrolling down through the caption band, each column out of phase.
    if (n > 0)
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (band.getSmallestIntegerContainer());
        g.setFont (design::getFont (captionFontHeight (n), false));
        const auto [cell, x0] = digitCells ((float) getWidth(), n);
        // Digits fade as the light rises, down to 8% at full light, and grow stronger with
        // COLLAPSE: 0.28 alpha at 0, 0.40 at 1.
        const auto alpha = (1.0f - 0.92f * light) * (0.12f * collapseAmount + 0.28f);
        for (int u = 0; u < n; ++u)
        {
            // Each column's phase w grows 0.62 per second of lightAge and is offset 0.137 per
            // column. k, the whole part, picks the digits, and the fraction slides the column down
            // within one 17-unit cell.
            const auto w = 0.137 * u + 0.62 * lightAge;
            const auto k = (int) std::floor (w);
            const auto top = band.getY() + 17.0f * (float) (w - k);
            for (int r = 0; r < 2; ++r)
            {
                // Row 1 sits at top and row 0 one cell above it. Visibility falls linearly with
                // distance from the band top, so the two rows crossfade as the fraction grows.
                const auto y = top + 17.0f * (float) (r - 1);
                const auto visible = juce::jlimit (0.0f, 1.0f, 1.0f - std::abs (y - band.getY()) / 17.0f);
                if (visible <= 0.0f)
                    continue;
                g.setColour (palette[4].withMultipliedAlpha (alpha * visible));
                g.drawText (juce::String::charToString ((juce::juce_wchar) digitAt (u, r, n, k)),
                            juce::Rectangle<float> (x0 + (float) u * cell, y, cell, 17.0f), juce::Justification::centred, false);
            }
        }
    }

    // The caption where the light falls: invisible in the dark, rising over the digits.
    if (n > 0 && light > 0.0f)
    {
        const auto text = palette[3];
        // The gradient is radial: full light at lightPoint and nothing 145 units away, so the
        // caption shows only near the pointer.
        juce::ColourGradient gradient (text.withMultipliedAlpha (light), lightPoint, text.withAlpha (0.0f),
                                       lightPoint.translated (145.0f, 0.0f), true);
        gradient.addColour (0.35, text.withMultipliedAlpha (light * 0.94f));
        gradient.addColour (0.72, text.withMultipliedAlpha (light * 0.36f));
        g.setGradientFill (gradient);
        g.setFont (design::getFont (captionFontHeight (n), false));
        // Drawn on one line, squeezed horizontally down to 0.8 if the caption does not fit.
        g.drawFittedText (shortLabel, band.getSmallestIntegerContainer(), juce::Justification::centred, 1, 0.8f);
    }

    // The value is always drawn: at 40% alpha in the dark, rising to full in the light.
    g.setColour (palette[3].withMultipliedAlpha (0.4f + 0.6f * light));
    g.setFont (design::getFont (13.0f, false));
    const auto value = getValue();
    // Without a valueText from the panel, the raw value shows with two decimals.
    g.drawText (valueText ? valueText (value) : juce::String (value, 2), juce::Rectangle<float> (0.0f, (float) knotY + 19.0f, (float) getWidth(), 18.0f),
                juce::Justification::centred, true);

    // The bar shows for any keyboard focus, including focus that did not come from Tab.
    if (hasKeyboardFocus (false))
    {
        g.setColour (design::accentColour);
        g.fillRect (juce::Rectangle<float> ((float) getWidth() * 0.5f - 9.0f, (float) knotY + 59.0f, 18.0f, 2.0f));
    }
}
