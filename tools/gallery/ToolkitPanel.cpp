/*
 * Shows a static toolkit panel. The constructor switches the processor's "lock1" on, sets the
 * button states directly, binds a slider and two toggles to parameters, and sizes the panel to 720
 * × 400. resized puts the ten icon buttons in one row with the widgets below it. paint draws the
 * title, the glyphs, the blend and a menu-style surface. getProbePoints derives its sample pixels
 * from the same geometry, so changing the layout moves the probes too.
 */
#include "ToolkitPanel.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/CornerGlyph.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"

namespace
{
// Buttons are 32 px squares on a 48 px pitch, so gaps are 16 px; cell 9 spans x 456-488.
constexpr int buttonRowY = 136, buttonSize = 32, buttonPitch = 48, left = 24;
juce::Rectangle<int> buttonCell (int i) { return { left + i * buttonPitch, buttonRowY, buttonSize, buttonSize }; }
} // namespace

ToolkitPanel::ToolkitPanel (KestrimonProcessor& processor)
{
    auto& state = processor.getParameterState();
    // This runs before lockAttachment is made, so the attachment picks up the on value and
    // lockLocked starts toggled; a missing parameter is skipped.
    if (auto* lock = state.getParameter ("lock1"))
        lock->setValueNotifyingHost (1.0f);

    // Toggled without notification and then disabled, so it shows the locked look greyed out; no
    // parameter backs it.
    lockDisabled.setToggleState (true, juce::dontSendNotification);
    lockDisabled.setEnabled (false);
    diceDisabled.setEnabled (false);
    randomIR.setClickingTogglesState (true);
    randomIR.setToggleState (true, juce::dontSendNotification);

    // The row buttons get their bounds in resized; mix, sequencer and hint are added here too.
    for (auto* c : std::initializer_list<juce::Component*> { &lockOpen, &lockLocked, &lockDisabled, &folder, &back, &undo, &redo,
                                                             &dice, &diceDisabled, &randomIR, &mix, &sequencer, &hint })
        addAndMakeVisible (c);

    mix.setSliderStyle (juce::Slider::LinearHorizontal);
    mix.setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 24);
    // The attachments come after the styling; each keeps its widget and parameter in step from
    // then on.
    mixAttachment = std::make_unique<SliderAttachment> (state, "mix", mix);
    lockAttachment = std::make_unique<ButtonAttachment> (state, "lock1", lockLocked);
    sequencerAttachment = std::make_unique<ButtonAttachment> (state, "sequence", sequencer);

    setSize (720, 400);
}

ToolkitPanel::~ToolkitPanel() = default;

// Glyph cells are 48 px squares on a 72 px pitch at y 60; cell 8, the blend, spans x 600-648.
juce::Rectangle<float> ToolkitPanel::glyphBounds (int cell) noexcept
{
    return { (float) (left + cell * 72), 60.0f, 48.0f, 48.0f };
}

void ToolkitPanel::resized()
{
    juce::Component* row[] { &lockOpen, &lockLocked, &lockDisabled, &folder, &back, &undo, &redo, &dice, &diceDisabled, &randomIR };
    // The array order is the row order, so row[i] lands in buttonCell(i).
    for (int i = 0; i < (int) std::size (row); ++i)
        row[i]->setBounds (buttonCell (i));

    // Placed at y 200, below the button row, which ends at y 168.
    mix.setBounds (left, 200, 300, 28);
    sequencer.setBounds (left + 320, 200, 160, 28);
    hint.setBounds (left, 248, 300, 24);
}

void ToolkitPanel::paint (juce::Graphics& g)
{
    g.fillAll (design::backgroundColour());

    g.setColour (design::textColour());
    g.setFont (design::getFont (24.0f, true));
    g.drawText ("Kestrimon toolkit", left, 14, 400, 32, juce::Justification::centredLeft);
    g.setColour (design::secondaryTextColour());
    g.setFont (design::getFont (13.0f, false));
    g.drawText ("Corner glyphs A-H, a blend of A and F, buttons and parameter widgets", left, 292, 600, 20, juce::Justification::centredLeft);

    for (int k = 0; k < 8; ++k)
    {
        // One-hot weights draw corner k's glyph alone, in that corner's colour.
        design::CornerWeights w {};
        w[(size_t) k] = 1.0f;
        g.setColour (design::cornerColours[(size_t) k]);
        g.fillPath (design::blendCornerGlyph (w, glyphBounds (k)));
    }
    // Equal halves of A and F; the colour is the midpoint of the two corner colours.
    const design::CornerWeights blend { 0.5f, 0, 0, 0, 0, 0.5f, 0, 0 };
    g.setColour (design::cornerColours[0].interpolatedWith (design::cornerColours[5], 0.5f));
    g.fillPath (design::blendCornerGlyph (blend, glyphBounds (8)));

    // Panel surface with a check mark and the two chevrons, as menus draw them.
    const juce::Rectangle<float> surface { (float) left, 324.0f, 180.0f, 48.0f };
    // Drawn after the glyphs and below the caption at y 292.
    g.setColour (design::panelColour());
    g.fillPath (design::continuousRoundedRect (surface, 5.0f));
    design::drawCheckMark (g, { surface.getX() + 12, surface.getY() + 14, 20, 20 }, design::textColour());
    design::drawChevron (g, { surface.getX() + 70, surface.getCentreY() }, false, design::textColour());
    design::drawChevron (g, { surface.getX() + 110, surface.getCentreY() }, true, design::textColour());
}

std::vector<GalleryPanel::ProbePoint> ToolkitPanel::getProbePoints() const
{
    // Bottom-right point, outside every drawn or laid-out element.
    std::vector<ProbePoint> points { { "background", { 700, 390 } } };
    const char* letters = "ABCDEFGH";
    for (int k = 0; k < 8; ++k)
    {
        // For F (k=5) the cell spans x 384-432, so the band probe at x 425 stays inside the cell
        // and right of the hole at 408.
        const auto c = glyphBounds (k).getCentre().toInt();
        // F is a ring: probe its band, and its hole separately.
        points.push_back ({ juce::String ("glyph.") + letters[k], k == 5 ? c.translated (17, 0) : c });
    }
    points.push_back ({ "glyph.F.hole", glyphBounds (5).getCentre().toInt() });

    // A point 3 px inside the component's left edge, halfway down; for the first button cell that
    // is (27, 152).
    auto fillOf = [] (const juce::Component& c) { return c.getBounds().getPosition().translated (3, c.getHeight() / 2); };
    points.push_back ({ "lockOpen.fill", fillOf (lockOpen) });
    points.push_back ({ "lockLocked.fill", fillOf (lockLocked) });
    points.push_back ({ "lockDisabled.fill", fillOf (lockDisabled) });
    points.push_back ({ "dice.fill", fillOf (dice) });
    // The centre is where the pip is sampled, against the fill at the edge.
    points.push_back ({ "dice.pip", dice.getBounds().getCentre() });
    points.push_back ({ "diceDisabled.fill", fillOf (diceDisabled) });
    points.push_back ({ "diceDisabled.pip", diceDisabled.getBounds().getCentre() });
    return points;
}
