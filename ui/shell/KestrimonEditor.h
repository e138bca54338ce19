#pragma once

#include "ui/design/BrandButton.h"
#include "ui/design/IconButtons.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/ParameterWidgets.h"
#include "ui/design/TimingCombo.h"
#include "ui/panels/CornerCard.h"
#include "ui/panels/DiceButtons.h"
#include "ui/panels/IRSummary.h"
#include "ui/panels/VectorPad.h"
#include "ui/shell/EcoProbe.h"
#include "ui/shell/EditorEffectPasses.h"
#include "ui/shell/EditorTransitions.h"
#include "ui/shell/EditorVideoCapture.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>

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
    ECO flag, transition progress and request counters). */
class KestrimonEditor : public juce::AudioProcessorEditor,
                        private juce::Timer,
                        public juce::KeyListener,
                        public juce::DragAndDropContainer,
                        public juce::DragAndDropTarget,
                        private juce::OpenGLRenderer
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
    bool keyPressed (const juce::KeyPress&) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override {}

    /** The main menu's interface-size items: 0 lays out again ("Fit window"); s > 0 sizes the
        window to s times the design size, limited by the display and at least 0.8. */
    void setInterfaceScale (float s);

    /** The main menu's ECO choice (0 automatic, 1 on, 2 off): stored process-wide and in the
        interface settings file; restarts the frame-rate probe. */
    void setEcoModeSetting (int mode);
    int getEcoModeChoice() const noexcept { return ecoSetting; }
    void applyEcoMode (bool on);
    bool isEcoActive() const noexcept { return ecoActive.load(); }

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

    /** The presets-only main menu (presets, sound library, recent presets, missing impulses),
        opened at trigger: what the Evolve page's presets button calls. Message thread. Inert
        until the main menu is built. */
    void showPresetsMenu (juce::Component& trigger);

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

    /** The OpenGL passes the layer painters run; null paints the plain picture. */
    void setEffectPasses (std::unique_ptr<EditorEffectPasses>);
    /** The recorder's frame capture; null grants no video frame. Set before the context's
        first frame (message thread). */
    void setVideoCapture (std::unique_ptr<EditorVideoCapture> capture) { videoCapture = std::move (capture); }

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
    EditorEffectPasses* getEffectPasses() noexcept { return effects.get(); }
    bool mainMenuOpen = false; // the brand button's click handler and the main menu write it
    bool xyzShown = true;      // the motion strip shows X, Y, Z (true) or the Motion settings

    /** Section rectangles set by resized (design canvas). */
    juce::Rectangle<int> motionStripArea, knobRowArea, mixerArea, headerArea, statusArea, footerArea;

private:
    void timerCallback() override;
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    void installLayerPainters();
    void setUpControls();
    void paintDesignCanvas (juce::Graphics&);
    void layOutMotionStrip (bool sequenceOn);
    void runThirtyHertzWork();
    void stepGlassOrbs (float dt);
    void updateMixerTooltips();
    uint64_t canvasReadoutsNow() const;
    bool isShowingCallout() const;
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
    KestrimonProcessor& processor;
    KestrimonLook look;
    VectorPad vectorPad;

    Canvas designCanvas, evolveLayer, panelTransitionLayer, popoverLayer, frontLayer;
    juce::Component evolveViewClip;
    editor::Transitions transitions;
    std::unique_ptr<design::InteractionListener> interactionListener;
    std::unique_ptr<EditorEffectPasses> effects;
    std::unique_ptr<EditorVideoCapture> videoCapture;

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
    bool lastMotionManual = true, lastSequenceOn = false;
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
    juce::TextButton vectorButton { "VECTOR" }, evolveButton { "EVOLVE" }, lfoButton { "LFO" };
    std::unordered_map<juce::Component*, juce::String> modulationTargets;
    juce::Rectangle<float> dropHighlight;
    std::array<ParameterSlider, 3> xyzSliders;
    juce::ComboBox motionModeBox, motionShapeBox, seqClockBox;
    TimingCombo motionDivisionBox, seqDivisionBox;
    ParameterSlider seqRateSlider, seqSmoothSlider, seqSwingSlider, seqHumanizeSlider;
    ParameterToggle sequencerToggle { "Sequencer" };
    design::BrandButton brandButton;
    HistoryArrowButton undoButton { false }, redoButton { true };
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

    friend struct KestrimonEditorTestAccess; // the editor tests reach the controls' visibility
    JUCE_DECLARE_WEAK_REFERENCEABLE (KestrimonEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrimonEditor)
};
