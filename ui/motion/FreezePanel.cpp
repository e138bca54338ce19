/*
 * Drives the freeze panel. The constructor attaches the toolbar, COLLAPSE and fish-count controls
 * to parameters. updateTexts reads parameters and engine atomics into the toolbar and calls rebind
 * when the selected fish or the engine differs from the bound one. advanceFrame runs on each
 * frame's elapsed time: it advances the clocks and refreshes texts on a fixed step. It also sets
 * the Capture pulse from the host position or tempo, moves camera and lens with the pointer, and
 * re-lays the rungs along the strand. Last, it eases their lights and the helix twist. Menu and
 * file-chooser results arrive asynchronously through SafePointers.
 */
#include "ui/motion/FreezePanel.h"

#include "core/KestrimonProcessor.h"
#include "evolve/EvolveEngine.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"
#include "ui/motion/SpringStep.h"
#include "ui/panels/PresetBankList.h"

#include <cmath>

namespace
{
/** Where Freeze captures are proposed: the user's sounds folder (the one the sound library
    saves presets in). */
/** Visible with every ancestor: what showing means for a repaint, without the window system's
    round trip that isShowing() makes on X11. */
bool visibleInTree (const juce::Component& c)
{
    // Walks up from the component itself; any hidden ancestor makes the answer false.
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isVisible())
            return false;
    return true;
}
} // namespace

FreezePanel::FreezePanel (KestrimonProcessor& p) : processor (p)
{
    using namespace freeze;
    setTooltip (tips::panel);

    lockButton.setTooltip (tips::lock);
    lockButton.setClickingTogglesState (true);
    soloButton.setClickingTogglesState (true);
    soloButton.setTooltip (tips::solo);
    stopDroneButton.setName ("Stop Evolve drone");
    stopDroneButton.setTooltip (tips::stopDrone);
    mutateButton.setTooltip (tips::mutate);
    statusDot.setName ("Spectral live indicator"); // clicks pass through it to the box
    engineBox.addItem ("Grain", 1);
    engineBox.addItem ("Spectral", 2);
    engineBox.setTooltip (tips::engine);
    // A child of the engine box, so it moves with it; updateTexts shows it only for the Spectral
    // engine.
    engineBox.addChildComponent (statusDot);
    stepShuffleButton.setClickingTogglesState (true);
    stepShuffleButton.setTooltip (tips::stepShuffle);
    presetsButton.setName ("Evolve presets");
    presetsButton.setTooltip (tips::presets);

    collapseRung.setName ("COLLAPSE");
    collapseRung.shortLabel = "COLLAPSE";
    collapseRung.valueText = [] (double v) { return collapseValueText (v); };
    collapseRung.knotY = knotY;
    // Every rung, COLLAPSE included, takes the panel's knotY, so their texts line up.
    for (auto& rung : rungs)
        rung.knotY = knotY;

    fishCountSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    fishCountSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 51, 20);
    fishCountSlider.setTextValueSuffix (" fish");
    fishCountSlider.setName ("Fish Amount");
    fishCountSlider.setColour (juce::Slider::trackColourId, design::accentColour);
    fishCountSlider.setTooltip (tips::fishCount);

    for (auto* c : std::initializer_list<juce::Component*> { &engineBox, &captureButton, &stopDroneButton, &soloButton, &stepShuffleButton,
                                                             &mutateButton, &lockButton, &presetsButton })
        c->getProperties().set ("dnaToolbar", true);
    fishCountSlider.getProperties().set ("dnaFishCount", true);
    engineBox.getProperties().set ("spectralStatusDot", true);
    // These are cached as images, which is why updateTexts sets their texts and names only when
    // they change.
    for (auto* c : std::initializer_list<juce::Component*> { &captureButton, &stopDroneButton, &soloButton, &stepShuffleButton,
                                                             &mutateButton, &lockButton, &fishCountSlider })
        c->setBufferedToImage (true);

    for (auto* c : std::initializer_list<juce::Component*> { &soloButton, &captureButton, &stopDroneButton, &mutateButton, &engineBox,
                                                             &stepShuffleButton, &presetsButton, &collapseRung, &fishCountSlider })
        addAndMakeVisible (c);
    // Added hidden: updateTexts shows the lock only while one fish is bound.
    addChildComponent (lockButton);
    for (auto& rung : rungs)
        addAndMakeVisible (rung);

    auto& state = processor.getParameterState();
    // Attached first, so the rung takes the parameter's range and current value.
    collapseAttachment = std::make_unique<SliderAttachment> (state, "evolvecollapse", collapseRung);
    // The attachment's text conversions are removed; DnaRung draws its value through valueText
    // instead.
    collapseRung.textFromValueFunction = nullptr;
    collapseRung.valueFromTextFunction = nullptr;
    collapseRung.setDoubleClickReturnValue (true, 0.0);
    fishCountAttachment = std::make_unique<SliderAttachment> (state, "evolvefish", fishCountSlider);
    soloAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "evolvelisten", soloButton);
    stepShuffleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "evolvestepshuffle", stepShuffleButton);
    engineAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, "evolveengine", engineBox);

    auto& engine = processor.getEvolveEngine();
    captureButton.onClick = [this] { onCapture(); };
    // Stops the drone, turns off both listening and the layer, then refreshes the toolbar at once
    // instead of waiting for the next text step.
    stopDroneButton.onClick = [this, &engine] {
        engine.requestStop();
        setPlain ("evolvelisten", 0.0f);
        setPlain ("evolve", 0.0f);
        updateTexts();
    };
    soloButton.onClick = [this] {
        // The attachment has written "evolvelisten" already: listening needs the layer on.
        if (soloButton.getToggleState() && raw ("evolve") < 0.5f)
            setPlain ("evolve", 1.0f);
    };
    mutateButton.onClick = [this, &engine] {
        engine.requestMutate();
        notifyHost();
    };
    // The lock applies to the engine's selected fish. With all fish (−1) or an index out of range,
    // the engine's locks are left alone.
    lockButton.onClick = [this, &engine] {
        const auto fish = engine.selectedFish.load();
        if (fish < 0 || fish >= EvolveEngine::numFish)
            return;
        engine.locks[(size_t) fish].exchange (lockButton.getToggleState() ? 1 : 0);
        notifyHost();
    };
    engineBox.onChange = [this] {
        // After the attachment: the Spectral engine follows live audio, so it needs the layer on.
        if (engineBox.getSelectedId() == 2 && raw ("evolve") < 0.5f)
            setPlain ("evolve", 1.0f);
        updateTexts();
    };
    presetsButton.onClick = [this] {
        if (onShowPresets)
            onShowPresets (presetsButton);
    };

    // Sets the toolbar and binds the rungs from the current state before the first frame.
    updateTexts();
}

FreezePanel::~FreezePanel() = default;

//==============================================================================
float FreezePanel::raw (const char* id) const noexcept
{
    // Plain parameter value. The tests against 0.5 throughout this file read the switch parameters
    // as off or on.
    return processor.getRawParameter (id);
}

void FreezePanel::setPlain (const char* id, float plainValue)
{
    processor.setParameterValue (id, plainValue);
}

void FreezePanel::notifyHost()
{
    // Tells the host that state outside the parameters has changed, such as a mutation or a lock.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

void FreezePanel::onCapture()
{
    // Capturing always turns the layer on first.
    if (raw ("evolve") < 0.5f)
        setPlain ("evolve", 1.0f);
    // With the Spectral engine, Capture toggles the spectral hold parameter; with Grain it asks
    // the engine for a capture.
    if (raw ("evolveengine") > 0.5f)
        setPlain ("evolvespectralhold", raw ("evolvespectralhold") > 0.5f ? 0.0f : 1.0f);
    else
        processor.getEvolveEngine().requestCapture();
    updateTexts();
}

//==============================================================================
void FreezePanel::updateTexts()
{
    // Collects the parameter switches and engine counters into one reading, from which
    // captureViewFor derives the toolbar's states.
    freeze::EngineReading reading;
    reading.spectral = raw ("evolveengine") > 0.5f;
    reading.hold = raw ("evolvespectralhold") > 0.5f;
    reading.on = raw ("evolve") > 0.5f;
    reading.sequence = raw ("sequence") > 0.5f;

    if (reading.spectral != lastEngineSpectral)
    {
        // −2 matches no fish, so the rebind check below runs even if the selection is unchanged.
        boundFish = -2; // the Decay tooltip follows the engine
        lastEngineSpectral = reading.spectral;
    }

    statusDot.setVisible (reading.spectral);
    // The dot is live only while Spectral follows live audio: the layer is on and the hold is off.
    const auto live = reading.spectral && reading.on && ! reading.hold;
    if (live != statusDot.live)
    {
        statusDot.live = live;
        statusDot.repaint();
    }
    collapseRung.setTooltip (reading.spectral ? freeze::tips::collapseSpectral : freeze::tips::collapseGrain);

    // A selection beyond the fish count goes back to all fish before any gene rung is bound.
    auto& engine = processor.getEvolveEngine();
    auto fish = engine.selectedFish.load();
    // Example: with the fish count at 4 and fish 5 selected, the engine's shared selection is
    // reset to −1, meaning all fish.
    if (fish >= (int) raw ("evolvefish") || fish >= EvolveEngine::numFish)
    {
        engine.selectedFish.exchange (-1);
        fish = -1;
    }
    // Values below −1 are treated as all fish.
    fish = juce::jmax (-1, fish);
    if (fish != boundFish)
        rebind (fish);

    // The totals kept in rowStatTotals also drive the Capture pulse in advanceFrame.
    const auto stats = engine.collectRowStats();
    reading.totals = { stats.completed, stats.waiting, stats.capturing, stats.progress };
    reading.layerActive = engine.evolveActive.load (std::memory_order_relaxed);
    reading.holdHolding = engine.holdEngaged.load (std::memory_order_relaxed);
    reading.holdArmed = engine.holdPending.load (std::memory_order_relaxed);
    const auto view = freeze::captureViewFor (reading);
    rowStatTotals = view.totals;

    captureButton.setEnabled (true);
    stopDroneButton.setEnabled (view.stopEnabled);
    soloButton.setEnabled (view.soloEnabled);
    stepShuffleButton.setEnabled (view.stepShuffleEnabled);

    // Setters that repaint only on a change: the buttons are buffered to images.
    captureStatus = view.status;
    if (captureButton.getButtonText() != view.caption)
        captureButton.setButtonText (view.caption);
    if (captureButton.getName() != view.buttonName)
        captureButton.setName (view.buttonName);
    // Set without notification, so the button's own handlers do not run.
    captureButton.setToggleState (view.toggled, juce::dontSendNotification);
    if (captureButton.getTooltip() != view.tooltip)
        captureButton.setTooltip (view.tooltip);

    // boundFish equals fish here, because rebind ran on any difference.
    lockButton.setVisible (boundFish >= 0);
    if (boundFish >= 0)
    {
        lockButton.setToggleState (engine.locks[(size_t) boundFish].load (std::memory_order_relaxed) != 0, juce::dontSendNotification);
        // The gene rungs follow mutation and randomisation live, except the one held.
        for (int gene = 0; gene < EvolveEngine::numGenes; ++gene)
        {
            auto& rung = rungs[(size_t) gene];
            // A rung under the mouse keeps the user's value. The others take the engine's gene on
            // every text step without notifying listeners.
            if (! rung.isMouseButtonDown())
                rung.setValue (engine.getGene (boundFish, gene), juce::dontSendNotification);
        }
    }
}

void FreezePanel::rebind (int fish)
{
    // Every attachment and change callback is dropped first, so no old binding writes a parameter
    // while the rungs are reconfigured.
    boundFish = fish;
    for (auto& attachment : rungAttachments)
        attachment.reset();
    for (auto& rung : rungs)
        rung.onValueChange = nullptr;

    auto& state = processor.getParameterState();
    const auto oneFish = fish >= 0;
    for (int i = 1; i <= freeze::numRungs; ++i)
    {
        // The binding depends on the rung's index, the fish (−1 for all) and the engine; that is
        // why an engine change forces a rebind.
        const auto binding = freeze::rungBinding (i, fish, lastEngineSpectral);
        auto& rung = rungs[(size_t) (i - 1)];
        rungLabels[(size_t) (i - 1)] = binding.label;
        rung.setName (binding.label);
        rung.shortLabel = binding.shortLabel;
        rung.valueText = [index = i - 1, oneFish] (double v) { return freeze::rungValueText (index, oneFish, v); };
        auto* parameter = state.getParameter (binding.parameterId);
        // Label, caption and value text are already set, so a rung whose parameter is missing
        // shows them but keeps no attachment.
        if (parameter == nullptr)
            continue;
        rungAttachments[(size_t) (i - 1)] = std::make_unique<SliderAttachment> (state, binding.parameterId, rung);
        // The attachment's text conversions are removed, as for COLLAPSE.
        rung.textFromValueFunction = nullptr;
        rung.valueFromTextFunction = nullptr;
        if (onBindModulationTarget)
            onBindModulationTarget (&rung, binding.parameterId);
        rung.setTooltip (binding.tooltip);
        // A double click returns a gene rung to 0 and any other rung to its parameter's default,
        // converted from normalised to plain.
        rung.setDoubleClickReturnValue (true, binding.gene ? 0.0 : (double) parameter->convertFrom0to1 (parameter->getDefaultValue()));
        rung.setNumDecimalPlacesToDisplay (2);
    }
    // COLLAPSE is offered to the modulation hook again on every rebind.
    if (onBindModulationTarget)
        onBindModulationTarget (&collapseRung, "evolvecollapse");
    // Skipped while the panel has no width yet.
    if (getWidth() > 0)
        resized(); // the fish count narrows for the lock
}

//==============================================================================
void FreezePanel::resized()
{
    // The layout depends on whether one fish is bound, because the lock then takes room from the
    // fish count.
    const auto layout = freeze::layoutFor (getWidth(), getHeight(), boundFish >= 0);
    engineBox.setBounds (layout.engineBox);
    statusDot.setBounds (layout.statusDot);
    captureButton.setBounds (layout.capture);
    stopDroneButton.setBounds (layout.stopDrone);
    soloButton.setBounds (layout.solo);
    stepShuffleButton.setBounds (layout.stepShuffle);
    fishCountSlider.setBounds (layout.fishCount);
    lockButton.setBounds (layout.lock);
    mutateButton.setBounds (layout.mutate);
    presetsButton.setBounds (layout.presets);

    // The camera is reset only when the strand width changes, so a change of height alone keeps
    // its motion.
    if (layout.strandWidth != camera.width)
        camera.reset (layout.strandWidth);
    layoutRungs();
}

freeze::StrandValues FreezePanel::collectRungValues() const
{
    // Slot 0 is COLLAPSE and slots 1 onwards are the rungs in order. Non-finite values become 0
    // and the rest are clamped to 0..1 before they shape the strand.
    freeze::StrandValues values {};
    values[0] = (float) collapseRung.normalisedValue();
    for (size_t i = 0; i < rungs.size(); ++i)
        values[i + 1] = (float) rungs[i].normalisedValue();
    for (auto& v : values)
        v = std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f;
    return values;
}

void FreezePanel::layoutRungs()
{
    // The strand's width is the panel less the strand inset on both sides; nothing is laid out
    // until it is positive.
    const auto W = (float) (getWidth() - 2 * freeze::strandInset);
    if (W <= 0.0f)
        return;
    // The strand's points follow the rung values, the twist and half the clock.
    freeze::buildStrandPoints (W, (float) freeze::strandHeight, collectRungValues(), twist, (float) (clock * 0.5), strandPoints);
    const auto placements = freeze::placeRungs (freeze::StrandView::of (camera, lensCentre, W), strandPoints);
    for (int r = 0; r < freeze::strandValueCount; ++r)
    {
        // Placement 0 goes to COLLAPSE and placement r to rung r − 1, matching collectRungValues.
        auto& rung = r == 0 ? collapseRung : rungs[(size_t) (r - 1)];
        const auto& placement = placements[(size_t) r];
        rung.setBounds (placement.bounds);
        // The fractional part of the position goes into a translation, since bounds are whole
        // units.
        rung.setTransform (juce::AffineTransform::translation (placement.subPixel, 0.0f));
        // Without a span, strandSpan keeps its last value; DnaRung reads it at the next press.
        if (placement.hasSpan)
            rung.strandSpan = placement.span;
    }
}

void FreezePanel::resetStrandLens()
{
    // Resets the camera, the lens start, the hover and every light, so the next hover starts from
    // the dark.
    camera.reset ((float) (getWidth() - 2 * freeze::strandInset));
    lensStarted = false;
    hoverAmount = 0.0f;
    collapseRung.lensLight = 0.0f;
    for (auto& rung : rungs)
        rung.lensLight = 0.0f;
    layoutRungs();
}

//==============================================================================
juce::Point<float> FreezePanel::pointerPosition() const
{
    // An override replaces the mouse position, in panel coordinates.
    if (pointerOverride.has_value())
        return *pointerOverride;
    return getMouseXYRelative().toFloat();
}

bool FreezePanel::pointerOverPanel() const
{
    if (pointerOverride.has_value())
        return getLocalBounds().toFloat().contains (*pointerOverride);
    return isMouseOver (true);
}

void FreezePanel::advanceFrame (double frameSeconds)
{
    // dt is clamped to 1..50 ms, and a non-finite input counts as 1 ms, so a stall cannot make the
    // eases and springs jump.
    const auto dt = (float) juce::jlimit (0.001, 0.05, std::isfinite (frameSeconds) ? frameSeconds : 0.001);
    age += dt;
    clock += dt;
    statusDot.phase += dt;
    if (statusDot.live)
        statusDot.repaint();

    // Texts refresh only when advanceFixedStep reports a step of textClock, not on every frame.
    // The repaint is skipped while any ancestor is hidden.
    if (design::advanceFixedStep (clock, textClock, 144.0))
    {
        updateTexts();
        if (visibleInTree (*this))
            repaint();
    }

    // The Capture pulse follows the host's quarter notes while it plays, else the tempo.
    const auto tempoRead = processor.getHostTempo();
    const auto tempo = std::isfinite (tempoRead) && tempoRead > 0.0 ? tempoRead : 120.0;
    const auto position = processor.getHostQuarterNotes();
    // While the host plays and its position has moved, the phase takes the host's quarter notes.
    // Otherwise it advances by tempo: at 120 BPM, 2 beats per second.
    if (processor.isHostPlayingWithPosition() && std::isfinite (position) && position != lastHostPosition)
        beatPhase = position;
    else
        beatPhase += dt * tempo / 60.0;
    lastHostPosition = position;
    // Raised cosine: 1 on each whole beat, 0 half-way between.
    const auto beat = (float) (0.5 * std::cos (juce::MathConstants<double>::twoPi * beatPhase) + 0.5);
    auto pulse = 0.0f;
    // With the layer on, capturing rows pulse between 0.4 and 1.0 and armed rows between 0.15 and
    // 0.35; otherwise the pulse is 0.
    if (raw ("evolve") > 0.5f)
        pulse = rowStatTotals.capturing >= 1 ? 0.6f * beat + 0.4f : rowStatTotals.armed >= 1 ? 0.2f * beat + 0.15f : 0.0f;
    // Repaints only when the pulse moves by more than 0.0001.
    if (std::abs (pulse - captureButton.pulse) > 0.0001f)
    {
        captureButton.pulse = pulse;
        captureButton.repaint();
        repaint (captureButton.getBounds().expanded (4)); // the halo the panel draws around it
    }

    const auto p = pointerPosition();
    // Hover needs the panel to have run for more than 0.48 s, with the pointer below y 64 and at
    // least 8 units inside each side.
    const auto hover = age > 0.48f && pointerOverPanel() && p.y > 64.0f && p.x >= 8.0f && p.x < (float) getWidth() - 8.0f;
    // A drag on any rung, COLLAPSE included, is passed to the camera.
    auto dragging = collapseRung.dragging;
    for (auto& rung : rungs)
        dragging = dragging || rung.dragging;
    camera.update (dt, (float) (getWidth() - 2 * freeze::strandInset), { p.x - (float) freeze::strandInset, p.y }, hover, dragging);
    layoutRungs();

    // Exponential ease with a 0.13 s time constant; in a 16 ms frame hoverAmount moves about 12%
    // of the way.
    hoverAmount += ((hover ? 1.0f : 0.0f) - hoverAmount) * (1.0f - std::exp (-dt / 0.13f));
    if (hover)
    {
        if (! lensStarted)
        {
            // The lens jumps to the pointer on the first hover, then follows it with a 0.06 s time
            // constant. It stays put whenever hover is off.
            lensCentre = p;
            lensStarted = true;
        }
        lensCentre += (p - lensCentre) * (1.0f - std::exp (-dt / 0.06f));
    }

    stepRungLights (dt);
    stepTwist (dt);
}

void FreezePanel::stepRungLights (float dt)
{
    // COLLAPSE's value scales every light target by (1 − value).
    const auto c = (float) collapseRung.getValue();
    const auto ease = 1.0f - std::exp (-dt / 0.13f);
    const auto light = [&] (DnaRung& rung) {
        rung.lightPoint = rung.getLocalPoint (this, lensCentre);
        rung.lightAge += dt;
        rung.collapseAmount = c;
        // The weight is a Gaussian of the lens's distance from the rung's centre (110 units wide)
        // and from height 148 (100 units), times hoverAmount.
        const auto dx = (lensCentre.x - rung.getBoundsInParent().toFloat().getCentreX()) / 110.0f;
        const auto dy = (lensCentre.y - 148.0f) / 100.0f;
        auto w = std::exp (-dx * dx - dy * dy) * hoverAmount;
        // A Tab-focused rung without the mouse over it lights a point on its own caption instead
        // of following the lens.
        if (rung.keyboardFocused && ! rung.isMouseOver())
            rung.lightPoint = { (float) rung.getWidth() * 0.5f, (float) rung.knotY + 48.0f };
        // Keyboard focus or a drag forces full weight, still scaled by (1 − COLLAPSE).
        if (rung.keyboardFocused || rung.dragging)
            w = 1.0f;
        rung.lensLight += ((1.0f - c) * w - rung.lensLight) * ease;
    };
    light (collapseRung);
    for (auto& rung : rungs)
        light (rung);
}

void FreezePanel::stepTwist (float dt)
{
    // The helix turns with the rung being dragged and springs back after the release.
    auto target = 0.0f;
    // The last dragging gene rung wins, and COLLAPSE wins over any of them; the twist target is
    // 85% of the winner's drag offset.
    for (auto& rung : rungs)
        if (rung.dragging)
            target = 0.85f * rung.dragOffset();
    if (collapseRung.dragging)
        target = 0.85f * collapseRung.dragOffset();
    // springStep moves twist and twistVelocity toward the target, with dt clamped to 1..50 ms as
    // in advanceFrame.
    springStep (twist, twistVelocity, target, juce::jlimit (0.001f, 0.05f, dt), 0.16f);
}

//==============================================================================
juce::PopupMenu FreezePanel::buildMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    // Save and load are disabled while the processor runs a file job.
    const auto busy = processor.isFileJobBusy();
    menu.addItem (freeze::evolveEnabledItem, "Evolve enabled", true, raw ("evolve") > 0.5f);
    menu.addItem (freeze::randomDnaItem, "Random DNA");
    menu.addItem (freeze::editAllFishItem, "Edit all fish");
    menu.addSeparator();
    menu.addItem (freeze::saveCaptureItem, "Save Freeze capture...", ! busy);
    menu.addItem (freeze::loadCaptureItem, "Load Freeze capture...", ! busy);
    return menu;
}

void FreezePanel::mouseDown (const juce::MouseEvent& e)
{
    // Only right presses open the menu.
    if (! e.mods.isRightButtonDown())
        return;
    // The menu is parented to the editor when one is found; a null parent makes it a desktop menu.
    juce::Component* editor = findParentComponentOfClass<juce::AudioProcessorEditor>();
    const auto options = juce::PopupMenu::Options().withTargetComponent (this).withParentComponent (editor).withStandardItemHeight (34);
    // The panel may be deleted before the menu returns; the SafePointer then drops the result.
    buildMenu().showMenuAsync (options, [safe = juce::Component::SafePointer<FreezePanel> (this)] (int result) {
        if (safe != nullptr)
            safe->handleMenuResult (result);
    });
}

void FreezePanel::handleMenuResult (int result)
{
    auto& engine = processor.getEvolveEngine();
    switch (result)
    {
        case freeze::evolveEnabledItem: setPlain ("evolve", raw ("evolve") > 0.5f ? 0.0f : 1.0f); break;
        case freeze::randomDnaItem: engine.requestRandomise(); break;
        case freeze::editAllFishItem: engine.selectedFish.exchange (-1); break;
        // File items return before notifyHost and updateTexts; the chooser callbacks do their own
        // work.
        case freeze::saveCaptureItem: chooseCaptureFile (true); return;
        case freeze::loadCaptureItem: chooseCaptureFile (false); return;
        default: return; // dismissed
    }
    // Each of the three state changes above tells the host and refreshes the toolbar at once.
    notifyHost();
    updateTexts();
}

void FreezePanel::chooseCaptureFile (bool save)
{
    // Refused while a file job runs, matching the disabled menu items.
    if (processor.isFileJobBusy())
        return;
    // Captures sit beside the presets, in the sound library's own bank.
    const auto folder = getDefaultSoundsFolder();
    if (save)
        folder.createDirectory();
    const auto browserFlags = juce::FileBrowserComponent::canSelectFiles
                       | (save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                               : juce::FileBrowserComponent::openMode);
    activeChooser.reset(); // one chooser at a time
    // A save proposes "Freeze capture.ktevolve" in the folder, while a load starts in the folder
    // itself.
    activeChooser = LibraryFileChooser::launch (
        { save ? "Save Freeze capture" : "Load Freeze capture", save ? folder.getChildFile ("Freeze capture.ktevolve") : folder,
          "*.ktevolve", browserFlags },
        [safe = juce::Component::SafePointer<FreezePanel> (this), save] (const juce::Array<juce::File>& chosen) {
            if (safe == nullptr || chosen.isEmpty())
                return;
            if (! save)
            {
                // A load hands the first chosen file to the processor; the second argument is true
                // only for a save.
                safe->processor.requestFileJob (chosen.getFirst(), false, false, false);
                return;
            }
            // The typed name gets its extension after the chooser's overwrite warning: the
            // completed file is asked about again. A save writes the captured school as it
            // stands once the audio side has filled it; the processor refuses it (with its
            // sentence) while the capture is incomplete.
            LibraryFileChooser::confirmSave (safe->activeChooser, *safe, chosen, freeze::captureFileFor,
                                             [safe] (const juce::Array<juce::File>& confirmed) {
                                                 // The inner callback checks the SafePointer again,
                                                 // because the panel may be closed while the
                                                 // confirmation is open.
                                                 if (safe != nullptr && ! confirmed.isEmpty())
                                                     safe->processor.requestFileJob (confirmed.getFirst(), true, false, false);
                                             });
        });
}

void FreezePanel::setEcoMode (bool on)
{
    // Turning eco mode on clears sceneReady; turning it off leaves sceneReady as it was.
    ecoMode = on;
    if (on)
        sceneReady.store (false);
    repaint();
}
