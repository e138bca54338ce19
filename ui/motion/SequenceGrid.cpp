/*
 * Lays out a palette row above sixteen step cells, maps pointer positions to tiles or cells for
 * tooltips and painting, and writes brush values into the step parameters through the processor.
 * resized must run before hit tests or painting give anything useful, because the layout is only
 * filled in there. mouseDown resets lastPaintedCell to −1, or sets it to −2 when the press lands
 * on the switch or a tile; mouseDrag and paintCellAt read it to skip drags from the palette and to
 * avoid rewriting the same cell. refresh fingerprints the playing step and every step's value and
 * routed mask, and repaints only when that fingerprint changes, while paint reads the same values
 * afresh.
 */
#include "ui/motion/SequenceGrid.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/CornerGlyph.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Fingerprint.h"
#include "ui/design/IconButtons.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"
#include "ui/motion/StepActionGlyphs.h"

namespace
{
// Region ids for the press and hover animation: the switch is 0, palette tiles use 1 to 11, and
// cells start at 100 so they never share an id with a tile.
constexpr int switchRegion = 0, firstCellRegion = 100; // cell i (0-based) uses 100 + i

// Weights with a single corner at 1 and all others at 0, so blendCornerGlyph draws one corner's
// glyph; the index is clamped to 0..7 so any value stays inside the array.
design::CornerWeights onlyCorner (int corner)
{
    design::CornerWeights w {};
    w[(size_t) juce::jlimit (0, 7, corner)] = 1.0f;
    return w;
}

/** The rectangle shrunk by amount on every side, sizes not below 0. */
juce::Rectangle<float> shrunk (juce::Rectangle<float> r, float amount)
{
    // For example, a 36 × 36 tile shrunk by 0.7 becomes 34.6 × 34.6 with its centre unchanged.
    return { r.getX() + amount, r.getY() + amount, juce::jmax (0.0f, r.getWidth() - 2.0f * amount),
             juce::jmax (0.0f, r.getHeight() - 2.0f * amount) };
}
} // namespace

//==============================================================================
SequenceGrid::Layout SequenceGrid::layoutFor (float w, float h) noexcept
{
    Layout l;
    // The action row is 42·11 − 6 = 456 wide and centred, so the switch ends 10 units left of the
    // first action tile; for W = 1000 the tiles start at 272 and the switch spans 218..262.
    l.paletteSwitch = { (w - 456.0f) / 2.0f - 54.0f, 6.0f, 44.0f, 36.0f };
    for (int k = 0; k < numCornerTiles; ++k)
        l.cornerTiles[(size_t) k] = { (w - (42.0f * numCornerTiles - 6.0f)) / 2.0f + 42.0f * (float) k, 6.0f, 36.0f, 36.0f };
    for (int k = 0; k < numActionTiles; ++k)
        l.actionTiles[(size_t) k] = { (w - (42.0f * numActionTiles - 6.0f)) / 2.0f + 42.0f * (float) k, 6.0f, 36.0f, 36.0f };
    // For W = 1000 the pitch is 61, so cells are 56 wide with 5-unit gaps, the first starting at
    // 12 and the last ending at 983.
    l.pitch = (w - 24.0f) / 16.0f;
    const auto cellWidth = l.pitch - 5.0f;
    for (int i = 0; i < numSteps; ++i)
    {
        const auto x = 12.0f + (float) i * l.pitch;
        l.cells[(size_t) i] = { x, 50.0f, cellWidth, h - 56.0f };
        l.numberBoxes[(size_t) i] = { x, 50.0f, cellWidth, 17.0f };
        // Centres the 24-unit glyph box horizontally in the cell, just below the 17-unit number
        // box.
        l.glyphBoxes[(size_t) i] = { x + cellWidth / 2.0f - 12.0f, 71.0f, 24.0f, 24.0f };
        // The bar is pitch − 17 = cell width − 12 wide, so it sits 6 units in from both sides of
        // the cell, near the bottom.
        l.modulationBars[(size_t) i] = { x + 6.0f, h - 9.0f, l.pitch - 17.0f, 2.0f };
    }
    return l;
}

// Cells are separated by 5-unit gaps, so at most one matches; a point in a gap or outside the row
// gives −1.
int SequenceGrid::Layout::cellAt (juce::Point<float> p) const noexcept
{
    for (int i = 0; i < numSteps; ++i)
        if (cells[(size_t) i].contains (p))
            return i;
    return -1;
}

// Only the palette selected by actions is tested, so a point over a hidden palette's position
// still maps to the shown palette's tile.
int SequenceGrid::Layout::tileAt (juce::Point<float> p, bool actions) const noexcept
{
    const auto n = actions ? numActionTiles : numCornerTiles;
    for (int k = 0; k < n; ++k)
        if (tile (k, actions).contains (p))
            return k;
    return -1;
}

juce::String SequenceGrid::switchTooltip (bool actionsShown)
{
    // The text names the palette a click would switch to, not the one currently shown.
    return actionsShown ? "Show the eight IR tiles" : "Show the eleven original sequence action tiles";
}

juce::String SequenceGrid::tooltipFor (int v, const juce::String& cornerName)
{
    // Corner values return the supplied name unchanged; −1 and any value above 19 fall to the
    // general sentence.
    if (v >= 0 && v < 8)
        return cornerName;
    switch (v)
    {
        case 8: return "Hold: stop fresh Vector excitation; let the current IR tail decay.";
        case 9: return "Space: silence the whole output. Ctrl-click a painted Space tile for Vector reverb only.";
        case 10: return "Repeat: replay the previous completed step's actual stereo audio.";
        case 11: return "Vector Space: silence Vector reverb only. Ctrl-click to switch to whole-output Space.";
        case 12: return "Catch: suspend the audible Vector tail spectrally, then hand back to its running decay. Internal clocks "
                        "continue; a stopped clock hands back to the running tail.";
        case 13: return "Throw: send the previous recorded stereo step into the next ordinary IR. The extra convolution arrives "
                        "after its natural processing delay.";
        case 14: return "Reverse: replay the previous completed stereo step backwards.";
        case 15: return "Orbit: sweep through all eight loaded IR corners, tracing a route in the cube.";
        case 16: return "Prism: fan low, mid and high bands across moving stereo positions. Pitch and rhythm stay intact; Smooth "
                        "eases the movement in and out.";
        case 17: return "Melt: a four-times spectral stretch and smear of the previous recorded step, preserving pitch.";
        case 18: return "Lift: current stereo audio up one octave with eight-voice chorus at moderate modulation. Smooth glides "
                        "pitch and effect transitions.";
        case 19: return "Ground: current stereo audio down one octave with spectral smear and diffusion. Smooth glides pitch and "
                        "transitions.";
        default: return "Paint an IR or an action tile. Every action follows sequencer Smooth.";
    }
}

//==============================================================================
SequenceGrid::SequenceGrid (KestrimonProcessor& p) : processor (&p)
{
    // The ids are built once so every parameter lookup reuses the same strings.
    for (int i = 0; i < numSteps; ++i)
        stepIds[(size_t) i] = "step" + juce::String (i + 1);
    setName ("Sequence grid");
    setTitle ("Vector sequence steps");
}

SequenceGrid::~SequenceGrid() = default;

int SequenceGrid::stepValue (int step) const noexcept
{
    // An ID the processor does not know reads 0 (corner A).
    return (int) processor->getRawParameter (stepIds[(size_t) step].toRawUTF8());
}

// The brush value and the shown palette are not in the fingerprint; mouseDown repaints directly
// when they change.
bool SequenceGrid::refresh()
{
    design::Fingerprint shown;
    shown.add (processor->currentSequencerStep.load (std::memory_order_relaxed));
    for (int i = 0; i < numSteps; ++i)
        shown.add (stepValue (i)).add (processor->getModulationState (stepIds[(size_t) i]).routedMask);
    if (shown.value() == shownState)
        return false;
    shownState = shown.value();
    repaint();
    return true;
}

void SequenceGrid::resized()
{
    layout = layoutFor ((float) getWidth(), (float) getHeight());
}

void SequenceGrid::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    juce::String tip;
    if (layout.paletteSwitch.contains (p))
    {
        tip = switchTooltip (showActions);
    }
    else
    {
        int v = -1;
        // Tiles lie between y 6 and 42 and cells start at 50, so at most one of these two lookups
        // matches.
        if (const auto k = layout.tileAt (p, showActions); k >= 0)
            v = showActions ? stepActionTileOrder[(size_t) k] : k;
        if (const auto i = layout.cellAt (p); i >= 0)
            v = stepValue (i);
        // Only corner values ask the processor for a name; every other value passes an empty
        // string that tooltipFor ignores.
        tip = tooltipFor (v, v >= 0 && v < 8 ? processor->getCornerView (v).name : juce::String());
    }
    if (getTooltip() != tip) // the tooltip window compares by content
        setTooltip (tip);
}

void SequenceGrid::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return; // right clicks belong to the editor

    // Cleared on each press so the first cell is painted even if it was the last one painted in
    // the previous press.
    lastPaintedCell = -1;
    const auto p = e.position;
    if (layout.paletteSwitch.contains (p))
    {
        if (onModeChanged)
            onModeChanged();
        showActions = ! showActions;
        // −2 makes mouseDrag ignore the rest of this press, so dragging off the switch paints
        // nothing.
        lastPaintedCell = -2;
        repaint();
        return;
    }
    if (const auto k = layout.tileAt (p, showActions); k >= 0)
    {
        // The action palette stores the action code from the tile order table, while the corner
        // palette stores the tile index 0..7 as the value.
        brushValue = showActions ? stepActionTileOrder[(size_t) k] : k;
        lastPaintedCell = -2;
        repaint();
        return;
    }
    if (e.mods.isCtrlDown())
    {
        if (const auto i = layout.cellAt (p); i >= 0)
        {
            const auto v = stepValue (i);
            // Only Space (9) and Vector Space (11) toggle; a Ctrl-click on any other cell falls
            // through and paints the brush as usual.
            if (v == 9 || v == 11)
            {
                // Whole-output Space and Vector Space trade places; no gesture, as a toggle of
                // the painted step rather than a new stroke.
                processor->setParameterValue (stepIds[(size_t) i], v == 9 ? 11.0f : 9.0f);
                repaint();
                return;
            }
        }
    }
    paintCellAt (p);
}

void SequenceGrid::mouseDrag (const juce::MouseEvent& e)
{
    if (lastPaintedCell == -2 || e.mods.isRightButtonDown())
        return;
    paintCellAt (e.position);
}

void SequenceGrid::paintCellAt (juce::Point<float> position)
{
    const auto i = layout.cellAt (position);
    // A drag that stays in one cell writes it once, but going A → B → A writes A again, because
    // only the last painted cell is remembered.
    if (i < 0 || i == lastPaintedCell)
        return;
    lastPaintedCell = i;
    auto* parameter = processor->getParameterState().getParameter (stepIds[(size_t) i]);
    // lastPaintedCell is already set here, so a missing parameter is not looked up again while the
    // drag stays on that cell.
    if (parameter == nullptr)
        return;
    // The write is wrapped in its own gesture so the host records each painted cell as a separate
    // change.
    parameter->beginChangeGesture();
    processor->setParameterValue (stepIds[(size_t) i], (float) brushValue);
    parameter->endChangeGesture();
    repaint();
}

//==============================================================================
void SequenceGrid::paint (juce::Graphics& g)
{
    const auto& pal = design::currentPalette();
    const auto text = pal[3];

    g.setColour (pal[1]);
    g.fillPath (design::continuousRoundedRect (getLocalBounds().toFloat(), 5.0f));

    // Palette switch.
    {
        // The toggle state animates with showActions, and the label reads "FX" while actions are
        // shown.
        const auto m = design::regionMotion (*this, switchRegion, layout.paletteSwitch, showActions);
        const auto enabled = isEnabled();
        design::paintIconButtonBackground (g, layout.paletteSwitch, m.hover, m.press, m.toggle, enabled);
        g.setFont (design::getFont (11.0f, true));
        g.setColour (design::buttonTextColour (m.toggle, enabled));
        g.drawText (showActions ? "FX" : "IR", layout.paletteSwitch, juce::Justification::centred, false);
    }

    // Palette.
    if (showActions)
    {
        const auto glyphOn = design::darkPalette()[0]; // dark on the accent in both themes
        // Counting from 1 gives action tiles region ids 1..11; the corner tiles use 1..8, which is
        // harmless because only one palette is drawn.
        for (int k = 1; k <= numActionTiles; ++k)
        {
            const auto v = stepActionTileOrder[(size_t) k - 1];
            const auto tile = layout.actionTiles[(size_t) k - 1];
            const auto m = design::regionMotion (*this, k, tile, v == brushValue);
            // The fill blends fully to the accent as the tile becomes the brush, then by up to 12
            // % towards the text colour on hover and press.
            const auto fill = pal[2].withAlpha (0.45f).interpolatedWith (design::accentColour, m.toggle)
                                  .interpolatedWith (text, 0.06f * m.hover + 0.06f * m.press);
            g.setColour (fill);
            g.fillPath (design::continuousRoundedRect (shrunk (tile, 0.7f * m.press), 5.0f));
            // The 24-unit glyph box at x + 6 and y 12 sits centred in the 36-unit tile that starts
            // at y 6.
            stepglyphs::drawStepActionGlyph (g, v, { tile.getX() + 6.0f, 12.0f, 24.0f, 24.0f }, text.interpolatedWith (glyphOn, m.toggle));
        }
    }
    else
    {
        for (int k = 0; k < numCornerTiles; ++k)
        {
            const auto tile = layout.cornerTiles[(size_t) k];
            const auto m = design::regionMotion (*this, k + 1, tile, k == brushValue);
            const auto colour = design::cornerColours[(size_t) k];
            // Alpha runs from 0.16 at rest up to 0.98 with selection, hover and press all at full,
            // and is clamped to 0..1.
            g.setColour (colour.withAlpha (juce::jlimit (0.0f, 1.0f, 0.16f + 0.64f * m.toggle + 0.1f * m.hover + 0.08f * m.press)));
            g.fillPath (design::continuousRoundedRect (shrunk (tile, 0.7f * m.press), 5.0f));
            g.setColour (colour);
            g.fillPath (design::blendCornerGlyph (onlyCorner (k), { tile.getX() + 5.5f, 11.5f, 25.0f, 25.0f }));
        }
    }

    // Cells.
    const auto playing = processor->currentSequencerStep.load (std::memory_order_relaxed);
    g.setFont (design::getFont (10.0f, false));
    for (int i = 0; i < numSteps; ++i)
    {
        // Clamped so the colour index and the glyph are always valid; for example, a raw 25 is
        // drawn as 19.
        const auto v = juce::jlimit (0, 19, stepValue (i));
        const auto base = v < 8 ? design::cornerColours[(size_t) v] : text;
        const auto cell = layout.cells[(size_t) i];
        const auto m = design::regionMotion (*this, firstCellRegion + i, cell, false);
        // The playing step gets alpha 0.4 instead of 0.12, plus up to 0.16 from hover and press.
        g.setColour (base.withAlpha (juce::jlimit (0.0f, 1.0f, (i == playing ? 0.4f : 0.12f) + 0.08f * m.hover + 0.08f * m.press)));
        g.fillPath (design::continuousRoundedRect (shrunk (cell, 0.5f * m.press), 5.0f));

        g.setColour (pal[4]);
        g.drawText (juce::String (i + 1), layout.numberBoxes[(size_t) i], juce::Justification::centred, false);

        const auto glyph = layout.glyphBoxes[(size_t) i];
        if (v >= 8)
        {
            stepglyphs::drawStepActionGlyph (g, v, glyph, text);
        }
        else
        {
            g.setColour (design::cornerColours[(size_t) v]);
            g.fillPath (design::blendCornerGlyph (onlyCorner (v), glyph));
        }

        // The accent bar appears only when some modulation is routed to this step's parameter.
        if (processor->getModulationState (stepIds[(size_t) i]).routedMask != 0)
        {
            g.setColour (design::accentColour);
            g.fillRoundedRectangle (layout.modulationBars[(size_t) i], 1.0f);
        }
    }
}
