// The editor's own controls (knob row, mixer orbs, motion strip, sequence timing, header and
// footer buttons): configuration, parameter bindings, value texts and tooltips, and the
// registry of LFO drop targets. Message thread.

#include "ui/shell/KestrimonEditor.h"

#include "ui/motion/FreezePanel.h"

#include "ui/panels/IRShapeEditor.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/MasterValueText.h"
#include "ui/design/Palette.h"

namespace
{
// Indexed like masterValues::parameterIds. The entry at wetOffsetKnob is reapplied by
// refreshWetOffsetBinding after each rebind, because both of that knob's parameters use it.
const char* const knobTooltips[masterValues::count] {
    "Realtime damping of all eight convolution tails. 20 ms smoothing; pitch and IR timing stay unchanged.",
    "HQ band-limited resampling of the IR, multiplied by each slot's own stretch.",
    "How long a corner lingers when the vector moves away. Zero keeps precise vector modulation.",
    "8x antiderivative-antialiased excitation. 200% adds up to 121x internal drive.",
    "Oversampled, smoothly interpolated resonance EQ after excitation and morphing.",
    "Smooth oversampled cuts for bass and low-mid resonances, roughly 20-800 Hz.",
    "Independent smooth, oversampled resonance cuts across 10-150 Hz, strongest below 85 Hz.",
    "Dry/wet balance. 100% wet for sends.",
    "Wet-only delay. Drag an LFO here to modulate milliseconds or the selected host-synced division. Click OFFSET to change timing mode.",
    "Band-limited, 8x oversampled vector cycles from 0.02 Hz to 20 kHz.",
    "Radius of the path around the XYZ centre."
};

// Index of the knob whose parameter switches between wetoffset and wetoffsetdivision with
// wetoffsetsync. refreshWetOffsetBinding binds it; the knob loop in setUpControls skips its
// attachment.
constexpr int wetOffsetKnob = 8;
// Rotary start and end angles in radians, as setRotaryParameters takes them. The rotary knobs and
// the output orb share them, and the arc spans about 4.9 radians.
constexpr float arcStart = 3.8327432f, arcEnd = 8.733627f;

// Converts the parameter's normalised default into its plain range, the units the slider works in.
// An unknown id gives 0.0.
double defaultPlainValue (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    if (auto* p = state.getParameter (id))
        return p->convertFrom0to1 (p->getDefaultValue());
    return 0.0;
}

// Enables reset to value on double-click, and makes a click with Alt held do the same.
void setDoubleClickValue (juce::Slider& s, double value)
{
    s.setDoubleClickReturnValue (true, value, juce::ModifierKeys::altModifier);
}

// The unit is copied into the lambda, so the text function owns its own string. updateText redraws
// the box with the new formatter at once.
void setPercentText (juce::Slider& s, const char* suffix)
{
    const juce::String unit (suffix);
    s.textFromValueFunction = [unit] (double v) { return masterValues::percentText (v, unit); };
    s.valueFromTextFunction = [] (const juce::String& t) { return masterValues::percentFromText (t); };
    s.updateText();
}

void setPlainText (juce::Slider& s, int decimals, const char* suffix)
{
    const juce::String unit (suffix);
    s.textFromValueFunction = [decimals, unit] (double v) { return juce::String (v, decimals) + unit; };
    s.valueFromTextFunction = [] (const juce::String& t) { return masterValues::leadingNumber (t); };
    s.updateText();
}

// Puts the text box on the right and keeps it editable (read-only is false), sized in pixels by
// the caller.
void setLaneStyle (juce::Slider& s, int boxWidth, int boxHeight)
{
    s.setSliderStyle (juce::Slider::LinearHorizontal);
    s.setTextBoxStyle (juce::Slider::TextBoxRight, false, boxWidth, boxHeight);
}
} // namespace

void KestrimonEditor::setUpControls()
{
    auto& state = processor.getParameterState();
    // Palette entry 6 is read once here, and the rotary knobs keep that colour until it is set
    // again.
    const auto fill = design::currentPalette()[6];

    // Knob row.
    for (int i = 0; i < masterValues::count; ++i)
    {
        auto& k = knobs[(size_t) i];
        // From index 9 on, master values are horizontal lanes with a small text box below. Earlier
        // ones are glass-orb rotary knobs with the shared arc.
        const auto lane = i >= 9;
        if (lane)
        {
            k.setSliderStyle (juce::Slider::LinearHorizontal);
            k.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 110, 14);
            k.getProperties().set ("compactLane", true);
            k.setColour (juce::Slider::rotarySliderFillColourId, design::cornerColours[0]);
        }
        else
        {
            k.setSliderStyle (juce::Slider::RotaryVerticalDrag);
            k.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 24);
            k.setRotaryParameters (arcStart, arcEnd, true);
            k.getProperties().set ("glassOrb", true);
            k.setColour (juce::Slider::rotarySliderFillColourId, fill);
        }
        k.setName (masterValues::parameterIds[i]);
        k.setTooltip (knobTooltips[i]);
        if (i == wetOffsetKnob)
            continue; // bound by the wet-offset binding
        // The framework's attachment installs the parameter's own texts: ours replace them after.
        knobAttachments.push_back (std::make_unique<SliderAttachment> (state, masterValues::parameterIds[i], k));
        // The index is captured by value, so each knob formats through its own entry: knob 0 calls
        // format (0, v).
        k.textFromValueFunction = [i] (double v) { return masterValues::format (i, v); };
        k.valueFromTextFunction = [i] (const juce::String& t) { return masterValues::parse (i, t); };
        setDoubleClickValue (k, defaultPlainValue (state, masterValues::parameterIds[i]));
        // Refreshes the box now, so it shows these texts before the value first changes.
        k.updateText();
    }

    // Mixer row.
    auto& vectorMixer = mixers[0];
    auto& evolveMixer = mixers[1];
    vectorMixer.setName ("Vector mixer");
    evolveMixer.setName ("Evolve mixer");
    outputSlider.setName ("Output level");
    // All three orbs use vertical-drag rotary style with no text box.
    for (auto* s : { &vectorMixer, &evolveMixer, &outputSlider })
    {
        s->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        s->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        s->getProperties().set ("glassOrb", true);
        s->getProperties().set ("mixerOrb", true);
    }
    for (auto* s : { &vectorMixer, &evolveMixer })
        s->setColour (juce::Slider::trackColourId, design::accentColour);
    // Only the output orb gets the shared arc. The two mixers keep the slider's own rotary range.
    outputSlider.setRotaryParameters (arcStart, arcEnd, true);
    knobAttachments.push_back (std::make_unique<SliderAttachment> (state, "vectorlevel", vectorMixer));
    setPercentText (vectorMixer, "%");
    // Double-click returns the vector mixer to 1.0 and the output orb to 0.0, in each slider's
    // plain units.
    setDoubleClickValue (vectorMixer, 1.0);
    vectorMixer.setTooltip ("Vector convolution level before the shared Soothes. Evolve captures and Singularity inputs remain "
                            "independent of this fader.");
    // The evolve mixer binds through a guarded helper, so any later call does nothing once it has
    // bound.
    refreshEvolveMixBinding();
    outputAttachment = std::make_unique<SliderAttachment> (state, "output", outputSlider);
    setDoubleClickValue (outputSlider, 0.0);
    outputSlider.setTooltip ("Output level / available on every page");

    // Motion strip.
    motionToggle.setClickingTogglesState (true);
    // Seeds the last motion mode as at least 1: a current mode of 0 stores 1. toggleMotion reads
    // this property back, with 1 as its own default.
    motionToggle.getProperties().set ("lastMotionMode", juce::jmax (1, (int) processor.getRawParameter ("mode")));
    motionToggle.setTooltip ("Enable Motion and open its settings. From XYZ, click to reopen running Motion; from Motion settings, "
                             "clear the checkbox for manual XYZ.");
    backArrow.setComponentID ("motion-panel-back");
    const char* const xyzIds[] { "x", "y", "z" };
    // x, y and z get corner colours 0 to 2 for track and thumb, and plain text with two decimals.
    for (size_t j = 0; j < 3; ++j)
    {
        auto& s = xyzSliders[j];
        setLaneStyle (s, 52, 28);
        s.setColour (juce::Slider::trackColourId, design::cornerColours[j]);
        s.setColour (juce::Slider::thumbColourId, design::cornerColours[j]);
        s.setTooltip ("Move the vector shape center without changing its motion mode.");
        xyzAttachments[j] = std::make_unique<SliderAttachment> (state, xyzIds[j], s);
        setPlainText (s, 2, "");
    }
    // Item ids start at 1. The lists are filled before the combo attachments below are made, so
    // each attachment can select the current item.
    motionModeBox.addItemList ({ "Manual / automation", "Free LFO", "Host sync" }, 1);
    motionShapeBox.addItemList ({ "Orbit", "Figure 8", "Diagonal", "Sharp / Cube edges", "Sharp / Diamond", "Sharp / Zigzag",
                                  "Sharp / Staircase", "Sharp / Corner jumps", "Smooth / Sphere", "Smooth / Helix", "Smooth / Trefoil",
                                  "Smooth / Ribbon", "Smooth / Breathing orbit", "Exotic / Torus knot", "Exotic / Butterfly",
                                  "Exotic / Lissajous", "Exotic / Hypotrochoid", "Exotic / Petal spiral" },
                                1);
    // Division boxes bind a division and a feel parameter themselves through setup, not through an
    // attachment made here.
    motionDivisionBox.setup (state, "division", "divisionfeel");
    motionDivisionBox.setName ("Motion division");
    seqClockBox.addItemList ({ "Host sync", "Free" }, 1);
    seqClockBox.setName ("Sequence clock");
    seqDivisionBox.setup (state, "seqdivision", "seqfeel");
    seqDivisionBox.setName ("Sequence division");
    // The attachments are kept in comboAttachments, and destroying one would unbind its box.
    for (auto [box, id] : { std::pair<juce::ComboBox*, const char*> { &motionModeBox, "mode" }, { &motionShapeBox, "shape" },
                            { &seqClockBox, "seqclock" } })
        comboAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, id, *box));

    // Sequence timing.
    setLaneStyle (seqRateSlider, 85, 24);
    setLaneStyle (seqSmoothSlider, 60, 24);
    seqSmoothSlider.setTooltip ("Logarithmic ease-in/ease-out between vector steps. 100% glides for the whole step; 0% keeps a short 4 ms ramp.");
    // Swing and humanize double-click back to 0. Rate and smooth get no double-click value here.
    for (auto* s : { &seqSwingSlider, &seqHumanizeSlider })
    {
        setLaneStyle (*s, 60, 24);
        setDoubleClickValue (*s, 0.0);
    }
    seqSwingSlider.setTooltip ("Global Swing: the sequencer and all host-synced LFOs share this amount. 100% gives a 75/25 long-short "
                               "groove; free LFOs stay straight.");
    seqHumanizeSlider.setTooltip ("Repeatable timing variation, up to 15% of a step. Preserves host cycle boundaries and smooth transitions.");
    for (auto [s, id] : { std::pair<juce::Slider*, const char*> { &seqRateSlider, "seqrate" }, { &seqSmoothSlider, "seqsmooth" },
                          { &seqSwingSlider, "seqswing" }, { &seqHumanizeSlider, "seqhumanize" } })
        sequenceAttachments.push_back (std::make_unique<SliderAttachment> (state, id, *s));
    // Set after the attachments, which install the parameters' own texts, so these formatters win.
    // A rate of 0.5 reads 0.50 Hz.
    setPlainText (seqRateSlider, 2, " Hz");
    setPercentText (seqSmoothSlider, " %");
    setPercentText (seqSwingSlider, "%");
    setPercentText (seqHumanizeSlider, "%");
    sequencerToggle.setTooltip ("Enable the Vector sequence. The Motion / XYZ strip becomes sequence timing; turning it off restores "
                                "your previous motion controls.");
    // bindActions' click handler reads "sequence" after this attachment has written it.
    sequencerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "sequence", sequencerToggle);

    // Header and footer.
    brandButton.setTooltip ("Main menu: presets, the sound library, interface size, ECO mode and reset.");
    offsetButton.setTooltip ("Wet signal offset: 0-5000 ms or host-synced 1/64 to 2 bars. Dry audio is unchanged.");
    // No attachment exists yet, so this binds the wet-offset knob for the current sync mode. The
    // drop-target loop below registers it under that same id.
    refreshWetOffsetBinding();
    offsetButton.onClick = [this] { showWetOffsetMenu(); };
    sequenceDice.setTooltip ("Randomize all 16 Vector steps. Enable the sequencer beside this button to hear the result.");
    sequenceDice.onClick = [this] { processor.randomiseSequence(); };
    randomIRButton.setName ("Random IR");
    randomIRButton.setTooltip ("Randomize unlocked impulses and the categories selected in the adjacent options.");
    randomIRButton.onClick = [this] { processor.randomiseSoundsAndSettings (-1); };

    // Corner cards.
    for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
    {
        // Each card is created and added to the canvas. It is then given a factory that builds an
        // IRShapeEditor for the corner index it is asked for.
        cornerCards[(size_t) c] = std::make_unique<CornerCard> (processor, c);
        designCanvas.addAndMakeVisible (*cornerCards[(size_t) c]);
        cornerCards[(size_t) c]->makeShapeEditor = [this] (int corner) -> std::unique_ptr<juce::Component> {
            return std::make_unique<IRShapeEditor> (processor, corner);
        };
    }

    // LFO drop targets, in registration order.
    for (int i = 0; i < masterValues::count; ++i)
        registerModulationTarget (knobs[(size_t) i],
                                  i == wetOffsetKnob ? (wetOffsetSynced ? "wetoffsetdivision" : "wetoffset") : masterValues::parameterIds[i]);
    // The sliders are registered under the same ids their attachments use.
    for (size_t j = 0; j < 3; ++j)
        registerModulationTarget (xyzSliders[j], xyzIds[j]);
    registerModulationTarget (vectorMixer, "vectorlevel");
    registerModulationTarget (evolveMixer, "evolvemix");
    auto& freezePanel = vectorPad.getFreezePanel();
    // Both callbacks are set before updateTexts, which registers the freeze rungs through
    // onBindModulationTarget.
    freezePanel.onBindModulationTarget = [this] (juce::Component* c, const juce::String& id) { registerModulationTarget (*c, id); };
    freezePanel.onShowPresets = [this] (juce::Component& trigger) { showPresetsMenu (trigger); };
    freezePanel.invalidateBinding();
    freezePanel.updateTexts(); // registers the rungs
    // Controls with fixed ids. Any id the processor cannot modulate is dropped by the destination
    // check in registerModulationTarget.
    for (auto [control, id] : { std::pair<juce::Component*, const char*> { &motionModeBox, "mode" }, { &motionShapeBox, "shape" },
                                { &motionDivisionBox, "division" }, { &sequencerToggle, "sequence" }, { &seqClockBox, "seqclock" },
                                { &seqDivisionBox, "seqdivision" }, { &seqRateSlider, "seqrate" }, { &seqSmoothSlider, "seqsmooth" },
                                { &seqSwingSlider, "seqswing" }, { &seqHumanizeSlider, "seqhumanize" } })
        registerModulationTarget (*control, id);
    for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
    {
        auto& card = *cornerCards[(size_t) c];
        // Ids are 1-based: corner 0 registers stretch1, harmonics1 and so on.
        const juce::String n (c + 1);
        registerModulationTarget (card.getStretchSlider(), "stretch" + n);
        registerModulationTarget (card.getHarmonicsSlider(), "harmonics" + n);
        registerModulationTarget (card.getVolumeSlider(), "volume" + n);
        registerModulationTarget (card.getHighpassSlider(), "highpass" + n);
        registerModulationTarget (card.getLowpassSlider(), "lowpass" + n);
    }
    for (int l = 0; l < 4; ++l)
    {
        // Each LFO card is created and placed on the LFO page here, then its controls are
        // registered under the card's prefix, e.g. prefix + "rate".
        auto& card = *(lfoCards[(size_t) l] = std::make_unique<LFOCard> (processor, l));
        lfoPage.addAndMakeVisible (card);
        const auto& prefix = card.getPrefix();
        registerModulationTarget (card.getRateSlider(), prefix + "rate");
        registerModulationTarget (card.getDepthSlider(), prefix + "depth");
        registerModulationTarget (card.getShapeBox(), prefix + "shape");
        registerModulationTarget (card.getHostSyncToggle(), prefix + "sync");
        registerModulationTarget (card.getDivisionCombo(), prefix + "division");
    }
}

void KestrimonEditor::registerModulationTarget (juce::Component& control, const juce::String& parameterId)
{
    // A negative index means the processor has no modulation destination for this id. The control
    // is then left unregistered and keeps its title.
    if (processor.getDestinationIndex (parameterId.toRawUTF8()) < 0)
        return;
    // Keyed by control, so registering the same control again replaces its id in this map.
    modulationTargets[&control] = parameterId;
    modulationOverlay.registerTarget (control, parameterId);
    if (auto* p = processor.getParameterState().getParameter (parameterId))
        control.setTitle (p->getName (40));
}

void KestrimonEditor::refreshWetOffsetBinding()
{
    const auto synced = processor.getRawParameter ("wetoffsetsync") > 0.5f;
    // Returns early only when a binding exists and the sync mode is unchanged. With no attachment
    // it always rebinds.
    if (wetOffsetAttachment != nullptr && synced == wetOffsetSynced)
        return;
    wetOffsetSynced = synced;
    // The old attachment is destroyed before the new one is made, so the knob is never bound to
    // both parameters at once.
    wetOffsetAttachment.reset();

    auto& knob = knobs[(size_t) wetOffsetKnob];
    const juce::String id (synced ? "wetoffsetdivision" : "wetoffset");
    auto& state = processor.getParameterState();
    wetOffsetAttachment = std::make_unique<SliderAttachment> (state, id, knob);
    if (synced)
        knob.textFromValueFunction = [] (double v) { return masterValues::wetOffsetDivisionText (v); };
    else
        knob.textFromValueFunction = [] (double v) { return juce::String (v, 1) + " ms"; };
    knob.valueFromTextFunction = [] (const juce::String& t) { return masterValues::leadingNumber (t); };

    // Updates the drop target directly, without the destination check in registerModulationTarget.
    // This overwrites the knob's previous id in the map.
    modulationTargets[&knob] = id;
    modulationOverlay.registerTarget (knob, id);
    if (auto* p = state.getParameter (id))
        knob.setTitle (p->getName (40));

    setDoubleClickValue (knob, defaultPlainValue (state, id));
    // Typing is allowed only in free mode; a synced division is picked from the OFFSET menu.
    knob.setTextBoxIsEditable (! synced);
    knob.updateText();
    offsetButton.setButtonText (synced ? "OFFSET / SYNC" : "OFFSET");
    knob.setTooltip (knobTooltips[wetOffsetKnob]);
}

void KestrimonEditor::showWetOffsetMenu()
{
    // SafePointer lets the menu's callback tell whether the editor was deleted while the menu was
    // open.
    juce::Component::SafePointer<KestrimonEditor> editor (this);
    showWetOffsetSyncMenu (offsetButton, *this, processor.getRawParameter ("wetoffsetsync"), processor.getRawParameter ("wetoffsetdivision"),
                           [editor] (int result) {
                               // A result of 0 changes nothing.
                               if (editor == nullptr || result == 0)
                                   return;
                               auto& p = editor->processor;
                               // Each write gets its own begin and end gesture, so a host sees the
                               // sync switch and the division as separate edits.
                               const auto set = [&p] (const char* id, float value) { // one click, one gesture each
                                   auto* parameter = p.getParameterState().getParameter (id);
                                   parameter->beginChangeGesture();
                                   p.setParameterValue (id, value);
                                   parameter->endChangeGesture();
                               };
                               // Result 1 turns sync off, and any other non-zero result turns it
                               // on. From 10 up the result also picks a division index: 13 sets
                               // wetoffsetdivision to 3.
                               set ("wetoffsetsync", result == 1 ? 0.0f : 1.0f);
                               if (result >= 10)
                                   set ("wetoffsetdivision", (float) (result - 10));
                               // Rebinds the knob to whichever parameter now applies. If the sync
                               // mode did not change, this returns at once.
                               editor->refreshWetOffsetBinding();
                           });
}

void KestrimonEditor::refreshEvolveMixBinding()
{
    // Binds at most once, since later calls find the attachment and return.
    if (evolveMixAttachment != nullptr)
        return;
    auto& mixer = mixers[1];
    evolveMixAttachment = std::make_unique<SliderAttachment> (processor.getParameterState(), "evolvemix", mixer);
    setPercentText (mixer, "%");
    // Double-click returns the evolve mixer to 0.3.
    setDoubleClickValue (mixer, 0.3);
    mixer.setTooltip ("Freeze return level before the shared Soothes. Linked to Level in Freeze.");
}
