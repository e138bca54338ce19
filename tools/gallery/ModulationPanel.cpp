/*
 * Builds a fixed gallery scene on a shared processor. The constructor writes processor state first
 * (a custom curve for LFO index 0, parameter values, LFO routes and the playing step) and then
 * builds and attaches the child widgets. resized lays out the children and recomputes every probe
 * point in panel coordinates from each child's own layout, so probes exist only after a resize.
 * advanceFrame refreshes the card, the grid and the overlay on each animation step.
 */
#include "ModulationPanel.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/GlassOrb.h"

ModulationPanel::ModulationPanel (KestrimonProcessor& p) : card (p, 0), grid (p), overlay (p, *this)
{
    // Converts a plain value into the parameter's 0-1 range before notifying the host; the id must
    // name an existing parameter, because the result is used without a check.
    const auto set = [&p] (const char* id, float plain) {
        auto* parameter = p.getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    };
    // The first coordinates of the four points run from 0 to 1, and both end points sit at -1.
    p.setLfoCustomPoints (0, { { 0.0f, -1.0f, 0.0f }, { 0.25f, 0.8f, 0.0f }, { 0.6f, -0.2f, 0.3f }, { 1.0f, -1.0f, 0.0f } });
    set ("mix", 0.5f);
    // LFO indices 0 and 2 both feed "mix", so the knob carries two routes.
    p.addLfoRoute (0, "mix");
    p.addLfoRoute (2, "mix");
    set ("step3", 13.0f);
    p.addLfoRoute (1, "step6");
    // This is a zero-based step index.
    p.currentSequencerStep.store (9);

    knob.setName ("mix");
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 24);
    // Start and end angles in radians; true stops the drag at the ends.
    knob.setRotaryParameters (3.8327432f, 8.733627f, true);
    knob.getProperties().set ("glassOrb", true);
    knobAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (p.getParameterState(), "mix", knob);

    addAndMakeVisible (card);
    addAndMakeVisible (knob);
    addAndMakeVisible (grid);
    // The overlay is added last, so it sits above the other children.
    addAndMakeVisible (overlay);
    overlay.registerTarget (knob, "mix");
    setSize (900, 420);
}

ModulationPanel::~ModulationPanel() = default;

void ModulationPanel::resized()
{
    card.setBounds (16, 16, 430, 260);
    knob.setBounds (520, 60, 149, 88);
    grid.setBounds (16, 296, 868, 108);
    overlay.setBounds (getLocalBounds());

    // The rotary area comes from the look-and-feel in knob coordinates and is shifted by the
    // knob's position into panel coordinates.
    const auto area = knob.getLookAndFeel().getSliderLayout (knob).sliderBounds.toFloat() + knob.getPosition().toFloat();
    const auto ringTop = juce::Point<float> (area.getCentreX(), area.getCentreY() - design::orbProjectedRadius (area, 0.0f) * 1.23f);
    auto& wave = card.getWaveEditor();
    // Maps the curve coordinate (0.125, -0.1) to wave-editor pixels, then converts those into
    // panel coordinates.
    const auto curve = getLocalPoint (&wave, wave.pointToScreen (0.125f, -0.1f));
    const auto& l = grid.getLayout();
    const auto inGrid = [this] (juce::Point<float> p) { return (p + grid.getPosition().toFloat()).roundToInt(); };
    // Returns a point 6 px inside the left edge of cell i, at its vertical centre; the cell
    // indices are zero-based.
    const auto fill = [&l] (int i) { return juce::Point<float> (l.cells[(size_t) i].getX() + 6.0f, l.cells[(size_t) i].getCentreY()); };
    probes = { { "knob.ringTop", ringTop.roundToInt() },
               { "lfo.curve", curve.roundToInt() },
               { "grid.bar6", inGrid (l.modulationBars[5].getCentre()) },
               { "grid.bar5", inGrid (l.modulationBars[4].getCentre()) },
               { "grid.playing", inGrid (fill (9)) },
               { "grid.idle", inGrid (fill (1)) } };
}

void ModulationPanel::advanceFrame (double)
{
    // Refreshed in z-order, so the overlay repaints after the widgets it decorates.
    card.refresh();
    grid.refresh();
    overlay.repaintRoutedTargets();
}

std::vector<GalleryPanel::ProbePoint> ModulationPanel::getProbePoints() const
{
    return probes;
}
