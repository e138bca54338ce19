/*
 * Builds, paints and tears down the editor window. The constructor assembles the layer stack,
 * places the controls, restores the ECO state, attaches the OpenGL context, sizes the window and
 * starts the display-refresh callback and the timer. The destructor first closes popups and
 * callouts, then stops every source of frames and events before the context detaches and the
 * recorder is asked to stop. The layer painters installed here run during component painting and
 * choose, each frame, between the full OpenGL effect passes and a cheaper path, from ecoActive and
 * whether a video frame is being rendered.
 */
#include "ui/shell/KestrimonEditor.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/Callouts.h"
#include "ui/design/Palette.h"
#include "ui/design/RenderThreadState.h"
#include "ui/design/ShapeHelpers.h"
#include "ui/motion/ModulationPopover.h"
#include "ui/shell/EditorGLEffects.h"
#include "ui/shell/EditorLayoutRules.h"
#include "ui/shell/InterfaceSettings.h"
#include "ui/panels/IRShapeEditor.h"
#include "ui/motion/EvolvePanel.h"

KestrimonEditor::KestrimonEditor (KestrimonProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), vectorPad (p), sequenceGrid (p)
{
    effects = std::make_unique<EditorGLEffects> (look);
    interactionListener = std::make_unique<design::InteractionListener> (*this);
    // An atomic copy of the dark-mode setting, so paint can read it on the OpenGL thread.
    themeDark.store (design::darkModeSetting());
    viewport.setName ({});
    cornerResizer = std::make_unique<CornerResizer> (this, getConstrainer());
    cornerResizer->setName ("Resize plugin");
    cornerResizer->setAlwaysOnTop (true);

    const design::ThemeScope theme (design::darkModeSetting() ? 1 : 0);

    // Each opening starts on the Vector page, fitted to the window.
    const auto storedWidth = processor.editorWidth.load();
    // The stored width is read first and is not cleared: only the page flags and the zoom restart,
    // and the window is later sized from that width.
    processor.editorEvolveTab.store (false);
    processor.editorLFOTab.store (false);
    processor.editorZoom.store (0.0f);

    designCanvas.addAndMakeVisible (evolveButton);
    designCanvas.addAndMakeVisible (vectorPad);
    designCanvas.addAndMakeVisible (sequenceGrid); // under the footer buttons added below
    sequenceGrid.onModeChanged = [this] { sequencePaletteSwitching(); };
    designCanvas.setWantsKeyboardFocus (true);
    setWantsKeyboardFocus (true);

    // Layers: the evolve layer and the popover layer pass clicks to their children only; the
    // transition layers take none.
    evolveLayer.setInterceptsMouseClicks (false, true);
    // Like the evolve layer, the clip takes no clicks itself: the evolve panel inside it gets
    // them, and presses on empty areas fall through to the design canvas.
    evolveViewClip.setInterceptsMouseClicks (false, true);
    evolveViewClip.setComponentID ("evolve-view-clip");
    evolveLayer.addAndMakeVisible (evolveViewClip);
    evolveViewClip.addChildComponent (vectorPad.getEvolvePanel());
    panelTransitionLayer.setInterceptsMouseClicks (false, false);
    panelTransitionLayer.setComponentID ("panel-transition-layer");
    popoverLayer.setInterceptsMouseClicks (false, true);
    popoverLayer.setComponentID ("popover-layer");
    frontLayer.setInterceptsMouseClicks (false, false);
    // Every popup menu of the editor opens in the popover layer with the look's motion; closing
    // pictures of popups without a parent go to the editor.
    look.popupHost = this;
    look.menuParent = &popoverLayer;
    installLayerPainters();
    // Added to the editor itself rather than to scaledContent, so it covers the whole window
    // unscaled.
    addAndMakeVisible (frontLayer);
    setLookAndFeel (&look);

    addAndMakeVisible (viewport);
    // false: the viewport does not own scaledContent, which is a member.
    viewport.setViewedComponent (&scaledContent, false);
    // Children added later sit above earlier ones, so the design canvas is lowest and the popover
    // layer highest.
    for (auto* layer : { &designCanvas, &evolveLayer, &panelTransitionLayer, &popoverLayer })
        scaledContent.addAndMakeVisible (*layer);
    viewport.setScrollBarThickness (14);

    addAndMakeVisible (*cornerResizer);
    popoverLayer.addChildComponent (tooltip);
    // Raised above the viewport added after it; the resizer, set always-on-top, still stays above
    // the front layer.
    frontLayer.toFront (false);

    // Controls. Their parameter bindings, formats and tooltips belong to the controls' own
    // set-up; here they get their place in the tree.
    for (auto& k : knobs)
        designCanvas.addAndMakeVisible (k);
    for (auto& m : mixers)
        designCanvas.addAndMakeVisible (m);
    designCanvas.addAndMakeVisible (outputSlider);
    for (auto* c : std::initializer_list<juce::Component*> { &backArrow, &motionToggle, &offsetButton, &vectorButton, &lfoButton,
                                                             &motionModeBox, &motionShapeBox, &seqClockBox, &motionDivisionBox,
                                                             &seqDivisionBox, &seqRateSlider, &seqSmoothSlider, &seqSwingSlider,
                                                             &seqHumanizeSlider, &sequencerToggle, &brandButton, &undoButton,
                                                             &redoButton, &folderButton, &sequenceDice, &randomIRButton, &optionsButton })
        designCanvas.addAndMakeVisible (c);
    for (auto& s : xyzSliders)
        designCanvas.addAndMakeVisible (s);
    designCanvas.addChildComponent (lfoPage);
    // Clicks no longer flip their toggle state, so only the page-switching code sets it.
    for (auto* b : { &vectorButton, &evolveButton, &lfoButton })
        b->setClickingTogglesState (false);
    optionsButton.setName ("Global options");
    optionsButton.setTooltip ("Global BPM Sync and randomization settings");
    for (int corner = 0; corner < 8; ++corner)
    {
        auto& tile = summaryTiles[(size_t) corner];
        tile = std::make_unique<IRSummary> (processor, corner);
        // corner is captured by value, so each tile selects its own corner.
        tile->onSelect = [this, corner] { selectEditorCorner (corner); };
        designCanvas.addChildComponent (*tile);
    }
    sequenceDice.setTooltip ("Randomize sequence");
    undoButton.setEnabled (false);
    redoButton.setEnabled (false);
    for (auto* b : { &undoButton, &redoButton })
        b->setTooltip ((b->redo ? "Redo" : "Undo") + juce::String (b->redo ? " / Ctrl+Y" : " / Ctrl+Z"));
    setUpControls();
    setUpVideoCapture();
    bindActions();
    installMenuOpeners();
    showLfoPage (processor.editorLFOTab.load()); // cleared above: the Vector page

    // Right-clicks anywhere in the layers reach the editor (the modulation popover).
    panelOpeners.modulationPopover = [this] (const juce::String& id) { return std::make_unique<ModulationPopover> (processor, id); };
    for (auto* layer : std::initializer_list<juce::Component*> { &designCanvas, &evolveViewClip, &popoverLayer })
        layer->addMouseListener (this, true);

    // Added after the evolve view clip and raised, so the overlay draws above the evolve panel.
    evolveLayer.addAndMakeVisible (modulationOverlay);
    modulationOverlay.toFront (false);

    ecoSetting = ecoModeSetting();
    // Only an explicit "on" turns ECO on here; automatic and off leave it inactive at
    // construction.
    if (ecoSetting == ecoOn)
        applyEcoMode (true);

    glContext.setRenderer (this);
    glContext.setComponentPaintingEnabled (true);
    // No continuous repainting: the display-refresh callback and the timer decide when frames
    // happen.
    glContext.setContinuousRepainting (false);
    glContext.setMultisamplingEnabled (true);
    // Renderer, painting and multisampling are set before attaching, since the pixel format is
    // chosen when the context attaches.
    glContext.attachTo (*this);

    setResizable (true, false);
    setResizeLimits (editor::minWidth, editor::minHeight, editor::maxWidth, editor::maxHeight);
    // 1.4 is the design canvas's 1400 × 1000 ratio.
    getConstrainer()->setFixedAspectRatio (1.4);
    // Before a drag, the zoom returns to 0 and the layout is redone, so a manual resize starts
    // from the layout fitted to the window.
    cornerResizer->onPress = [this] { processor.editorZoom.store (0.0f); resized(); };

    const auto size = editor::initialWindowSize (storedWidth);
    setSize (size.x, size.y);

    sendLookAndFeelChange();
    // One frame runs at time 0 before any display-refresh callback arrives.
    refreshFrame (0.0);

    vblank = std::make_unique<juce::VBlankAttachment> (this, [this] {
        // JUCE 7's callback carries no time stamp: read the clock.
        const auto now = clockNow();
        // Frames are skipped while the window is hidden or minimised.
        if (! isShowingForFrame (now))
            return;
        lastVBlankTime = now;
        // true: showing was just checked, so the frame does not ask the window again.
        refreshFrame (lastVBlankTime, true);
    });
    startTimerForMode();
}

KestrimonEditor::~KestrimonEditor()
{
    // The frame loop may have made this editor a key listener of another component; it is removed
    // so that component keeps no pointer to a deleted listener. The SafePointer is null if that
    // component is already gone.
    if (auto* host = keyListenerHost.getComponent())
        host->removeKeyListener (this);

    // Popups go without closing pictures and without our look before anything of ours goes.
    look.tearDownPopupMotions();
    juce::PopupMenu::dismissAllActiveMenus();
    callouts.clear();
    // Counts down, so a box that leaves the child list while being dismissed does not shift the
    // boxes still to visit.
    for (int i = getNumChildComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (getChildComponent (i)))
        {
            // Children are cleared before their box, so nothing keeps a pointer to the member look
            // once the editor is destroyed.
            for (auto* child : box->getChildren())
                child->setLookAndFeel (nullptr);
            box->setLookAndFeel (nullptr);
            box->dismiss();
        }

    // Reset first, so no display-refresh callback runs a frame during teardown.
    vblank.reset();
    // Detached before the listener object is destroyed with the editor.
    removeMouseListener (videoCursorListener.get());
    for (auto* layer : std::initializer_list<juce::Component*> { &designCanvas, &evolveViewClip, &popoverLayer })
        layer->removeMouseListener (this);
    // The timer stops before the context detaches, so no timer frame runs against a closing
    // context.
    stopTimer();
    // The context's closing hands the take its last pictures and stops it as one whose
    // renderer closed; without a context the stop comes here. Either way the take finishes
    // and saves on the recorder's own thread.
    glContext.detach();
    processor.getVideoRecorder().requestStop();
    // Done last, before the member look is destroyed.
    setLookAndFeel (nullptr);
}

//==============================================================================
void KestrimonEditor::paint (juce::Graphics& g)
{
    // When a context is current (the OpenGL painting thread), that thread's theme is taken from
    // the atomic copy. Elsewhere, a mode below 0 falls back to the process-wide setting. For
    // example, mode −1 with dark mode stored on gives the dark palette.
    if (juce::OpenGLContext::getCurrentContext() != nullptr)
        design::setThreadThemeMode (themeDark.load() ? 1 : 0);
    const auto mode = design::getThreadThemeMode();
    const auto dark = mode == 1 || (mode < 0 && design::darkModeSetting());
    g.fillAll ((dark ? design::darkPalette() : design::lightPalette())[0]);
}

void KestrimonEditor::setEffectPasses (std::unique_ptr<EditorEffectPasses> passes)
{
    // Message thread: component painting holds the message-thread lock, so no pass runs now.
    effects = std::move (passes);
}

IRShapeEditor* KestrimonEditor::openShapeEditor (int corner)
{
    return IRShapeEditor::showForCorner (processor, corner, *this);
}

juce::Component* KestrimonEditor::findControl (const juce::String& name)
{
    // Depth-first search, starting at the editor itself; the first component whose name or ID
    // matches wins. The lambda is stored in a std::function so it can call itself. It returns null
    // when nothing matches.
    std::function<juce::Component* (juce::Component&)> search = [&] (juce::Component& c) -> juce::Component* {
        if (c.getName() == name || c.getComponentID() == name)
            return &c;
        for (auto* child : c.getChildren())
            if (auto* found = search (*child))
                return found;
        return nullptr;
    };
    return search (*this);
}

void KestrimonEditor::installLayerPainters()
{
    designCanvas.painter = [this] (juce::Graphics& g) { paintDesignCanvas (g); };

    evolveLayer.painter = [this] (juce::Graphics& g) {
        const auto evolveShown = processor.editorEvolveTab.load();
        // Video frames take the full-quality path whatever the screen's ECO state.
        const auto fullQuality = ! ecoActive.load() || design::isRenderingVideoFrame();
        // The glass backdrop is drawn only while the Evolve page shows at full quality; in every
        // other case it is cleared rather than left from an earlier frame.
        if (effects != nullptr && fullQuality && evolveShown)
            effects->glassBackdropPass (g, evolveLayer);
        else if (effects != nullptr)
            effects->clearGlassBackdrop();
    };

    panelTransitionLayer.painter = [this] (juce::Graphics& g) {
        // Resources are released only where a context is current. Until a paint runs there, the
        // request stays pending.
        if (glReleasePending.load() && juce::OpenGLContext::getCurrentContext() != nullptr)
        {
            if (effects != nullptr)
                effects->releaseAll();
            glReleasePending.store (false);
        }
        // Region cross-fades are skipped entirely in ECO mode.
        if (effects != nullptr && ! ecoActive.load())
            effects->regionTransitionPass (g, panelTransitionLayer, transitions);
    };

    popoverLayer.painter = [this] (juce::Graphics& g) {
        // The recording indicator is no popup: no glass needs the backdrop for it.
        const auto popupShowing = std::any_of (popoverLayer.getChildren().begin(), popoverLayer.getChildren().end(),
                                               [this] (auto* c) { return c->isVisible() && c != &recordingIndicator; });
        const auto fullQuality = ! ecoActive.load() || design::isRenderingVideoFrame();
        if (effects != nullptr && fullQuality && popupShowing)
            effects->glassBackdropPass (g, popoverLayer);
        else if (effects != nullptr)
            effects->clearGlassBackdrop();
    };

    frontLayer.painter = [this] (juce::Graphics& g) {
        const auto& window = transitions.window;
        // In ECO mode, only a callout opening that is still in progress (progress below 1) plays.
        // Other window transitions are skipped, and their resources are released on the context's
        // thread while they are still held.
        const auto windowRunning = window.progress.load() < 1.0f && window.isCalloutOpening();
        if (effects != nullptr)
        {
            if (! ecoActive.load() || windowRunning)
                effects->windowTransitionPass (g, frontLayer, transitions);
            else if (juce::OpenGLContext::getCurrentContext() != nullptr && effects->windowTransitionHoldsResources())
                effects->releaseWindowTransition();
        }
        const auto requested = frameRequests.load();
        // paintedFrames rises once per new frame request seen. For example, two paints while
        // frameRequests stays at 5 add one, not two.
        if (requested != lastFrameRequest)
        {
            lastFrameRequest = requested;
            paintedFrames.fetch_add (1);
        }
    };
}
