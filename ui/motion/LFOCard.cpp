/*
 * Builds one LFO's card: a wave editor, the shape, rate or sync division, depth and route
 * controls, a routes callout, and the host-sync and Snap toggles. The constructor clamps the index
 * to 0..3 and derives every parameter ID from the prefix "lfoN". Attachments tie the shape, sync,
 * rate and depth controls to the processor's parameter state, while Snap is processor state set
 * directly. refresh re-reads Snap, sync, the route count and a fingerprint of what the wave editor
 * draws, and changes a component only when its value differs. layoutFor is shared by resized and
 * paint, so captions and controls line up.
 */
#include "ui/motion/LFOCard.h"

#include "core/KestrimonProcessor.h"
#include "core/ParameterLayout.h"
#include "ui/design/Callouts.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Fingerprint.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"
#include "ui/design/SliderBinding.h"


LFOCard::Layout LFOCard::layoutFor (int w, int h) noexcept
{
    // For example, with w = 400 and h = 300, w2 = 182. The shape box sits at (14, 178), the rate
    // slider at x 204, and the wave editor is 108 high (never less than 60). The route selector
    // and the routes button together end at x 196, the shape column's right edge. The division
    // combo shares the rate slider's rectangle, since refresh shows only one of the two.
    const auto w2 = (w - 36) / 2;
    Layout l;
    l.hostSync = { w - 126, 8, 114, 32 };
    l.snap = { w - 214, 8, 80, 32 };
    l.waveEditor = { 14, 48, w - 28, juce::jmax (h - 192, 60) };
    l.shapeBox = { 14, h - 122, w2, 32 };
    l.rateSlider = { w2 + 22, h - 122, w2, 32 };
    l.divisionCombo = l.rateSlider;
    l.routeSelector = { 14, h - 50, w2 - 76, 32 };
    l.routesButton = { w2 - 54, h - 50, 68, 32 };
    l.depthSlider = { w2 + 22, h - 50, w2, 32 };
    l.title = { 14, 8, 140, 32 };
    l.shapeCaption = { 14, h - 142, w2, 18 };
    l.rateCaption = { w2 + 22, h - 142, w2, 18 };
    l.destinationCaption = { 14, h - 70, w2, 18 };
    l.amountCaption = { w2 + 22, h - 70, w2, 18 };
    return l;
}

juce::String LFOCard::dragDescription (int lfoIndex)
{
    // The drag description carries the 0-based index after a fixed prefix, for example
    // "kestrimon-lfo:2" for LFO 3.
    return "kestrimon-lfo:" + juce::String (lfoIndex);
}

LFOCard::LFOCard (KestrimonProcessor& p, int lfoIndex)
    : processor (p), index (juce::jlimit (0, 3, lfoIndex)), prefix ("lfo" + juce::String (index + 1)), syncId (prefix + "sync"),
      shapeId (prefix + "shape"), waveEditor (p, index)
{
    // Eight route target IDs: refresh counts the active ones, and the route selector binds to the
    // first.
    for (int r = 0; r < 8; ++r)
        targetIds[(size_t) r] = makeRouteTargetID (index, r);
    auto& state = processor.getParameterState();
    setName ("LFO " + juce::String (index + 1));
    setTooltip ("Drag the LFO header onto a parameter, or edit eight routes with independent signed amounts. Dragging adds a "
                "destination to the first free route. Click to add points and drag the diamond midpoint handles to curve each "
                "segment. Right-click deletes points.");

    for (auto* c : std::initializer_list<juce::Component*> { &waveEditor, &shapeBox, &routeSelector, &divisionCombo, &rateSlider,
                                                             &depthSlider, &hostSyncToggle, &snapToggle, &routesButton })
        addAndMakeVisible (c);

    snapToggle.setClickingTogglesState (true);
    // The Snap state is read from the processor rather than from a parameter attachment.
    snapToggle.setToggleState (processor.isLfoSnapOn (index), juce::dontSendNotification);
    waveEditor.snapEnabled = snapToggle.getToggleState();
    snapToggle.setTooltip ("Snap points to 1/16-cycle time and 1/8-level increments.");
    snapToggle.onClick = [this] {
        // The snap flag is state of the processor, not a parameter: the host only learns that
        // its project changed.
        processor.setLfoSnap (index, snapToggle.getToggleState());
        waveEditor.snapEnabled = snapToggle.getToggleState();
        waveEditor.repaint();
    };

    routesButton.setTooltip ("Edit all eight destinations and independent signed amounts. Dragging adds the next free route.");
    routesButton.onClick = [this] { openRoutes(); };

    // Item IDs start at 1, as the combo box attachment expects.
    shapeBox.addItemList ({ "Sine", "Triangle", "Sawtooth", "Square", "Custom" }, 1);
    shapeBox.setName (prefix + " shape");
    shapeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, shapeId, shapeBox);

    divisionCombo.setup (state, prefix + "division", prefix + "feel");
    // The selector edits only route 0's target; the other routes are reached through the routes
    // callout.
    routeSelector.setup (processor, targetIds[0]);

    for (auto* s : { &rateSlider, &depthSlider })
    {
        s->setSliderStyle (juce::Slider::LinearHorizontal);
        s->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 100, 14);
    }
    rateSlider.setName (prefix + " rate");
    depthSlider.setName (prefix + " depth");
    sliderAttachments.push_back (design::bindSlider (rateSlider, state, prefix + "rate", design::plainTexts (2, " Hz"), 0.25));
    sliderAttachments.push_back (design::bindSlider (depthSlider, state, prefix + "depth", design::percentTexts (" %"), 0.5));

    hostSyncToggle.setName (prefix + " sync");
    syncAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, syncId, hostSyncToggle);

    // Sets the rate or division visibility and the routes caption before the first paint.
    refresh();
}

LFOCard::~LFOCard() = default;

uint64_t LFOCard::waveFingerprint() const
{
    // What the wave editor draws that changes without an event of its own: the playhead, the
    // curve (edited elsewhere: undo, presets, the host), the shape choice and Snap.
    return design::Fingerprint()
        .add (processor.getLfoPhase (index))
        .add ((uint64_t) processor.getLfoShape (index).getVersion())
        .add ((double) processor.getRawParameter (shapeId.toRawUTF8()))
        .add (waveEditor.snapEnabled ? 1 : 0)
        .value();
}

void LFOCard::refresh()
{
    const auto snap = processor.isLfoSnapOn (index);
    snapToggle.setToggleState (snap, juce::dontSendNotification);
    waveEditor.snapEnabled = snap;

    // When the sync parameter is above 0.5, the rate slider is hidden and the division combo
    // shown. Visibility is set only when it differs.
    const auto synced = processor.getRawParameter (syncId.toRawUTF8()) > 0.5f;
    if (rateSlider.isVisible() == synced)
        rateSlider.setVisible (! synced);
    if (divisionCombo.isVisible() != synced)
        divisionCombo.setVisible (synced);

    // A route counts when its target's raw value is above 0.5; for example, three such routes give
    // the caption "3 / 8".
    int routed = 0;
    for (const auto& id : targetIds)
        if (processor.getRawParameter (id.toRawUTF8()) > 0.5f)
            ++routed;
    const auto caption = juce::String (routed) + " / 8";
    if (routesButton.getButtonText() != caption)
        routesButton.setButtonText (caption);

    // The wave editor is repainted only when the fingerprint changes, which covers changes that
    // arrive without an event of their own.
    if (const auto wave = waveFingerprint(); wave != shownWave)
    {
        shownWave = wave;
        waveEditor.repaint();
    }
}

void LFOCard::openRoutes()
{
    // The callout is hosted on the editor when there is one, else on the top-level component. The
    // card's area is converted to the host's coordinates so the callout points at the card.
    juce::Component* host = findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (host == nullptr)
        host = getTopLevelComponent();
    design::launchCallout (std::make_unique<LFORoutes> (processor, index), host->getLocalArea (this, getLocalBounds()), host,
                           &getLookAndFeel(), design::CalloutPlacement::pointing);
}

void LFOCard::mouseDrag (const juce::MouseEvent& e)
{
    // Only a drag that starts above dragHeaderHeight counts as a drag of the header.
    if (e.getMouseDownY() >= dragHeaderHeight)
        return; // the wave editor, combo boxes and sliders below never start an LFO drag
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    // No second drag starts while one is active, and the drag uses no image.
    if (container != nullptr && ! container->isDragAndDropActive())
        container->startDragging (dragDescription (index), this, juce::ScaledImage(), false);
}

void LFOCard::resized()
{
    const auto l = layoutFor (getWidth(), getHeight());
    hostSyncToggle.setBounds (l.hostSync);
    snapToggle.setBounds (l.snap);
    waveEditor.setBounds (l.waveEditor);
    shapeBox.setBounds (l.shapeBox);
    rateSlider.setBounds (l.rateSlider);
    divisionCombo.setBounds (l.divisionCombo);
    routeSelector.setBounds (l.routeSelector);
    routesButton.setBounds (l.routesButton);
    depthSlider.setBounds (l.depthSlider);
}

void LFOCard::paint (juce::Graphics& g)
{
    const auto& pal = design::currentPalette();
    // The same layout as resized, so each caption sits just above its control.
    const auto l = layoutFor (getWidth(), getHeight());
    g.setColour (pal[1]);
    g.fillPath (design::continuousRoundedRect (getLocalBounds().toFloat(), 5.0f));

    g.setColour (pal[3]);
    g.setFont (design::getFont (12.0f, true));
    g.drawText ("LFO " + juce::String (index + 1), l.title, juce::Justification::centredLeft, true);

    g.setColour (pal[4]);
    g.setFont (design::getFont (11.0f, false));
    g.drawText ("SHAPE", l.shapeCaption, juce::Justification::centredLeft, true);
    g.drawText ("RATE / CYCLE", l.rateCaption, juce::Justification::centredLeft, true);
    g.drawText ("DESTINATION / ROUTES", l.destinationCaption, juce::Justification::centredLeft, true);
    g.drawText ("AMOUNT", l.amountCaption, juce::Justification::centredLeft, true);
}
