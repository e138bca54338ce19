#include "ui/shell/KestrimonEditor.h"

#include "core/KestrimonProcessor.h"
#include "platform/QueuedWindowEvents.h"
#include "ui/design/MotionToggle.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"
#include "ui/shell/CanvasReadouts.h"
#include "ui/shell/EditorLayoutRules.h"
#include "ui/shell/InterfaceSettings.h"

#include <algorithm>
#include <cmath>

void KestrimonEditor::timerCallback()
{
    // Keys and clicks that the OpenGL thread read off the shared X connection wait in its
    // queue, where nothing else would wake the message loop for them. What they do may close
    // the editor.
    const juce::Component::SafePointer<KestrimonEditor> self (this);
    if (kestrimon::platform::serveQueuedWindowEvents() > 0 && self == nullptr)
        return;
    undoButton.setEnabled (processor.canUndo());
    redoButton.setEnabled (processor.canRedo());
    const auto setTip = [] (juce::Button& b, const juce::String& tip) {
        if (b.getTooltip() != tip) // the tooltip window compares by content: equal text is no change
            b.setTooltip (tip);
    };
    setTip (undoButton, "Undo " + processor.getUndoDescription() + " / Ctrl+Z");
    setTip (redoButton, "Redo " + processor.getRedoDescription() + " / Ctrl+Y");
    deleteFinishedPopups();

    const auto now = clockNow();
    if (const auto showing = isShowingForFrame (now))
        refreshFrame (now, showing);
    else
        ecoProbe.pause();
}

bool KestrimonEditor::isShowingForFrame (double now)
{
    // isShowing() without its round trip: every ancestor visible (in a host the editor sits in
    // the wrapper's window, whose own isShowing() would ask the server), then the window's peer.
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    auto* peer = getPeer();
    if (peer == nullptr)
        return false;
    if (minimisedAskedAt < 0.0 || now < minimisedAskedAt || now - minimisedAskedAt >= 0.25)
    {
        minimised = peer->isMinimised();
        minimisedAskedAt = now;
    }
    return ! minimised;
}

void KestrimonEditor::setAnimationClock (design::AnimationClock c)
{
    clock = c;
    look.animationClock = std::move (c);
    animationClock = thirtyHzClock = sixtyHzClock = fourHzClock = -1.0; // the step clocks follow the new time
    lastTickTime = -1.0;
}

void KestrimonEditor::startTimerForMode()
{
    startTimerHz (ecoActive.load() ? 120 : 288);
}

double KestrimonEditor::displayRefreshRate() const
{
    // JUCE 7 does not report a display's refresh rate on every platform; 144 when unknown.
    return 144.0;
}

void KestrimonEditor::setEcoModeSetting (int mode)
{
    writeEcoModeSetting (mode);
    ecoSetting = mode;
    ecoProbe.reset();
    if (mode == ecoOn)
        applyEcoMode (true);
}

void KestrimonEditor::applyEcoMode (bool on)
{
    if (on == ecoActive.load())
        return;
    ecoActive.store (on);
    look.setEcoMode (on);
    vectorPad.setEcoMode (on);

    if (on)
    {
        transitions.finishRegions();
        auto& window = transitions.window;
        if (! (window.progress.load() < 1.0f && window.isCalloutOpening()))
            window.progress.store (1.0f); // a running callout opening finishes by itself
        glReleasePending.store (true);
    }

    animationClock = -1.0;
    if (isTimerRunning())
        startTimerForMode();
    repaint();
}

void KestrimonEditor::startRegionTransition (int slot, juce::Rectangle<float> area)
{
    if (ecoActive.load() || ! isShowing() || area.getWidth() < 1.0f || slot < 0 || slot > 2)
        return;

    auto& s = transitions.regions[(size_t) slot];
    if (slot == 1)
    {
        s.glassInset = design::motionToggleClip (motionStripArea.toFloat());
    }
    else if (area == juce::Rectangle<float> (268.0f, 404.0f, 864.0f, 252.0f))
    {
        s.glassInset = area.reduced (0.7f);
    }
    else
    {
        s.glassInset = {};
    }
    s.area = area;
    s.elapsed = 0.0f;
    s.progress.store (0.0f);
    s.requests.fetch_add (1);
}

void KestrimonEditor::selectEditorCorner (int corner)
{
    processor.editorCorner.store (juce::jlimit (0, 7, corner));
    for (auto& tile : summaryTiles)
        tile->setVisible (false);
}

std::array<juce::Slider*, 12> KestrimonEditor::glassOrbSliders()
{
    std::array<juce::Slider*, 12> s {};
    for (size_t i = 0; i < 9; ++i)
        s[i] = &knobs[i];
    s[9] = &mixers[0];
    s[10] = &mixers[1];
    s[11] = &outputSlider;
    return s;
}

void KestrimonEditor::refreshFrame (double now, bool showing)
{
    // During a take the focused child carries the key listener (the stop shortcut).
    followFocusForRecordingKey();

    // A new process-wide ECO choice restarts the probe.
    if (ecoModeSetting() != ecoSetting)
    {
        ecoSetting = ecoModeSetting();
        ecoProbe.reset();
    }

    // ECO decision: forced on or off, or the probe's, which measures only while a ready window
    // shows without a callout or a window cross-fade.
    const auto permitted = showing && glReady.load() && ! isShowingCallout() && transitions.window.progress.load() >= 1.0f;
    bool eco = false;
    if (ecoSetting == ecoOn)
        eco = true;
    else if (ecoSetting == ecoOff)
        eco = false;
    else
        eco = ecoProbe.decide (now, paintedFrames.load(), permitted);
    applyEcoMode (eco);

    // Animation tick: 144 steps a second (60 in ECO); the rest of the frame waits for a due one.
    if (! design::advanceFixedStep (now, animationClock, ecoActive.load() ? 60.0 : 144.0))
        return;
    const auto gap = now - lastTickTime;
    const auto dt = (float) ((lastTickTime > 0.0 && gap > 0.0 && gap < 0.1) ? gap : 1.0 / displayRefreshRate());
    const auto previousTick = lastTickTime;
    lastTickTime = now;
    frameRequests.fetch_add (1);

    // Theme change: a whole-window cross-fade unless in ECO mode.
    const auto darkSetting = design::darkModeSetting();
    if (darkSetting != themeDark.load())
    {
        frontLayer.toFront (false);
        if (! ecoActive.load())
        {
            auto& window = transitions.window;
            window.window = {};
            window.elapsed = 0.0f;
            window.progress.store (0.0f);
            window.requests.fetch_add (1);
        }
        themeDark.store (darkSetting);
        const design::ThemeScope theme (darkSetting ? 1 : 0);
        look.applyThemeColours();
        applyPageButtonColours();
        sendLookAndFeelChange();
        repaint();
    }

    // The rest of the frame paints in the editor's theme.
    const design::ThemeScope theme (themeDark.load() ? 1 : 0);

    // Recording indicator, and the frames a running take needs.
    refreshVideoFrameLoop (dt, now);

    // Transitions: the window cross-fade and the regions' fades.
    const auto windowWasRunning = transitions.window.isRunning();
    transitions.advanceWindow (dt, now * 1000.0);
    const auto sinceLast = now - previousTick;
    transitions.advanceRegions ((float) juce::jlimit (0.0, 1.0, previousTick > 0.0 && sinceLast > 0.0 ? sinceLast : (double) dt));

    // Interaction motion. The transition layers are repainted whole only while they
    // have a cross-fade to draw (or resources to release); otherwise one pixel of the front layer
    // is enough for its painter to count the frame, and the rest of the window is not redrawn.
    design::updateInteractionMotion (*this, dt, now, showing);
    refreshWetOffsetBinding();
    refreshEvolveMixBinding();
    for (auto& card : cornerCards)
        card->refresh();
    const auto regionRunning = std::any_of (transitions.regions.begin(), transitions.regions.end(),
                                            [] (const editor::RegionSlot& r) { return r.progress.load() < 1.0f; });
    if (regionRunning || glReleasePending.load())
        panelTransitionLayer.repaint();
    if (windowWasRunning) // including the frame it ends on, which shows the plain picture (and releases in ECO)
        frontLayer.repaint();
    else if (! ecoActive.load())
        frontLayer.repaint (0, 0, 1, 1); // the probe counts the frames the machine manages

    // The tooltip follows the pointer (it repaints itself while it shows); an LFO drag
    // resting on a page button opens that page.
    springPageUnderDrag (now);
    tooltip.update (*this, dt, &popoverLayer);

    // 30 Hz work.
    if (design::advanceFixedStep (now, thirtyHzClock, 30.0))
        runThirtyHertzWork();

    // 60 Hz: the header strip, the mixer area and the lower area of the canvas, when what
    // they show has changed (an idle window then asks for no frame).
    const auto canvasKey = design::advanceFixedStep (now, sixtyHzClock, 60.0) ? canvasReadoutsNow() : canvasReadoutsKey;
    if (canvasKey != canvasReadoutsKey)
    {
        canvasReadoutsKey = canvasKey;
        designCanvas.repaint (headerArea.withTop (20).withBottom (62)); // the meter and its readout
        designCanvas.repaint (mixerArea);
        designCanvas.repaint (footerArea.getUnion (statusArea));         // version, latency and status
    }

    // Brand button.
    brandButton.morphTarget = mainMenuOpen;
    brandButton.stepMorph (dt);

    // Glass orbs.
    stepGlassOrbs (dt);

    // Summary tiles: dice state and repaint on change.
    for (auto& tile : summaryTiles)
        tile->refresh();

    // Meters: the levels settle with a 0.24 s time constant.
    const auto a = 1.0f - std::exp (-dt / 0.24f);
    vectorLevel += (processor.getOutputMeterLevel() - vectorLevel) * a;
    evolveLevel += (processor.getEvolveEngine().outputPeak.load (std::memory_order_relaxed) - evolveLevel) * a;

    // 4 Hz: numeric tooltips.
    if (design::advanceFixedStep (now, fourHzClock, 4.0))
        updateMixerTooltips();

    // The vector pad's springs, history and school.
    vectorPad.updateFromProcessor (dt);
    sequenceGrid.refresh();
    if (lfoPage.isVisible())
        for (auto& card : lfoCards)
            card->refresh();

    // Modulation marks: where one moved, or went away since the last paint.
    modulationOverlay.repaintRoutedTargets();

    // Ask for a frame. In ECO only what was repainted asks for one (a repaint on the
    // context's components triggers its own frame), so a still window costs no frames.
    const auto takeState = processor.getVideoRecorder().getState();
    const auto takeRuns = takeState == kestrimon::SocialVideoRecorder::preparing || takeState == kestrimon::SocialVideoRecorder::recording;
    if (showing && glContext.isAttached() && (! ecoActive.load() || takeRuns))
        glContext.triggerRepaint();
}

uint64_t KestrimonEditor::canvasReadoutsNow() const
{
    // FNV-1a over what the meter, its readout, the footer and the status line draw.
    const auto meter = processor.getMeterSnapshot();
    uint64_t h = 14695981039346656037ull;
    const auto mix = [&h] (const void* data, size_t size) {
        for (size_t i = 0; i < size; ++i)
            h = (h ^ static_cast<const uint8_t*> (data)[i]) * 1099511628211ull;
    };
    const float values[] { meter.peakLeft, meter.peakRight, meter.heldLeft, meter.heldRight, meter.clip ? 1.0f : 0.0f };
    mix (values, sizeof (values));
    const auto latency = processor.getLatencySamples();
    const auto rate = processor.currentSampleRate.load();
    const auto status = processor.getStatusMessage().hashCode64();
    mix (&latency, sizeof (latency));
    mix (&rate, sizeof (rate));
    mix (&status, sizeof (status));
    return h;
}

void KestrimonEditor::runThirtyHertzWork()
{
    const auto m = juce::roundToInt (processor.getRawParameter ("mode"));
    const auto s = processor.getRawParameter ("sequence") > 0.5f;

    if (m != lastMotionMode)
    {
        startRegionTransition (1, design::motionToggleRegion (motionStripArea.toFloat()));
        lastMotionMode = m;
        if (m > 0)
            motionToggle.getProperties().set ("lastMotionMode", m);
        resized();
    }
    if (s != lastSequenceOn)
    {
        startRegionTransition (1, motionStripArea.toFloat());
        lastSequenceOn = s;
        resized();
    }

    // The strip's views follow the layout's rule (a clock change needs no new layout); which
    // of them take input follows the mode and the clock.
    layOutMotionStrip (s);
    applyMotionStripStates();
    refreshIdleCaptions();

    // Sample folders: the texts are rebuilt only when what they show changed.
    const auto folders = processor.getSampleFolderState();
    randomIRButton.setEnabled (! folders.scanning);
    auto key = ((uint64_t) (uint32_t) folders.foundFileCount << 1 | (folders.scanning ? 1u : 0u)) + 1u;
    for (const auto& f : folders.folders)
        key = key * 1099511628211ull ^ (uint64_t) f.hashCode64();
    if (key == folderTextsKey)
        return;
    folderTextsKey = key;
    const auto status = folders.scanning               ? juce::String ("Scanning sample folders...")
                        : folders.foundFileCount == 0 ? juce::String ("Select sample folders in Sound library.")
                                                      : juce::String (folders.foundFileCount) + " sounds available.";
    randomIRButton.setTooltip ("Randomize unlocked impulses and the selected categories.\n" + status);
    const auto count = (int) folders.folders.size();
    folderButton.setButtonText (count == 0 ? juce::String ("Sample folders...") : juce::String (count) + " sample folders...");
    juce::String names;
    for (const auto& f : folders.folders)
        names << juce::File (f).getFileName() << "\n";
    folderButton.setTooltip ("Sound library / " + juce::String (count) + " selected folders\n" + names
                             + juce::String (folders.foundFileCount) + " audio files; subfolders included\n" + status);
}

void KestrimonEditor::stepGlassOrbs (float dt)
{
    for (auto* slider : glassOrbSliders())
    {
        auto& props = slider->getProperties();
        auto h = (float) (double) props.getWithDefault ("orbHover", 0.0);
        auto v = (float) (double) props.getWithDefault ("orbHoverVelocity", 0.0);
        const auto over = slider->isMouseOver (true);
        const auto t = over ? 1.0f : 0.0f;
        const auto omega = 2.0f / (over ? 0.2f : 0.26f);
        const auto d = h - t;
        const auto p = (d * omega + v) * dt;
        const auto e = std::exp (-omega * dt);
        const auto newH = juce::jlimit (0.0f, 1.0f, (p + d) * e + t);
        v = (v - p * omega) * e;
        const auto moved = std::abs (newH - h) > 1.0e-5f;
        props.set ("orbHover", newH);
        props.set ("orbHoverVelocity", v);
        if (moved && slider->isShowing())
        {
            slider->repaint();
            const auto b = slider->getBounds().toFloat();
            const auto side = 10.2f * juce::jmin (0.28f * b.getHeight(), 0.35f * b.getWidth());
            designCanvas.repaint (juce::Rectangle<float> (side, side).withCentre (b.getCentre()).expanded (2.0f).getSmallestIntegerContainer());
        }
    }
}

void KestrimonEditor::updateMixerTooltips()
{
    mixers[0].setTooltip ("Vector / " + juce::String (juce::roundToInt (mixers[0].getValue() * 100.0)) + "% / "
                          + editor::mixerLevelText (vectorLevel) + " dBFS");
    mixers[1].setTooltip ("Evolve / " + juce::String (juce::roundToInt (mixers[1].getValue() * 100.0)) + "% / "
                          + editor::mixerLevelText (evolveLevel) + " dBFS");
    outputSlider.setTooltip ("Output / " + juce::String (outputSlider.getValue(), 1) + " dB");
}

void KestrimonEditor::applyMotionStripStates()
{
    const auto states = editor::motionStripStates (processor.getRawParameter ("sequence") > 0.5f, processor.getRawParameter ("mode"),
                                                   processor.getRawParameter ("seqclock"));
    motionShapeBox.setEnabled (states.shape);
    knobs[10].setEnabled (states.depth);
    motionDivisionBox.setEnabled (states.motionDivision);
    knobs[9].setEnabled (states.motionRate);
    for (auto* control : sequenceLanes())
        control->setEnabled (states.seqLanesAndClock);
    seqDivisionBox.setEnabled (states.seqDivision);
    seqRateSlider.setEnabled (states.seqRate);
}

void KestrimonEditor::refreshIdleCaptions()
{
    // A corner card's slider shows its value during a gesture and 650 ms after; the look reads
    // the time when it paints, so the end of that display needs a repaint of its own.
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    for (auto& card : cornerCards)
    {
        if (! card->isVisible())
            continue;
        for (auto* control : card->getChildren())
        {
            auto& props = control->getProperties();
            if (! props.contains ("idleCaption"))
                continue;
            const auto visible = (bool) props.getWithDefault ("valueGesture", false)
                                 || nowMs < (double) props.getWithDefault ("valueVisibleUntil", 0.0);
            if (visible != (bool) props.getWithDefault ("valueCaptionVisible", false))
            {
                props.set ("valueCaptionVisible", visible);
                control->repaint();
            }
        }
    }
}

void KestrimonEditor::followFocusForRecordingKey()
{
    using Recorder = kestrimon::SocialVideoRecorder;
    juce::Component* holder = nullptr;
    const auto takeState = processor.getVideoRecorder().getState();
    if (takeState == Recorder::preparing || takeState == Recorder::recording || takeState == Recorder::stopping)
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && focused != this && isParentOf (focused))
            holder = focused;
    if (holder == keyListenerHost.getComponent())
        return;
    if (auto* previous = keyListenerHost.getComponent())
        previous->removeKeyListener (this);
    keyListenerHost = holder;
    if (holder != nullptr)
        holder->addKeyListener (this);
}
