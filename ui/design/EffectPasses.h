#pragma once

#include <juce_opengl/juce_opengl.h>
#include <array>
#include <atomic>

/** The editor's three OpenGL effect holders. Each pass runs on the OpenGL thread inside the
    editor's painting (a graphics context of the framework's OpenGL renderer): it copies pixels of
    the current framebuffer into textures, blurs them at reduced size in two separable passes and
    fills an area with a fragment shader of its own. Every way out of a pass, a failure included,
    restores the framebuffer, the viewport and texture unit 0 it found. Without a current context,
    with an empty viewport, a shader that does not compile or a frame buffer that cannot be made
    a pass silently does nothing for that frame and the plain picture stands.

    GL objects live between the pass that makes them and the next release(); release() must run
    with the context current (the editor calls it from openGLContextClosing, when ECO turns on,
    and the transitions call it themselves when the viewport size changes). */

/** A blurred quarter-size copy of the finished scene, read by design::paintGlassSurface so that
    popups, menus, callouts and tooltips look like frosted glass over it. */
class GlassBackdrop
{
public:
    GlassBackdrop();
    ~GlassBackdrop();

    /** Call where everything behind the glass surfaces has been drawn. Copies and blurs the
        viewport and makes this holder the calling thread's current backdrop. */
    void capture (juce::LowLevelGraphicsContext&);
    void release();

    /** The backdrop captured for the frame being painted on this thread, or nullptr. */
    static GlassBackdrop* current() noexcept;
    /** The editor clears it when it skips the capture (ECO, nothing glass on screen). */
    static void clearCurrent() noexcept;
    /** Puts back a backdrop saved with current() (a video frame renders between two passes of
        the screen's frame and must leave the screen's backdrop as it found it). */
    static void setCurrent (GlassBackdrop*) noexcept;

    /** Fills area (device pixels, rounded) with the frosted backdrop; false when the backdrop
        is not usable in the current context (then nothing is drawn). */
    bool fillBackdrop (juce::LowLevelGraphicsContext&, juce::Rectangle<int> area);

    bool hasTextures() const noexcept { return sceneTexture != 0 || blurredTarget.isValid(); }
    juce::Point<int> capturedSize() const noexcept { return { width, height }; }

private:
    juce::OpenGLFrameBuffer horizontalTarget, blurredTarget;
    unsigned int sceneTexture = 0;
    int width = 0, height = 0;
    std::array<float, 2> horizontalFraction { 1.0f, 1.0f }, blurredFraction { 1.0f, 1.0f };
    juce::OpenGLContext* context = nullptr;
    juce::OpenGLGraphicsContextCustomShader placeholderShader, blurShader, backdropShader;
    JUCE_DECLARE_NON_COPYABLE (GlassBackdrop)
};

/** Up to three rectangular regions of the design canvas cross-faded from the previous picture
    to the new one, with a short defocus in the middle of the exchange. The editor starts a slot
    with start() (message thread) and advances it with advance(); render() runs on the OpenGL
    thread after the panels. */
class RegionTransition
{
public:
    static constexpr int numSlots = 3;
    static constexpr float durations[numSlots] { 0.20f, 0.18f, 0.16f };

    RegionTransition();
    ~RegionTransition();

    /** Message thread: region and clip (clip width 0 = none) in canvas units. The geometry is
        stored before the generation is incremented, so a pass that sees the new generation sees
        the new geometry. */
    void start (int slot, juce::Rectangle<float> region, juce::Rectangle<float> clip);
    /** Message thread, once per frame: elapsed += dt, progress = min(1, elapsed / duration). */
    void advance (float dt);
    /** ECO on: every slot idle. */
    void finishAll();
    /** The slot's progress, set by an owner that keeps its own clock instead of advance(). */
    void setProgress (int slot, float p) noexcept;

    float getProgress (int slot) const noexcept { return slots[(size_t) slot].progress.load(); }
    bool isActive() const noexcept;

    /** OpenGL thread. g paints the editor; canvas is the design canvas inside it. */
    void render (juce::Graphics& g, juce::Component& editor, juce::Component& canvas);
    void release();

    /** Whether the last render composited the slot (for tests and the gallery). */
    bool wasDrawn (int slot) const noexcept { return slots[(size_t) slot].drawn.load(); }
    bool hasTextures() const noexcept;

private:
    struct Slot
    {
        std::atomic<int> requestedGeneration { 0 };
        int seenGeneration = 0;
        std::atomic<float> progress { 1.0f };
        std::array<std::atomic<float>, 4> region {}, clip {};
        float elapsed = 0.0f;
        juce::Rectangle<int> pixelRect;
        unsigned int beforeTexture = 0, currentTexture = 0;
        juce::OpenGLFrameBuffer softBefore, softCurrent, scratch;
        std::array<float, 2> softBeforeFraction { 1.0f, 1.0f }, softCurrentFraction { 1.0f, 1.0f }, scratchFraction { 1.0f, 1.0f };
        bool beforeCaptured = false;
        float pixelsPerUnitX = 0.0f, pixelsPerUnitY = 0.0f;
        std::atomic<bool> drawn { false };
    };

    void releaseSlot (Slot&);

    std::array<Slot, numSlots> slots;
    juce::OpenGLFrameBuffer lastFrame;
    int width = 0, height = 0;
    std::atomic<bool> available { false };
    juce::OpenGLGraphicsContextCustomShader placeholderShader, blurShader, fadeShader;
    JUCE_DECLARE_NON_COPYABLE (RegionTransition)
};

/** Two full-frame effects: the glass window opening that accompanies a panel opening over the
    editor, and the ripple that accompanies a change of theme. */
class WindowTransition
{
public:
    static constexpr double openingMilliseconds = 1260.0;
    static constexpr float rippleSeconds = 1.75f;

    WindowTransition();
    ~WindowTransition();

    /** Message thread. bounds are fractions of the frame, cornerRadius a fraction of its
        height; stored before progress is set to 0. */
    void startWindowOpening (juce::Rectangle<float> bounds, float cornerRadius, double nowMs);
    /** Message thread: the theme changed. */
    void startRipple();
    /** Message thread, once per frame. */
    void advance (float dt, double nowMs);
    /** ECO on: idle unless a window opening runs. */
    void finish();
    /** The progress, set by an owner that keeps its own clock instead of advance(). */
    void setProgress (float p) noexcept { progress.store (juce::jlimit (0.0f, 1.0f, p)); }

    float getProgress() const noexcept { return progress.load(); }
    bool isActive() const noexcept { return progress.load() < 1.0f; }
    bool isWindowOpening() const noexcept;
    bool wasDrawn() const noexcept { return drawn.load(); }
    void clearDrawn() noexcept { drawn = false; }

    /** OpenGL thread, after everything the effect covers. */
    void render (juce::LowLevelGraphicsContext&);
    void release();
    bool hasTextures() const noexcept { return previousTexture != 0 || currentTexture != 0 || lastFrameTexture != 0; }
    bool hasPreviousPicture() const noexcept { return previousTexture != 0; }

private:
    unsigned int previousTexture = 0, currentTexture = 0, lastFrameTexture = 0;
    int width = 0, height = 0;
    int seenGeneration = 0;
    juce::OpenGLFrameBuffer softPrevious, softCurrent, scratch;
    std::array<float, 2> blurFraction { 1.0f, 1.0f };
    std::atomic<int> requestedGeneration { 0 };
    std::atomic<float> progress { 1.0f };
    std::atomic<float> rippleElapsed { 0.0f };
    std::array<std::atomic<float>, 4> windowBounds {};
    std::atomic<float> cornerRadius { 0.0f };
    std::atomic<double> startTime { 0.0 };
    std::atomic<bool> drawn { false };
    juce::OpenGLGraphicsContextCustomShader placeholderShader, blurShader, windowShader, rippleShader;
    JUCE_DECLARE_NON_COPYABLE (WindowTransition)
};
