#pragma once

#include "ui/design/IconButtons.h"
#include "ui/motion/DnaRung.h"
#include "ui/motion/FocusLens.h"
#include "ui/motion/FreezePanelModel.h"
#include "ui/motion/StrandGeometry.h"
#include "ui/panels/LibraryFileChooser.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class KestrimonProcessor;

/** The control surface of the Evolve layer: on one row the engine choice, Capture (Hold with the
    Spectral engine), Stop drone, Solo, Step Shuffle, the fish count, the selected fish's lock and
    Mutate; under it a glass double helix whose 13 rungs are the Evolve controls (the school's
    parameters with all fish selected, one fish's genes with one fish picked in the cube). It
    keeps a status sentence and the Capture caption following the engine's capture and hold
    state, and a right-click menu (Evolve on/off, Random DNA, Edit all fish, and saving or
    loading a Freeze capture as a ".ktevolve" file through the processor's file jobs).

    The panel keeps no copy of parameter state: it reads the processor's raw values and the
    Evolve engine's published fields once per text refresh (at most 144 Hz, from advanceFrame)
    and on every direct call of updateTexts. Its edits are parameter writes that notify the host,
    attachments' gestures, and the engine's atomic request counters, lock bytes and selected
    fish; after a non-parameter edit it tells the host so.

    Threads: everything on the message thread, except paint, which runs on the OpenGL render
    thread while the framework holds the message-thread lock (or on the message thread without
    OpenGL) and reads the animation state advanceFrame writes. GL objects are made lazily in
    paint and freed by releaseGLResources, which must run on the OpenGL thread with the context
    current (the editor calls it from openGLContextClosing through the vector pad). */
class FreezePanel : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit FreezePanel (KestrimonProcessor&);
    ~FreezePanel() override;

    /** The Capture button with its quarter-note pulse halo. */
    class CaptureButton : public juce::TextButton
    {
    public:
        using juce::TextButton::TextButton;
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
        float pulse = 0.0f; // 0..1, set by the panel's frame
    };

    /** The spectral status dot inside the engine box: breathing while the live spectrum runs. */
    class SpectralLight : public juce::Component
    {
    public:
        SpectralLight();
        void paint (juce::Graphics&) override;
        bool live = false;
        double phase = 0.0; // seconds
    };

    //==============================================================================
    /** Rebinding when the selected fish or the engine changed, captions, enable states and the
        status. Reads the processor; allocates the strings it sets. */
    void updateTexts();
    /** One frame of dt seconds (the vector pad clamps it to 0.001..0.05) while the Evolve panel
        is visible: clocks, beat pulse, camera, lens, rung lights, twist, the 144 Hz texts and
        the rung layout. */
    void advanceFrame (double dt);
    /** Rung bounds on the zoomed, lensed strand. */
    void layoutRungs();
    /** The editor, when the Evolve page becomes visible: the lens and zoom start idle and the
        rungs are laid out again. */
    void resetStrandLens();
    /** Forces the next updateTexts to rebind the rungs (and register them again). */
    void invalidateBinding() noexcept { boundFish = -2; }
    /** The ECO switch: the strand is drawn in 2-D (video frames still use the shaders). Clears
        the scene-ready flag when switching on, and repaints. */
    void setEcoMode (bool on);
    bool isEcoMode() const noexcept { return ecoMode; }
    /** OpenGL thread with the context current: deletes the strand texture, the frame buffers
        and the shader programs, and clears the scene-ready flag. */
    void releaseGLResources();

    /** Called with (control, parameter ID) for every rung after each rebinding, then with the
        COLLAPSE rung; the editor registers them as modulation targets. */
    std::function<void (juce::Component*, const juce::String&)> onBindModulationTarget;
    /** The presets button: opens the editor's presets-only main menu at the trigger. */
    std::function<void (juce::Component& trigger)> onShowPresets;

    //==============================================================================
    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** The right-click menu as it stands now. */
    juce::PopupMenu buildMenu();
    /** Carries out a menu result (0: dismissed, nothing happens). */
    void handleMenuResult (int result);
    /** The Capture / Hold button's action. */
    void onCapture();

    /** COLLAPSE, then the 12 rungs' values normalised by their ranges. */
    freeze::StrandValues collectRungValues() const;

    //==============================================================================
    // Read by the editor, the gallery and tests.
    int getBoundFish() const noexcept { return boundFish; }
    const juce::String& getCaptureStatus() const noexcept { return captureStatus; }
    const freeze::RowTotals& getRowStatTotals() const noexcept { return rowStatTotals; }
    const juce::String& getRungLabel (int index) const { return rungLabels[(size_t) index]; }
    DnaRung& getRung (int index) noexcept { return rungs[(size_t) index]; }
    DnaRung& getCollapseRung() noexcept { return collapseRung; }
    CaptureButton& getCaptureButton() noexcept { return captureButton; }
    SpectralLight& getStatusDot() noexcept { return statusDot; }
    juce::TextButton& getStopDroneButton() noexcept { return stopDroneButton; }
    juce::TextButton& getSoloButton() noexcept { return soloButton; }
    juce::TextButton& getStepShuffleButton() noexcept { return stepShuffleButton; }
    juce::TextButton& getMutateButton() noexcept { return mutateButton; }
    juce::TextButton& getPresetsButton() noexcept { return presetsButton; }
    design::LockButton& getLockButton() noexcept { return lockButton; }
    juce::ComboBox& getEngineBox() noexcept { return engineBox; }
    juce::Slider& getFishCountSlider() noexcept { return fishCountSlider; }
    const freeze::StrandCamera& getCamera() const noexcept { return camera; }
    juce::Point<float> getLensCentre() const noexcept { return lensCentre; }
    bool isLensStarted() const noexcept { return lensStarted; }
    float getHoverAmount() const noexcept { return hoverAmount; }
    float getTwist() const noexcept { return twist; }
    double getClock() const noexcept { return clock; }
    /** True when the last paint drew the strand through the shaders (false: in 2-D). */
    bool didLastPaintUseShaders() const noexcept { return lastPaintUsedShaders; }
    bool isSceneReady() const noexcept { return sceneReady.load(); }
    bool holdsGLResources() const noexcept;
    unsigned int getStrandTextureName() const noexcept { return strandTexture; }
    const FocusLens& getFocusLens() const noexcept { return focusLens; }
    /** The pointer position the next frame uses; tests set it to drive the lens without a mouse. */
    std::optional<juce::Point<float>> pointerOverride;

private:
    struct FieldUniforms;

    float raw (const char* id) const noexcept;
    void setPlain (const char* id, float plainValue);
    void notifyHost();
    void rebind (int fish);
    void stepRungLights (float dt);
    void stepTwist (float dt);
    void applyTopRowLayout();
    juce::Point<float> pointerPosition() const;
    bool pointerOverPanel() const;
    void chooseCaptureFile (bool save);

    bool paintShaderStrand (juce::Graphics&);
    void drawStrandSoftware (juce::Graphics&, juce::Rectangle<float> strandRect);
    void setFieldUniforms (juce::OpenGLShaderProgram&, const FieldUniforms&);
    void uploadStrandTexture (const freeze::StrandPoints&);

    KestrimonProcessor& processor;

    design::LockButton lockButton;
    juce::TextButton soloButton { "Solo" };
    CaptureButton captureButton { "Capture" };
    juce::TextButton stopDroneButton { "Stop drone" };
    juce::TextButton mutateButton { "Mutate" };
    SpectralLight statusDot;
    juce::ComboBox engineBox { "Evolve engine" };
    juce::TextButton stepShuffleButton { "Step Shuffle" };
    juce::TextButton presetsButton { "Presets" };
    DnaRung collapseRung;
    juce::Slider fishCountSlider;
    std::array<DnaRung, freeze::numRungs> rungs;
    std::array<juce::String, freeze::numRungs> rungLabels;

    // Bindings, declared after the controls so that they are released first.
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::array<std::unique_ptr<SliderAttachment>, freeze::numRungs> rungAttachments;
    std::unique_ptr<SliderAttachment> collapseAttachment, fishCountAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> soloAttachment, stepShuffleAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> engineAttachment;

    int boundFish = -2; // -1 all fish, 0..255 one fish, -2 rebind at the next update
    bool lastEngineSpectral = false;

    // Animation (message thread; paint reads it under the message-thread lock).
    double clock = 0.0, textClock = -1.0;
    float age = 0.0f;
    float twist = 0.0f, twistVelocity = 0.0f;
    bool lensStarted = false;
    juce::Point<float> lensCentre;
    float hoverAmount = 0.0f;
    double beatPhase = 0.0, lastHostPosition = std::numeric_limits<double>::quiet_NaN();
    freeze::StrandCamera camera;
    freeze::StrandPoints strandPoints {}; // scratch of layout and paint

    // Rendering (OpenGL thread).
    std::unique_ptr<juce::OpenGLGraphicsContextCustomShader> fieldShader;
    unsigned int strandTexture = 0;
    struct UniformLocations
    {
        unsigned int program = 0;
        std::array<int, 12> at {};
    } uniformLocations;
    FocusLens focusLens;
    std::atomic<bool> sceneReady { false };
    bool lastPaintUsedShaders = false;

    freeze::RowTotals rowStatTotals;
    juce::String captureStatus;
    bool ecoMode = false;
    /** The Freeze capture items' file chooser (the sound library's, which tests answer), or a
        save's overwrite question; a new one, or the panel's end, closes it unanswered. */
    std::unique_ptr<LibraryFileChooser> activeChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FreezePanel)
};
