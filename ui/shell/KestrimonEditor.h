#pragma once

#include "ui/design/BrandButton.h"
#include "ui/design/Callouts.h"
#include "ui/design/FlowTooltip.h"
#include "ui/design/IconButtons.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/ParameterWidgets.h"
#include "ui/design/TimingCombo.h"
#include "ui/motion/LFOCard.h"
#include "ui/motion/ModulationOverlay.h"
#include "ui/motion/SequenceGrid.h"
#include "ui/panels/CornerCard.h"
#include "ui/panels/DiceButtons.h"
#include "ui/panels/IRSummary.h"
#include "ui/panels/SoundLibrary.h"
#include "ui/panels/VectorPad.h"
#include "ui/shell/CanvasReadouts.h"
#include "ui/shell/EcoProbe.h"
#include "ui/shell/EditorEffectPasses.h"
#include "ui/shell/EditorTransitions.h"
#include "ui/shell/EditorVideoCapture.h"
#include "video/RecordingIndicator.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class KestrimonProcessor;
class IRShapeEditor;

/** The plug-in's window. The host's wrapper owns and deletes it; the processor keeps no pointer
    to it and never calls it: the editor learns everything by polling the processor once per
    frame.

    It shows a 1400 × 1000 design canvas scaled uniformly to the window through a stack of
    layers: the design canvas, the evolve layer, the panel-transition layer and the popover
    layer (all scaled, inside the viewport's content), and the unscaled front layer over the
    whole window. An OpenGL context with component painting draws it; a display-refresh callback
    and a timer (288 Hz, 120 Hz in ECO mode) drive the frame loop.

    Threads: everything runs on the message thread except the OpenGL renderer callbacks and the
    component painting, which run on the context's thread under the message-thread lock. The
    fields that thread reads while they may change are atomics (frame counters, theme flag,
    ECO flag, transition progress and request counters).

    Input: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo (never while a text box has focus; a key
    that finds nothing to undo or redo goes on to the host); a right-click on a control that an
    LFO can modulate asks for its modulation popover; LFO drags ("kestrimon-lfo:" and the LFO's
    0-based index) dropped on such a control route that LFO to it. Every callout of every panel
    is owned by the editor and shown in its popover layer (showCallout); every popup menu opens
    in that layer with the look's popup motion; one flow tooltip serves the whole window.

    Entry points for panels (each documented where declared): panelOpeners (the main menu,
    the sound library, the modulation popover and the video panel are installed in the
    constructor), registerModulationTarget, showCallout through design::launchCallout,
    handleShellMenuItem (the main menu's item handler), showPresetsMenu, showVideoPanel,
    showLfoPage and the page buttons. */
class KestrimonEditor : public juce::AudioProcessorEditor,
                        private juce::Timer,
                        public juce::KeyListener,
                        public juce::DragAndDropContainer,
                        public juce::DragAndDropTarget,
                        private juce::OpenGLRenderer,
                        public design::CalloutOwner
{
public:
    explicit KestrimonEditor (KestrimonProcessor&);
    ~KestrimonEditor() override;

    //==============================================================================
    /** A component whose paint runs an installed painter; without one it draws nothing. */
    class Canvas : public juce::Component
    {
    public:
        std::function<void (juce::Graphics&)> painter;
        void paint (juce::Graphics& g) override
        {
            if (painter)
                painter (g);
        }
    };

    /** The resize grip in the window's bottom-right corner (32 × 32). onPress runs before the
        drag starts. */
    class CornerResizer : public juce::ResizableCornerComponent
    {
    public:
        using juce::ResizableCornerComponent::ResizableCornerComponent;
        std::function<void()> onPress;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
    };

    /** Back (or, mirrored, forward) arrow; the toggle amount colours the glyph. */
    class BackArrowButton : public juce::TextButton
    {
    public:
        using juce::TextButton::TextButton;
        bool mirrored = false;
        void paintButton (juce::Graphics&, bool, bool) override;
    };

    /** Undo (false) or redo (true) arrow. */
    class HistoryArrowButton : public juce::Button
    {
    public:
        explicit HistoryArrowButton (bool redo);
        const bool redo;
        void paintButton (juce::Graphics&, bool, bool) override;
    };

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Presses anywhere in the layers reach it (it listens to them); the right button asks for
        the modulation popover of the target under the pointer (showModulationPopover). */
    void mouseDown (const juce::MouseEvent&) override;

    //==============================================================================
    // Keys (message thread).

    /** The recording key first, then undo (Ctrl+Z) and redo (Ctrl+Shift+Z, Ctrl+Y; Alt not
        held). While the focused component or one above it is a text box, the undo and redo
        keys are used and do nothing, so typing never reaches the history. Returns what undo or
        redo returned: false when nothing could be undone or redone, so the host gets the key. */
    bool keyPressed (const juce::KeyPress&) override;
    /** The recording key only (Ctrl+Shift+R): while a take is starting or recording, stops it
        and shows the video panel; while it is stopping, used and nothing done; otherwise not
        used. The frame loop keeps the editor a key listener of the focused child during a take,
        so the key works whatever has focus. */
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;

    //==============================================================================
    // LFO drops (message thread). An LFO card starts its drag through this editor as its
    // DragAndDropContainer, with the description "kestrimon-lfo:" + the LFO's index (0..3).

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragMove (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    /** Routes the dragged LFO to the target under the drop (KestrimonProcessor::addLfoRoute);
        a drop on no target changes nothing. */
    void itemDropped (const SourceDetails&) override;

    /** An LFO drag held over a page button (VECTOR, EVOLVE, LFO) for pageSpringSeconds opens
        that page, so the drag can go on to its controls: the LFOs live on their own page, and
        the Evolve page's rungs could not be reached otherwise. Called by itemDragMove and by
        the frame loop (the pointer may rest). */
    void springPageUnderDrag (double now);
    static constexpr double pageSpringSeconds = 0.5;

    /** The parameter ID of the modulation target under p (editor coordinates), or empty: the
        deepest component under p and its parents are searched for a registered control or a
        step cell of the sequence grid ("step1".."step16", cells as SequenceGrid::Layout gives
        them). Sets the drop highlight to the target's rectangle (design canvas), or clears it. */
    juce::String findModulationTargetAt (juce::Point<int> p);
    juce::Rectangle<float> getDropHighlight() const noexcept { return dropHighlight; }

    /** The sequence grid's callback just before it switches its tile palette: cross-fades the
        palette row right of the grid's palette switch (region slot 2). */
    void sequencePaletteSwitching();

    //==============================================================================
    // Callouts (message thread).

    /** Every panel's callout: converts area from `from` (this editor when null) into the
        popover layer, shows the content in a design::OwnedCallout there, modal, with the look's
        popup motion and the window opening (startWindowOpening), and keeps it until it is
        dismissed; the frame loop's timer deletes it then, and closing the editor deletes the
        rest. Panels reach it through design::launchCallout with this editor as `from`. Returns
        the callout's box (a design::StableCallout). */
    juce::CallOutBox& showCallout (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, juce::Component* from,
                                   juce::LookAndFeel* look, design::CalloutPlacement) override;
    /** The glass window opening that accompanies a panel opening over the editor: the
        popover's bounds (in its parent layer) inset by 32.7 to the outline of its glass, with
        that outline's corner radius, drawn on the front layer (brought to the front) over the
        next 1.26 s of the editor's clock. ECO mode plays it too. Nothing happens while the
        editor is not showing, has no effect passes, or the inset outline is empty. showCallout
        starts it for every callout. */
    void startWindowOpening (juce::Component& popover);
    /** Callouts shown and not yet deleted (dismissed ones stay until the next timer tick). */
    int getNumOwnedCallouts() const noexcept { return (int) callouts.size(); }
    /** True while a callout box of the popover layer is showing (the ECO probe waits then). */
    bool isShowingCallout() const;

    //==============================================================================
    // Panels that other parts of the product bring. Each opener is empty until its panel
    // exists; an empty one leaves the action inert (nothing opens, and a menu's open state is
    // cleared at once so the brand button never stays in its open shape). The panel's own code
    // installs its opener in this editor's constructor; tests install probes.
    struct PanelOpeners
    {
        /** Brand button: shows the main menu below anchor, asynchronously. The menu hands the
            item IDs it does not handle itself to handleShellMenuItem and, when it closes
            whatever was chosen, calls handleShellMenuItem (-1). False when no menu opened. */
        std::function<bool (KestrimonEditor&, juce::Component& anchor)> mainMenu;
        /** Folder button: opens the sound library near anchor (through showCallout). */
        std::function<void (KestrimonEditor&, juce::Component& anchor)> soundLibrary;
        /** Right-click on a modulatable control: the popover content for that parameter ID
            (null: nothing opens). The editor installs the ModulationPopover here. */
        std::function<std::unique_ptr<juce::Component> (const juce::String& parameterId)> modulationPopover;
        /** The video panel's content (null: nothing opens); the editor installs a new SocialVideoPanel. */
        std::function<std::unique_ptr<juce::Component>()> videoPanel;
    };
    PanelOpeners panelOpeners;

    /** Right-click action: shows panelOpeners.modulationPopover's content for parameterId as a
        pointing callout at the 1 × 1 area at `at` (editor coordinates), when the ID is a
        modulation destination and not a "cloud" one. Returns the shown box, or null. */
    juce::CallOutBox* showModulationPopover (const juce::String& parameterId, juce::Point<int> at);
    /** Opens a new video panel (SocialVideoPanel) in a centred callout kept out of every take,
        with the recording indicator still taking clicks, or brings the open one to the front
        without focus. The entry point of the main menu's "Record video..." item (730, through
        handleShellMenuItem) and of Ctrl+Shift+R during a take. Message thread. */
    void showVideoPanel();

    //==============================================================================
    // Actions (message thread).

    /** Vector page (false) or LFO page (true); clears the Evolve page. */
    void showLfoPage (bool lfo);
    /** The EVOLVE page button: the Evolve page, clearing the LFO page. */
    void showEvolvePage();
    /** The Motion toggle: from XYZ with motion running, back to the motion settings; motion
        off → on with the remembered mode (1 when none), into the settings; on → off (the mode
        remembered), into XYZ. One gesture on "mode" when it changes. */
    void toggleMotion();
    /** The back arrow: switches the motion strip between XYZ and the motion settings without
        changing the mode. */
    void toggleMotionStripView();
    /** Brand button click: the menu-open state on (editor, brand button, and the look records
        the menu's anchor), then the main menu through panelOpeners.mainMenu; with no menu, the
        open state is cleared at once. */
    void openMainMenu();
    /** The main menu's handler of the editor's own items: 400 "Fit window", 488/500/525/550/600
        interface sizes, 700 "Reset spaces", 710 "Dark mode", 720–722 ECO automatic/on/off, 730
        "Record video...", and −1 when the menu closed (the menu-open state cleared). Other IDs
        are ignored. */
    void handleShellMenuItem (int itemId);
    /** Folder button: the sound library through panelOpeners.soundLibrary. */
    void openSoundLibrary();

    /** The main menu's interface-size items: 0 lays out again ("Fit window"); s > 0 sizes the
        window to s times the design size, limited by the display and at least 0.8. */
    void setInterfaceScale (float s);

    /** The main menu's ECO choice (0 automatic, 1 on, 2 off): stored process-wide and in the
        interface settings file; restarts the frame-rate probe. */
    void setEcoModeSetting (int mode);
    int getEcoModeChoice() const noexcept { return ecoSetting; }
    void applyEcoMode (bool on);
    bool isEcoActive() const noexcept { return ecoActive.load(); }

    /** Opens the sound library on its Samples tab pointing at the folder button: what the
        folder button's opener does. */
    void openSampleFolderLibrary();
    /** The presets-only main menu (presets, sound library, recent presets, missing impulses),
        opened at trigger with the shell handler: what the Evolve page's presets button calls. */
    void showPresetsMenu (juce::Component& trigger);
    /** The sound library's chooser and navigation record, shared by every opening of the
        library and of the main menu from this editor. */
    NavigationHolder& getNavigationHolder() noexcept { return navigationHolder; }

    /** Rebinds the wet-offset knob when "wetoffsetsync" changed (or at the first call): its
        parameter, value text, editability, drop target, double-click value and the OFFSET
        caption follow. Construction, every frame and the OFFSET menu call it. */
    void refreshWetOffsetBinding();
    /** Binds the Evolve mixer to "evolvemix" once. */
    void refreshEvolveMixBinding();
    /** The OFFSET button's menu: free milliseconds or a host-synced division. */
    void showWetOffsetMenu();
    /** Maps control → ID for LFO drops and the modulation popover when the ID is a modulation
        destination, and titles the control with the parameter's name; other IDs are ignored. */
    void registerModulationTarget (juce::Component& control, const juce::String& parameterId);
    const std::unordered_map<juce::Component*, juce::String>& getModulationTargets() const noexcept { return modulationTargets; }
    CornerCard& getCornerCard (int corner) noexcept { return *cornerCards[(size_t) juce::jlimit (0, 7, corner)]; }

    /** Stores the corner (clamped to 0..7) as the processor's editor corner. */
    void selectEditorCorner (int corner);

    /** Opens a new IR-shape editor for corner 0..7 in a callout over the window (see
        IRShapeEditor::showForCorner); the callout owns it. */
    IRShapeEditor* openShapeEditor (int corner);
    /** The eight summary tiles (corners 0..7); the current layout keeps them hidden. */
    IRSummary& getSummaryTile (int corner) noexcept { return *summaryTiles[(size_t) juce::jlimit (0, 7, corner)]; }

    /** Starts region cross-fade slot 0..2 over area (design canvas); ignored in ECO mode, while
        the editor is hidden and for areas narrower than 1. */
    void startRegionTransition (int slot, juce::Rectangle<float> area);

    /** One frame of the loop at time now (seconds); a second call within the same frame finds
        nothing due. */
    void refreshFrame (double now) { refreshFrame (now, isShowing()); }

    /** Where the frame loop and the popups' motion read the time, in seconds; empty is the
        high-resolution counter (design::nowSeconds). Tests and the test bundle hold and step
        it, so a timed motion runs frame by frame whatever the machine's speed. */
    void setAnimationClock (design::AnimationClock);
    double clockNow() const { return design::readClock (clock); }

    /** The OpenGL passes the layer painters run; null paints the plain picture. */
    void setEffectPasses (std::unique_ptr<EditorEffectPasses>);

    //==============================================================================
    // Video takes (EditorVideo.cpp). While the recorder runs a take, each OpenGL render call
    // that holds the message-thread lock hands finished read-backs to the recorder and, when
    // the recorder grants a frame, renders it: the vector pad (view 0) or this whole editor
    // (view 1, optionally through the focus-zoom camera), in the take's theme, with every pass
    // on its full-quality path even in ECO. Popups marked "excludeFromVideo" (the video
    // panel's callout, the recording indicator) and the tooltip never appear in a take.

    /** OpenGL thread, message-thread lock held, context current: paints the design canvas, the
        evolve layer (and with focus zoom the popover layer) into the capture image and queues
        the read-back of the take's picture for frame index. False when nothing was queued (no
        canvas, no frame buffer, the ring refused): the caller answers the slot empty. The
        frame-buffer binding, viewport and glass backdrop are restored. */
    bool renderVideoFrame (const kestrimon::VideoTakeSettings&, std::int64_t index);
    /** The popover layer for a video picture: its own painter, then each visible child in
        order except the tooltip and those marked "excludeFromVideo". Painting thread. */
    void paintPopoverLayerForVideo (juce::Graphics&);
    /** The scaled content's painting (through its SharedVideoSurface): while a whole-editor take
        records in the editor's own theme, the picture just captured for the video stands for
        the content, with the pad's hint, the transition layer and what the capture leaves out
        drawn over it; otherwise the content paints as usual. Painting thread. */
    void paintForVideo (juce::Graphics&);
    /** Message thread, every mouse event of the window: where the pointer is on the canvas, when
        it last moved (moves of 0.5 units or less do not count unless a button is down) and when
        it left the canvas or went over a part kept out of the video. */
    void trackVideoCursor (const juce::MouseEvent&);
    /** The focus and cursor the video shows now: the 420 × 300 area around the pointer until
        2.2 s after its last move, the cursor fading out from 1.1 s to 2.2 s after it and within
        0.22 s of leaving the canvas; the focus key changes with the page and the newest popup.
        OpenGL thread (message-thread lock held). */
    kestrimon::VideoCursorState getVideoCursorState() const;
    /** The recording indicator's click: stops a take that is preparing or recording; then
        closes the video panel when it shows, else opens it (showVideoPanel). Message thread. */
    void recordingIndicatorClicked();
    /** The video panel's callout exists and is visible. Message thread. */
    bool isVideoPanelShowing() const;

    //==============================================================================
    // Read by tests, tools and the benchmark.
    float getLayoutScale() const noexcept { return layoutScale; }
    const editor::Transitions& getTransitions() const noexcept { return transitions; }
    editor::Transitions& getTransitions() noexcept { return transitions; }
    const EcoProbe& getEcoProbe() const noexcept { return ecoProbe; }
    int32_t getPresentedFrames() const noexcept { return paintedFrames.load(); }
    int32_t getFrameRequests() const noexcept { return frameRequests.load(); }
    bool isOpenGLReady() const noexcept { return glReady.load(); }
    juce::Component& getDesignCanvas() noexcept { return designCanvas; }
    juce::Component* findControl (const juce::String& name);
    design::BrandButton& getBrandButton() noexcept { return brandButton; }
    VectorPad& getVectorPad() noexcept { return vectorPad; }
    SequenceGrid& getSequenceGrid() noexcept { return sequenceGrid; }
    LFOCard& getLfoCard (int lfo) noexcept { return *lfoCards[(size_t) juce::jlimit (0, 3, lfo)]; }
    ModulationOverlay& getModulationOverlay() noexcept { return modulationOverlay; }
    EditorEffectPasses* getEffectPasses() noexcept { return effects.get(); }
    EditorVideoCapture& getVideoCapture() noexcept { return *videoCapture; }
    kestrimon::RecordingIndicator& getRecordingIndicator() noexcept { return recordingIndicator; }
    design::FlowTooltip& getTooltip() noexcept { return tooltip; }
    KestrimonLook& getLook() noexcept { return look; }
    bool mainMenuOpen = false; // the brand button's click handler and the main menu write it
    bool xyzShown = true;      // the motion strip shows X, Y, Z (true) or the Motion settings
    /** The captions the design canvas draws over the motion strip, from what it shows now. */
    editor::StripCaptions motionStripCaptions() const;

    /** Section rectangles set by resized (design canvas). */
    juce::Rectangle<int> motionStripArea, knobRowArea, mixerArea, headerArea, statusArea, footerArea;

private:
    void timerCallback() override;
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    class SharedVideoSurface;
    struct VideoCursorListener;
    void setUpVideoCapture();
    void captureVideoFrames();
    void releaseVideoCapture();
    void refreshVideoFrameLoop (float dt, double now);

    void installLayerPainters();
    void setUpControls();
    void paintDesignCanvas (juce::Graphics&);
    void layOutMotionStrip (bool sequenceOn);
    void runThirtyHertzWork();
    void stepGlassOrbs (float dt);
    void updateMixerTooltips();
    uint64_t canvasReadoutsNow() const;
    void bindActions();
    /** Installs the main menu's and the sound library's openers (panelOpeners). */
    void installMenuOpeners();
    /** The main menu at trigger (full, or presets-only), its shell items to handleShellMenuItem. */
    void showShellMenu (juce::Component& trigger, bool full);
    void applyPageButtonColours();
    void applyMotionStripStates();
    /** The sequence clock box and the smooth, swing and humanize lanes: they show and take
        input together. */
    std::array<juce::Component*, 4> sequenceLanes() noexcept;
    void refreshIdleCaptions();
    void followFocusForRecordingKey();
    void deleteFinishedPopups();
    /** The frame with the window's showing state already known: on X11 every isShowing() asks
        the server whether the window is minimised, so a frame asks once. */
    void refreshFrame (double now, bool showing);
    /** isShowing() for the frame loop: the window's minimised state (a server round trip on
        X11) is asked at most four times a second; visibility is read every time. */
    bool isShowingForFrame (double now);
    void startTimerForMode();
    double displayRefreshRate() const;
    std::array<juce::Slider*, 12> glassOrbSliders();

    //==============================================================================
    std::atomic<int32_t> frameRequests { 0 };
    design::AnimationClock clock; // empty: the high-resolution counter
    KestrimonProcessor& processor;
    KestrimonLook look;
    std::vector<std::unique_ptr<design::OwnedCallout>> callouts; // deleted before the look
    VectorPad vectorPad;
    SequenceGrid sequenceGrid;

    Canvas designCanvas, evolveLayer, panelTransitionLayer, popoverLayer, frontLayer;
    ModulationOverlay modulationOverlay { processor, designCanvas };
    juce::Component evolveViewClip;
    editor::Transitions transitions;
    std::unique_ptr<design::InteractionListener> interactionListener;
    std::unique_ptr<EditorEffectPasses> effects;
    std::unique_ptr<EditorVideoCapture> videoCapture = std::make_unique<EditorVideoCapture>();
    std::unique_ptr<juce::MouseListener> videoCursorListener;
    std::uint32_t capturesShown = 0; // frame loop: the newest whole-editor capture on screen
    // Frame loop: the recorder's state at the last frame, so a take that fails puts its reason
    // in the status strip once (the panel that also shows it may be closed).
    kestrimon::SocialVideoRecorder::RecorderState recorderStateSeen = kestrimon::SocialVideoRecorder::idle;
    NavigationHolder navigationHolder; // the sound library's place and chooser between openings

    std::atomic<bool> themeDark { false };
    int ecoSetting = 0;
    EcoProbe ecoProbe;
    std::atomic<bool> ecoActive { false };
    std::atomic<bool> glReleasePending { false };
    std::atomic<int32_t> paintedFrames { 0 };
    int32_t lastFrameRequest = 0; // front-layer painter only
    std::atomic<bool> glReady { false };

    juce::Component scaledContent;
    juce::Viewport viewport { {} };
    float layoutScale = 1.0f;
    bool sequenceOn = false;
    int motionModeCache = 0;
    bool evolvePageWasShown = false;

    // Frame-loop clocks (seconds; -1 = reset).
    double animationClock = -1.0, thirtyHzClock = -1.0, sixtyHzClock = -1.0, fourHzClock = -1.0;
    double lastTickTime = -1.0;
    int lastMotionMode = 0;
    bool lastSequenceOn = false;
    float vectorLevel = 0.0f, evolveLevel = 0.0f;
    uint64_t canvasReadoutsKey = 0; // what the 60 Hz canvas areas showed when last repainted

    juce::OpenGLContext glContext;
    juce::Component::SafePointer<juce::Component> keyListenerHost;
    std::unique_ptr<juce::VBlankAttachment> vblank;
    double lastVBlankTime = -1.0;
    double minimisedAskedAt = -1.0;
    uint64_t folderTextsKey = 0; // fingerprint of the sample-folder state the texts show
    bool minimised = false;

    std::array<ParameterSlider, 11> knobs;
    std::array<ParameterSlider, 2> mixers;
    ParameterSlider outputSlider;
    BackArrowButton backArrow;
    juce::ToggleButton motionToggle { "Motion" };
    juce::TextButton offsetButton { "OFFSET" };
    juce::Component lfoPage;
    std::array<std::unique_ptr<LFOCard>, 4> lfoCards;
    juce::TextButton vectorButton { "VECTOR" }, evolveButton { "EVOLVE" }, lfoButton { "LFO" };
    std::unordered_map<juce::Component*, juce::String> modulationTargets;
    juce::Rectangle<float> dropHighlight;
    juce::Button* springButton = nullptr; // the page button an LFO drag rests on
    double springSince = -1.0;            // when it arrived there; -1 once the page has opened
    std::array<ParameterSlider, 3> xyzSliders;
    juce::ComboBox motionModeBox, motionShapeBox, seqClockBox;
    TimingCombo motionDivisionBox, seqDivisionBox;
    ParameterSlider seqRateSlider, seqSmoothSlider, seqSwingSlider, seqHumanizeSlider;
    ParameterToggle sequencerToggle { "Sequencer" };
    design::BrandButton brandButton;
    HistoryArrowButton undoButton { false }, redoButton { true };
    kestrimon::RecordingIndicator recordingIndicator;
    juce::Component::SafePointer<juce::Component> videoCallout;
    design::FolderButton folderButton { "Sample folder" };
    DiceButton sequenceDice { "Randomize sequence" };
    design::RandomIRButton randomIRButton { "Random IR" };
    juce::TextButton optionsButton { "..." };
    std::unique_ptr<CornerResizer> cornerResizer;
    std::array<std::unique_ptr<IRSummary>, 8> summaryTiles;
    std::array<std::unique_ptr<CornerCard>, 8> cornerCards;

    // Parameter bindings, declared after the controls so that they go first.
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::vector<std::unique_ptr<SliderAttachment>> knobAttachments;
    std::unique_ptr<SliderAttachment> evolveMixAttachment, outputAttachment, wetOffsetAttachment;
    std::array<std::unique_ptr<SliderAttachment>, 3> xyzAttachments;
    std::vector<std::unique_ptr<SliderAttachment>> sequenceAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>> comboAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> sequencerAttachment;
    bool wetOffsetSynced = false;

    design::FlowTooltip tooltip; // last: destroyed first, before the layer it lives in

    friend struct KestrimonEditorTestAccess; // the editor tests reach the controls' visibility
    JUCE_DECLARE_WEAK_REFERENCEABLE (KestrimonEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrimonEditor)
};
