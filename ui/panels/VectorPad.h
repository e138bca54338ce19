#pragma once

#include "evolve/SchoolMotion.h"
#include "ui/panels/EnvironmentMap.h"
#include "ui/panels/VectorPadGeometry.h"

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class KestrimonProcessor;
class EvolvePanel;
class FreezePanel;

/** The editor's view of the vector space: the unit cube of the eight corners, the shape centre
    ("x", "y", "z") in it with its recent path, and the pad's own school of fish following it.
    Dragging in the cube moves the centre in its z plane, a click near a corner flies it there,
    the wheel moves z, arrow and page keys nudge, a right drag turns the view, badges beside the
    corners toggle the corners' Freeze, and in fish view a fish can be picked and dragged, which
    writes its position genes into the Evolve engine.

    Threads: input, updateFromProcessor and setEcoMode on the message thread; paint and
    renderVideoFrame on the OpenGL render thread while it holds the message-thread lock (or on
    the message thread without OpenGL), so they see a consistent pad. Genes and the selected
    fish are written by atomic exchange; parameter writes go to the host inside change gestures.
    The first pad of the process decodes the environment map (allocates about 25 MB) and later
    ones share it; updateFromProcessor
    allocates only while the bounded history and snapshot queues grow. */
class VectorPad : public juce::Component
{
public:
    explicit VectorPad (KestrimonProcessor&);
    ~VectorPad() override;

    /** The per-frame update: view and shape springs, history, motion rate, Evolve display values,
        the school, headings and trail snapshots; then a repaint of what it changed (in the 2-D
        drawing of a settled view only the school, the centre's trail and marker and the
        readout move, so only their area and that of the frame before are redrawn). */
    void updateFromProcessor (double frameSeconds);

    void setEcoMode (bool on);
    bool isEcoMode() const noexcept { return ecoMode; }
    /** The editor's Evolve view is open: fish can be picked and moved. */
    void setFishView (bool on) noexcept { fishView = on; }
    bool isFishView() const noexcept { return fishView; }

    /** The Evolve panel (with the freeze panel on it) that the pad owns. It starts as a hidden
        child of the pad; the editor moves it into its evolve view and shows it on the Evolve
        page. While it is visible each update advances the freeze panel's frame; a fish pick
        refreshes its captions; the ECO switch and the GL release reach it through the pad. */
    EvolvePanel& getEvolvePanel() noexcept { return *evolvePanel; }
    FreezePanel& getFreezePanel() noexcept;

    void paint (juce::Graphics&) override;
    void paintHint (juce::Graphics&);
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;

    /** Takes a finished video frame (frame index, the pad's frame buffer); false when refused. */
    using FrameQueue = std::function<bool (int frameIndex, juce::OpenGLFrameBuffer&)>;
    /** Renders the pad at captureHeight pixels high (width in proportion, rounded up) into its
        frame buffer with the scene pass forced and no hint, readout, selected fish or badges,
        and hands it to queue. OpenGL render thread with a context current; false without one,
        with a zero-height pad, when the frame buffer cannot be made or queue refuses. The frame
        buffer binding and viewport are restored in every case. */
    bool renderVideoFrame (int captureHeight, int frameIndex, const FrameQueue& queue);

    //==============================================================================
    /** Deletes the pad's and the freeze panel's textures, frame buffers and shader programs;
        call with the context that made them current, before it closes. */
    void releaseGLResources();

    //==============================================================================
    // Geometry, also used by the drawing and by tests.
    vectorpad::CubeGeometry getCubeGeometry();
    juce::Point<float> projectToScreen (vectorpad::Vec3);
    vectorpad::Vec3 displayedCentre() const noexcept;
    int fishCount() const noexcept;
    void buildDrawList (std::vector<int>& out) const;
    vectorpad::Vec3 fishPositionAt (int fish, float fraction) const noexcept;

    /** Shape gesture on "x", "y", "z" (message thread). */
    void beginShapeGesture();
    void endShapeGesture();
    void dragShapeCentre (juce::Point<float> pointer);

    // Read access for the editor and tests.
    float getYaw() const noexcept { return yaw; }
    float getPitch() const noexcept { return pitch; }
    float getYawTarget() const noexcept { return yawTarget; }
    float getPitchTarget() const noexcept { return pitchTarget; }
    void setViewAngles (float newYaw, float newPitch) noexcept;
    bool isShapeGestureOpen() const noexcept { return shapeGestureOpen; }
    vectorpad::Vec3 getShapeTarget() const noexcept { return { shapeTarget[0], shapeTarget[1], shapeTarget[2] }; }
    int getDraggedFish() const noexcept { return draggedFish; }
    double getClock() const noexcept { return clock; }
    float getFastBlur() const noexcept { return fastBlur; }
    size_t getHistorySize() const noexcept { return centreHistory.size(); }
    size_t getTrailSnapshotCount() const noexcept { return trailSnapshots.size(); }
    const SchoolMotion::FishRecord& getDisplayedFish (int i) const noexcept { return fishDisplay[(size_t) i]; }
    const EnvironmentMapTexture& getEnvironmentMap() const noexcept { return environmentMap; }
    EnvironmentMapTexture& getEnvironmentMap() noexcept { return environmentMap; }
    /** True when the last paint drew the glass scene (false: the 2-D drawing). */
    bool didLastPaintUseScene() const noexcept { return lastPaintUsedScene; }

    /** One texel row set of the sprite data (272 columns × 5 rows of RGBA floats) and the
        16 corner slots, as the scene shader reads them. Built by prepareSpriteData. */
    struct SpriteData
    {
        static constexpr int columns = vectorpad::numItemIds, rows = 5;
        std::array<float, columns * rows * 4> texels {};
        std::array<float, 16> cornerSlots {};
        int count = 0;
    };
    /** Fills sprite data for the current draw list (no OpenGL); returns the ids whose atlas cell
        must be redrawn in needsDrawing (size 272). */
    void prepareSpriteData (SpriteData&, std::array<bool, vectorpad::numItemIds>& needsDrawing);

private:
    struct Snapshot
    {
        double time = 0.0;
        std::array<vectorpad::Vec3, SchoolMotion::maxFish> positions;
    };
    struct SceneUniforms;

    float raw (const char* id) const noexcept;
    void setParameter (const char* id, float plainValue);
    void nudgeParameter (const char* id, float step);
    void notifyNonParameterChange();
    float motionRate() const noexcept;
    vectorpad::Vec3 fishPosition (int i) const noexcept;

    /** Repaints what the frame's update changed: the whole pad, or when only the moving items
        can have changed, their area now and in the frame before. */
    void repaintChanged();
    /** The area the moving items of the 2-D drawing cover (school, trail, centre marker; the
        readout is repainted apart), or the whole pad while anything else in it may move. */
    juce::Rectangle<int> changingArea();
    float fishDiameter (int fish) const noexcept;
    juce::Rectangle<float> readoutArea() const noexcept;

    bool paintScene (juce::Graphics&, int mode, vectorpad::Vec3 centre);
    void paintFlat (juce::Graphics&, int mode, vectorpad::Vec3 centre);
    bool prepareAtlas();
    void uploadSpriteTexture (const SpriteData&);
    void setSceneUniforms (juce::OpenGLShaderProgram&, const SceneUniforms&);

    KestrimonProcessor& processor;
    std::unique_ptr<juce::OpenGLFrameBuffer> sceneFrameBuffer;
    float videoScale = 0.0f;
    std::vector<vectorpad::Vec3> centreHistory;
    std::vector<double> centreHistoryTimes;
    double clock = 0.0;
    float dnaWhite = 0.0f, dnaBlack = 0.0f, engineBlend = 0.0f;
    bool evolveWasOn = false, sequenceWasOn = false;
    float yawVelocity = 0.0f, pitchVelocity = 0.0f;
    std::array<float, 3> shapeTarget {}, shapeVelocity {}, shapeCurrent {};
    bool shapeGestureOpen = false, pointerHeld = false;
    float fastBlur = 0.0f;
    std::unique_ptr<SchoolMotion> school; // large: on the heap
    std::array<vectorpad::HeadingState, SchoolMotion::maxFish> headingState {};
    std::array<SchoolMotion::FishRecord, SchoolMotion::maxFish> fishDisplay {}, previousFish {};
    std::array<float, SchoolMotion::maxFish> fishSizeFactor {}, fishTrailFactor {};
    std::deque<Snapshot> trailSnapshots;
    std::unique_ptr<EvolvePanel> evolvePanel;
    bool fishView = false;
    int draggedFish = -1;
    std::array<float, 3> fishDragStart {};
    float yaw = vectorpad::initialYaw, pitch = vectorpad::initialPitch;
    float yawAtPress = 0.0f, pitchAtPress = 0.0f;
    float yawTarget = vectorpad::initialYaw, pitchTarget = vectorpad::initialPitch;
    bool rotating = false, badgeClicked = false;
    int lastShape = -1, lastMode = -1;
    juce::String sceneShaderSource;
    std::unique_ptr<juce::OpenGLGraphicsContextCustomShader> sceneShader;
    EnvironmentMapTexture environmentMap;
    bool ecoMode = false;
    bool cubeGeometryValid = false;
    vectorpad::CubeGeometry cubeGeometryCache;
    bool lastPaintUsedScene = false;
    juce::Rectangle<int> lastChangingArea; // the moving items' area at the last repaint
    float yawAtWholeRepaint = 0.0f, pitchAtWholeRepaint = 0.0f; // the view the still parts show
    bool fishDrawnInsideGlass = false; // the last on-screen paint drew the scene (fish at 0.82)

    // Sprites.
    juce::Image spriteAtlas;
    std::array<std::array<float, 8>, vectorpad::numItemIds> spriteCache {};
    std::array<bool, 8> frozenCache {};
    bool atlasValid = false, atlasDark = false;
    GLuint spriteTexture = 0, atlasTextureName = 0;
    std::vector<int> drawList; // scratch of paint and input
    SpriteData spriteData;     // scratch of the scene pass

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VectorPad)
};
