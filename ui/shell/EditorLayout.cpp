/*
 * Places the editor's controls on a fixed 1400×1000 design canvas that is scaled to fit the
 * window, and chooses the page and motion-strip controls to show from the processor's stored tab
 * flags and raw parameters. setInterfaceScale only sets the window size, which leads back to
 * resized. resized lays out every layer in design units, writes the window size back to the
 * processor, and ends with layOutMotionStrip. That method takes its visibility choices from
 * editor::motionStripViews.
 */
#include "ui/shell/KestrimonEditor.h"

#include "core/KestrimonProcessor.h"
#include "ui/shell/EditorLayoutRules.h"
#include "ui/motion/EvolvePanel.h"

void KestrimonEditor::setInterfaceScale (float s)
{
    // The stored zoom is cleared on every call. A non-positive s only lays the editor out again at
    // its current size.
    processor.editorZoom.store (0.0f);
    if (s <= 0.0f)
    {
        resized();
        return;
    }
    juce::Rectangle<int> area;
    // The display under the editor limits the size. When no display is found, the area stays empty
    // and only the 0.8 floor applies.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
        area = display->userArea;
    const auto size = editor::interfaceScaleWindowSize (s, area);
    setSize (size.x, size.y);
}

void KestrimonEditor::resized()
{
    const auto local = getLocalBounds();
    if (local.isEmpty())
        return; // the constructor's page set-up comes before the window's size
    // This comparison must come before the setBounds below, which would otherwise make the two
    // sizes equal.
    if (frontLayer.getBounds() != local)
        transitions.finishRegions(); // a running page, strip or palette cross-fade ends with the size change

    frontLayer.setBounds (local);
    viewport.setBounds (local);

    // Example: a 1120×800 window gives min(0.8, 0.8) = 0.8. A 1400×800 window also gives 0.8,
    // because the height limits it, so the canvas ends up narrower than the window.
    layoutScale = editor::layoutScaleFor (getWidth(), getHeight());
    const auto scale = juce::AffineTransform::scale (layoutScale);
    const juce::Rectangle<int> canvas { 0, 0, editor::designWidth, editor::designHeight };
    // Each layer keeps design-size bounds and is scaled by its transform, so every control
    // position below is in design units.
    for (auto* layer : { &designCanvas, &evolveLayer, &panelTransitionLayer, &popoverLayer })
    {
        layer->setBounds (canvas);
        layer->setTransform (scale);
    }
    evolveViewClip.setBounds (248, 122, 904, 552);
    modulationOverlay.setBounds (designCanvas.getLocalBounds());
    scaledContent.setSize (juce::roundToInt ((float) editor::designWidth * layoutScale),
                           juce::roundToInt ((float) editor::designHeight * layoutScale));
    viewport.setScrollBarsShown (false, false);
    viewport.setViewPosition (0, 0);

    processor.editorWidth.store (getWidth());
    processor.editorHeight.store (getHeight());
    // Keeps the stored corner within 0..7, one index for each of the eight corner cards.
    processor.editorCorner.store (juce::jlimit (0, 7, processor.editorCorner.load()));

    // Fixed controls.
    brandButton.setBounds (28, 14, 210, 48);
    vectorButton.setBounds (558, 84, 88, 38);
    evolveButton.setBounds (656, 84, 88, 38);
    lfoButton.setBounds (754, 84, 88, 38);
    recordingIndicator.setBounds (268, 86, 180, 34);
    backArrow.setBounds (268, 686, 30, 28);
    motionToggle.setBounds (302, 682, 78, 36);
    motionToggle.setButtonText ("Motion");
    for (int j = 0; j < 3; ++j)
        xyzSliders[(size_t) j].setBounds (400 + 248 * j, 682, 224, 36);
    motionModeBox.setBounds (384, 682, 177, 36);
    motionShapeBox.setBounds (573, 682, 177, 36);
    motionDivisionBox.setBounds (762, 682, 177, 36);
    // The rate knob shares the division box's bounds. layOutMotionStrip shows at most one of the
    // two, and the same holds for seqRateSlider and seqDivisionBox.
    knobs[9].setBounds (motionDivisionBox.getBounds());
    knobs[10].setBounds (951, 682, 177, 36);
    seqClockBox.setBounds (384, 682, 139, 36);
    seqDivisionBox.setBounds (535, 682, 139, 36);
    seqRateSlider.setBounds (seqDivisionBox.getBounds());
    seqSmoothSlider.setBounds (686, 682, 139, 36);
    seqSwingSlider.setBounds (837, 682, 139, 36);
    seqHumanizeSlider.setBounds (988, 682, 139, 36);
    for (auto* s : { &seqRateSlider, &seqSmoothSlider, &seqSwingSlider, &seqHumanizeSlider })
        s->getProperties().set ("compactLane", true);
    sequenceDice.setBounds (40, 864, 32, 32);
    randomIRButton.setBounds (80, 864, 32, 32);
    optionsButton.setBounds (120, 862, 32, 36);
    optionsButton.setTransform ({});
    folderButton.setBounds (160, 862, 32, 36);
    folderButton.setTransform ({});
    sequencerToggle.setBounds (204, 862, 112, 36);

    // Mixer row, centred over the right column of corner cards.
    const auto cardCentre = 1158 + 214 / 2;
    // cardCentre is 1158 + 107 = 1265, so the row spans x 1169..1361 and the three sliders are
    // centred at x 1201, 1265 and 1329.
    mixerArea = { cardCentre - 96, 8, 192, 62 };
    const std::array<juce::Slider*, 3> mixerSliders { &mixers[0], &mixers[1], &outputSlider };
    for (size_t i = 0; i < mixerSliders.size(); ++i)
        mixerSliders[i]->setBounds (juce::Rectangle<int> (48, 48).withCentre ({ mixerArea.getX() + 32 + 64 * (int) i, 34 }));

    for (auto& tile : summaryTiles)
        if (tile != nullptr)
            tile->setVisible (false); // the corner cards show the corners in this layout

    // Corner cards: A..D in the left column, E..H in the right.
    for (int c = 0; c < 8; ++c)
        cornerCards[(size_t) c]->setBounds (c < 4 ? 28 : 1158, 88 + 160 * (c % 4), 214, 154);

    // Placed from getWidth and getHeight, so it stays pinned to the bottom-right corner, and it is
    // raised above the other children.
    cornerResizer->setBounds (getWidth() - 32, getHeight() - 32, 32, 32);
    cornerResizer->toFront (false);

    // Pages.
    const auto evolve = processor.editorEvolveTab.load();
    // Evolve wins over LFO. The vector page shows only when neither tab is set.
    const auto lfo = processor.editorLFOTab.load() && ! evolve;
    const auto vectorPage = ! evolve && ! lfo;
    sequenceOn = processor.getRawParameter ("sequence") > 0.5f;
    vectorPad.setBounds (258, 122, 884, 552);
    vectorPad.setFishView (evolve);
    // The vector pad stays visible on the Evolve page, drawn in fish view.
    vectorPad.setVisible (vectorPage || evolve);
    lfoPage.setBounds (258, 132, 884, 534);
    lfoPage.setVisible (lfo);
    for (int l = 0; l < 4; ++l)
        if (auto* card = lfoCards[(size_t) l].get())
            card->setBounds ((l % 2) * 454, (l / 2) * 274, 430, 260);
    // evolvePageWasShown holds the previous state, so the repaint and the strand-lens reset happen
    // only when the Evolve page is entered.
    if (evolve && ! evolvePageWasShown)
        evolveViewClip.repaint();
    auto& evolvePanel = vectorPad.getEvolvePanel();
    evolvePanel.setBounds (232 - 248, 368 - 122, 936, 324); // in the clip: (232, 368) on the canvas
    if (evolve && ! evolvePageWasShown)
        vectorPad.getFreezePanel().resetStrandLens();
    // Every layout puts the panel back to opaque and untransformed.
    evolvePanel.setAlpha (1.0f);
    evolvePanel.setTransform ({});
    // The panel takes clicks only on the Evolve page.
    evolvePanel.setInterceptsMouseClicks (evolve, evolve);
    evolvePanel.setVisible (evolve);
    if (evolve)
        evolvePanel.toFront (false);
    evolvePageWasShown = evolve;

    motionStripArea = { 258, 678, 884, 44 };
    layOutMotionStrip (sequenceOn);

    knobRowArea = { 28, 736, 1344, 112 };
    for (int j = 0; j < 9; ++j)
        knobs[(size_t) j].setBounds (juce::roundToInt (j * 149.33333333333334) + 28, 758, 149, 88);
    for (int j = 0; j < 9; ++j)
        knobs[(size_t) j].setVisible (true);
    offsetButton.setBounds (1228, 730, 140, 32);
    offsetButton.getProperties().set ("captionControl", true);

    footerArea = { 28, 856, 1344, 108 };
    sequenceGrid.setBounds (footerArea);
    undoButton.setBounds (footerArea.getRight() - 84, 864, 32, 32);
    redoButton.setBounds (footerArea.getRight() - 44, 864, 32, 32);
    headerArea = { 258, 14, 884, 48 };
    const auto footerBottom = footerArea.getBottom();
    // The footer ends at y 964, so the status area runs from y 974 with height 26. jmin and jmax
    // keep it inside the canvas even when the footer ends lower.
    statusArea = { footerArea.getX(), juce::jmin (editor::designHeight, footerBottom + 10), footerArea.getWidth(),
                   juce::jmax (0, editor::designHeight - footerBottom - 10) };

    // The page buttons show the current page without firing their click handlers.
    vectorButton.setToggleState (vectorPage, juce::dontSendNotification);
    evolveButton.setToggleState (evolve, juce::dontSendNotification);
    lfoButton.setToggleState (lfo, juce::dontSendNotification);

    designCanvas.repaint();
}

void KestrimonEditor::layOutMotionStrip (bool seq)
{
    const auto mode = processor.getRawParameter ("mode");
    const auto views = editor::motionStripViews (seq, xyzShown, mode, processor.getRawParameter ("seqclock"));

    backArrow.setVisible (views.backArrow);
    // The arrow's mirroring, label and tooltip depend on which view it leads back to.
    backArrow.mirrored = xyzShown;
    backArrow.setButtonText (xyzShown ? "Back to Motion" : "Back to XYZ");
    backArrow.setTooltip (xyzShown ? "Back to Motion settings." : "Back to Vector XYZ. Motion keeps running.");
    motionToggle.setVisible (views.motionToggle);
    // The toggle is on for any raw mode above 0.5, for example 1 or 2.
    motionToggle.setToggleState (mode > 0.5f, juce::dontSendNotification);
    for (auto& s : xyzSliders)
        s.setVisible (views.xyz);
    motionModeBox.setVisible (views.modeAndShape);
    motionShapeBox.setVisible (views.modeAndShape);
    knobs[10].setVisible (views.depth);
    motionDivisionBox.setVisible (views.motionDivision);
    knobs[9].setVisible (views.motionRate);
    for (auto* c : sequenceLanes())
        c->setVisible (views.seqClockAndLanes);
    seqDivisionBox.setVisible (views.seqDivision);
    seqRateSlider.setVisible (views.seqRate);
}

// These are the four controls that show together with the sequencer's clock setting. The division
// and rate controls are handled separately in layOutMotionStrip.
std::array<juce::Component*, 4> KestrimonEditor::sequenceLanes() noexcept
{
    return { &seqClockBox, &seqSmoothSlider, &seqSwingSlider, &seqHumanizeSlider };
}
