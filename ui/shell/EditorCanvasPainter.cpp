/*
 * Paints the design canvas in one pass, from background and glass orbs through the output meter,
 * the captions and the footer texts to the drop highlight. The meter parts all read one snapshot
 * taken at the start, so they agree within a paint. Later fills draw over earlier ones.
 */
#include "ui/shell/KestrimonEditor.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"
#include "ui/shell/CanvasReadouts.h"
#include "ui/shell/EditorLayoutRules.h"

// Rebuilt on every call from live parameter values and xyzShown, so the captions change as soon as
// the sequencer, the mode or the sequence clock do.
editor::StripCaptions KestrimonEditor::motionStripCaptions() const
{
    // The layout's own rule: the captions name the controls that show.
    return editor::motionStripCaptions (editor::motionStripViews (processor.getRawParameter ("sequence") > 0.5f, xyzShown,
                                                                  processor.getRawParameter ("mode"),
                                                                  processor.getRawParameter ("seqclock")));
}

// Runs on whichever thread paints the editor, in that thread's theme; takes no lock of its own.
void KestrimonEditor::paintDesignCanvas (juce::Graphics& g)
{
    const auto meter = processor.getMeterSnapshot();
    const auto& pal = design::currentPalette();
    const auto warning = design::cornerColours[6];
    const auto centred = juce::Justification::centred;

    g.fillAll (pal[0]);

    // Orbs are drawn first so every later rule and caption paints over them. Hidden sliders get no
    // orb.
    if (effects != nullptr)
        for (auto* slider : glassOrbSliders())
            if (slider->isVisible())
                effects->drawCanvasOrb (g, designCanvas, *slider);

    g.setColour (pal[2]);
    g.drawHorizontalLine (70, 28.0f, 1372.0f);

    // Output meter: two rows across the header strip.
    const auto meterX = (float) headerArea.getX(), meterW = (float) headerArea.getWidth();
    const float peaks[2] { meter.peakLeft, meter.peakRight }, holds[2] { meter.heldLeft, meter.heldRight };
    for (int i = 0; i < 2; ++i)
    {
        // The left channel sits at y 28 and the right at y 39. Each is a 3 px track in pal[2],
        // with the level bar laid over it.
        const auto y = 28.0f + 11.0f * (float) i;
        g.setColour (pal[2]);
        g.fillRoundedRectangle (meterX, y, meterW, 3.0f, 1.5f);
        const auto level = editor::meterFraction (peaks[i]);
        // A fraction of exactly 0 (peaks at or below -60 dB) draws no bar, leaving only the track.
        if (level > 0.0f)
        {
            g.setColour (meter.clip ? warning : design::accentColour);
            g.fillRoundedRectangle (meterX, y, level * meterW, 3.0f, 1.5f);
        }
        g.setColour (pal[3].withAlpha (0.7f));
        // The hold marker is drawn on every paint. At a fraction of 0 it sits on the track's left
        // edge.
        const auto holdX = meterX + editor::meterFraction (holds[i]) * meterW;
        g.drawLine (holdX, y - 2.0f, holdX, y + 5.0f);
    }

    g.setFont (design::getFont (10.0f, false));
    g.setColour (meter.clip ? warning : pal[4]);
    g.drawText (editor::meterReadout (meter.peakLeft, meter.peakRight, meter.clip),
                juce::Rectangle<float> (meterX + meterW - 112.0f, 46.0f, 112.0f, 15.0f), juce::Justification::centredRight, true);

    g.setFont (design::getFont (9.0f, false));
    g.setColour (pal[4]);
    const std::array<std::pair<juce::Slider*, const char*>, 3> mixerCaptions { { { &mixers[0], "VECTOR" },
                                                                                { &mixers[1], "EVOLVE" },
                                                                                { &outputSlider, "OUTPUT" } } };
    for (const auto& [slider, caption] : mixerCaptions)
        g.drawText (caption, juce::Rectangle<float> ((float) slider->getX() + (float) slider->getWidth() * 0.5f - 32.0f, 56.0f, 64.0f, 13.0f), centred, true);

    // Motion strip plate and captions.
    g.setColour (pal[1]);
    g.fillPath (design::continuousRoundedRect (motionStripArea.toFloat(), 5.0f));

    for (const auto& caption : motionStripCaptions())
    {
        g.setFont (design::getFont (caption.height, caption.title));
        g.setColour (pal[caption.title ? 3 : 4]);
        g.drawText (caption.text, caption.area, caption.title ? juce::Justification::centredLeft : centred, true);
    }

    // Knob captions.
    g.setFont (design::getFont (11.0f, true));
    g.setColour (pal[4]);
    const char* knobCaptions[] { "DECAY", "STRETCH", "RELEASE", "HARMONICS", "SOOTHE", "LOW SOOTHE", "SUB SOOTHE", "DRY / WET" };
    // Eight equal columns of about 149.33 px start at x 28. Column j starts at 28 + 149.33 j, so
    // the last one starts near 1073.
    for (int j = 0; j < 8; ++j)
        g.drawText (knobCaptions[j], juce::Rectangle<float> (28.0f + 149.33333f * (float) j, 736.0f, 149.0f, 20.0f), centred, true);

    // Footer rule, then the strip under the sequence grid: the grid covers the whole footer,
    // so the version, the latency and the status sentence (a failed load says so here) sit below it.
    const auto footer = footerArea.toFloat();
    g.setColour (pal[2]);
    g.drawHorizontalLine (footerArea.getY(), footer.getX(), footer.getRight());
    const auto status = statusArea.toFloat();
    g.setFont (design::getFont (10.0f, false));
    g.setColour (pal[4]);
    // Version and latency take the left 230 px of the status strip. The status message is centred
    // in 700 px, and both are shortened with an ellipsis when too long.
    g.drawText (editor::versionAndLatency (processor.getLatencySamples(), processor.currentSampleRate.load()),
                status.withWidth (230.0f), juce::Justification::centredLeft, true);
    g.drawText (processor.getStatusMessage(), status.withSizeKeepingCentre (700.0f, status.getHeight()), centred, true);

    // Drawn last, over everything else, and only when the rectangle has positive width and height.
    // It is grown by 2 px on each side.
    if (dropHighlight.getWidth() > 0.0f && dropHighlight.getHeight() > 0.0f)
    {
        g.setColour (design::accentColour.withAlpha (0.16f));
        g.fillPath (design::continuousRoundedRect (dropHighlight.expanded (2.0f), 5.0f));
    }
}
