/*
 * Draws and drives one corner's tile, reading what it shows from the processor's corner view and
 * raw parameters at each paint instead of keeping copies. refresh is the polling step: it compares
 * the view's name, status, loading flag and the lock against cached copies and repaints only on a
 * change. A click, a key and an accepted drop all go through the same onSelect callback, and a
 * drop then asks the processor to load the file into this corner.
 */
#include "ui/panels/IRSummary.h"

#include "core/KestrimonProcessor.h"
#include "state/EditorQueries.h"
#include "ui/design/CornerGlyph.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"
#include "ui/panels/CornerCard.h"
#include "ui/panels/IRShapeEditor.h"

// The slot is clamped to 0..7, so the parameter IDs built from slot + 1 always end in 1..8.
IRSummary::IRSummary (KestrimonProcessor& p, int s) : processor (p), slot (juce::jlimit (0, 7, s))
{
    diceButton.setTooltip ("Randomize this impulse");
    const auto name = "Impulse " + juce::String (slot + 1);
    setName (name);
    setTitle (name + " / select to edit");
    setWantsKeyboardFocus (true);
    addAndMakeVisible (diceButton);
    addAndMakeVisible (lockButton);
    diceButton.onClick = [this] { processor.randomiseSoundsAndSettings (slot); };
    lockAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.getParameterState(), "lock" + juce::String (slot + 1), lockButton);
    setTooltip ("Select to edit this impulse. Drop an audio file to replace it. Dice and lock affect this slot only.");
}

IRSummary::~IRSummary()
{
    onSelect = nullptr;
    lockAttachment.reset();
}

void IRSummary::refresh()
{
    const auto n = juce::String (slot + 1);
    // The lock is treated as a boolean by comparing its raw value with 0.5: 1.0 means locked, 0.0
    // unlocked.
    const auto locked = processor.getRawParameter (("lock" + n).toRawUTF8()) > 0.5f;
    diceButton.setEnabled (! locked && ! processor.getSampleFolderState().scanning);

    const auto view = processor.getCornerView (slot);
    // Only these four fields trigger a repaint here; a change in the overview peaks alone does
    // not.
    if (view.name != cachedName || view.status != cachedStatus || view.loading != cachedLoading || locked != cachedLocked)
    {
        cachedName = view.name;
        cachedStatus = view.status;
        cachedLoading = view.loading;
        cachedLocked = locked;
        repaint();
    }
}

bool IRSummary::isAcceptableDrop (const juce::StringArray& files)
{
    // Exactly one path is accepted: two audio files dropped together are refused, and so is a
    // directory even when its name ends in an audio extension.
    if (files.size() != 1)
        return false;
    const juce::File file (files[0]);
    return ! file.isDirectory() && file.hasFileExtension ("wav;aif;aiff;flac;ogg;mp3");
}

void IRSummary::resized()
{
    const auto w = getWidth();
    // Dice and lock take two 32-unit squares at the right edge; for a width of 200 the dice starts
    // at x 132 and the lock at 166.
    diceButton.setBounds (w - 68, 2, 32, 32);
    lockButton.setBounds (w - 34, 2, 32, 32);
}

void IRSummary::mouseDown (const juce::MouseEvent& e)
{
    // A right-click neither takes focus nor selects the tile.
    if (e.mods.isRightButtonDown())
        return;
    grabKeyboardFocus();
    if (onSelect)
        onSelect();
}

bool IRSummary::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey || key == juce::KeyPress::spaceKey)
    {
        if (onSelect)
            onSelect();
        return true;
    }
    return false;
}

bool IRSummary::isInterestedInFileDrag (const juce::StringArray& files)
{
    return isAcceptableDrop (files);
}

void IRSummary::fileDragEnter (const juce::StringArray&, int, int)
{
    dragHover = true;
    repaint();
}

void IRSummary::fileDragExit (const juce::StringArray&)
{
    dragHover = false;
    repaint();
}

void IRSummary::filesDropped (const juce::StringArray& files, int, int)
{
    // Hover is cleared before the check, so the highlight also goes for a refused drop; onSelect
    // runs before the load is requested.
    dragHover = false;
    if (isAcceptableDrop (files))
    {
        if (onSelect)
            onSelect();
        processor.requestCornerSource (slot, files[0]);
    }
    repaint();
}

void IRSummary::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto w = bounds.getWidth(), h = bounds.getHeight();
    const auto c = design::cornerColours[(size_t) slot];
    const auto& palette = design::currentPalette();
    const auto view = processor.getCornerView (slot);
    // Inset by half a unit on each side, with width and height floored at 0, so a tiny tile never
    // gives a negative rectangle.
    const juce::Rectangle<float> r (bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));

    const auto m = design::regionMotion (*this, 0, r, selected);
    // Hover, press and toggle each add some of the corner colour, clamped to 0..1: full hover plus
    // toggle gives 0.07 + 0.04 = 0.11.
    g.setColour (palette[1].interpolatedWith (c, juce::jlimit (0.0f, 1.0f, 0.07f * m.hover + 0.06f * m.press + 0.04f * m.toggle)));
    g.fillPath (design::continuousRoundedRect (r, 5.0f));

    design::CornerWeights weights {};
    weights[(size_t) slot] = 1.0f;
    g.setColour (c);
    g.fillPath (design::blendCornerGlyph (weights, { 8.0f, 8.0f, 20.0f, 20.0f }));

    // The overview runs from x 35 to 73 units short of the right edge, clear of the dice at w −
    // 68; it is skipped when the tile is 108 units wide or narrower. Its range 0..1 and empty gain
    // function draw every bar at full alpha and gain 1.
    const juce::Rectangle<float> overview (35.0f, 4.0f, w - 108.0f, 28.0f);
    if (overview.getWidth() > 0.0f)
        drawCornerPeakBars (g, overview, view.overview.data(), (int) view.overview.size(), c, 0.0f, 1.0f, {});

    g.setFont (design::getFont (12.0f, true));
    // Any non-empty status sentence colours the text, and while loading the name is replaced by
    // "Loading...".
    g.setColour (view.status.isNotEmpty() ? design::cornerColours[6] : palette[3]);
    g.drawFittedText (view.loading ? juce::String ("Loading...") : view.name, 35, 4, juce::roundToInt (w - 108.0f), 28,
                      juce::Justification::centredLeft, 1, 0.8f);

    const auto n = juce::String (slot + 1);
    if (processor.getRawParameter (("freeze" + n).toRawUTF8()) > 0.5f)
    {
        g.setColour (palette[3]);
        g.fillEllipse (22.0f, 4.0f, 5.0f, 5.0f);
    }

    if (dragHover)
    {
        g.setColour (c.withAlpha (0.16f));
        g.fillPath (design::continuousRoundedRect ({ bounds.getX() + 1.5f, bounds.getY() + 1.5f, juce::jmax (w - 3.0f, 0.0f),
                                                     juce::jmax (h - 3.0f, 0.0f) },
                                                   5.0f));
    }
}
