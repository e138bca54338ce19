/*
 * Three OpenGL screen effects drawn in between the renderer's own drawing. Each one flushes the
 * renderer, records GL state in a GLStateGuard and fills through custom shaders. GlassBackdrop
 * copies the framebuffer, blurs it at quarter size with two one-dimensional passes and later fills
 * areas with the blurred picture; the last backdrop captured on a thread is reachable through
 * current(). RegionTransition keeps a copy of each finished frame and, per slot, fades a region
 * from its look in that copy to its live look, using blurred versions of both. WindowTransition
 * draws a window-opening effect over the live frame, or a ripple from the frame saved before
 * startRipple to the live one; requests and progress are atomics that render reads each frame.
 */
#include "ui/design/EffectPasses.h"

#include "ui/design/EffectShaders.h"
#include "ui/design/GLFrameTargets.h"
#include "ui/design/GLStateGuard.h"
#include "ui/design/ShapeHelpers.h"

using namespace juce::gl;

namespace
{
// Each thread has its own current backdrop. capture sets it on success; release, the destructor
// and clearCurrent clear it.
thread_local GlassBackdrop* currentBackdropOfThread = nullptr;

using Fraction = std::array<float, 2>;

// When a shader fails to compile, the calling pass draws nothing.
bool compiles (juce::OpenGLGraphicsContextCustomShader& shader, juce::LowLevelGraphicsContext& g)
{
    return shader.checkCompilation (g).wasOk();
}

/** Filling nothing with the placeholder makes the renderer draw what it has queued and leave no
    program of its own active, so raw GL calls that follow see a settled pipeline. */
void flushRenderer (juce::OpenGLGraphicsContextCustomShader& placeholder, juce::LowLevelGraphicsContext& g)
{
    placeholder.fillRect (g, {});
}

/** Copies a rectangle (GL window coordinates) of the bound read framebuffer into tex on unit:
    a whole-image copy when asked or when tex is new, a sub-image copy otherwise. */
void copyIntoTexture (unsigned int& tex, int unit, juce::Rectangle<int> glRect, bool wholeImage)
{
    // The unit is activated before binding so the texture lands on that unit.
    glActiveTexture (GL_TEXTURE0 + static_cast<GLenum> (unit));
    // A new texture has no storage, so its first copy has to allocate it with a whole-image copy.
    if (tex == 0)
    {
        glGenTextures (1, &tex);
        wholeImage = true;
    }
    glBindTexture (GL_TEXTURE_2D, tex);
    if (wholeImage)
    {
        // Allocates storage at glRect's size, and sets the sampling parameters each time storage
        // is made.
        glCopyTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA, glRect.getX(), glRect.getY(), glRect.getWidth(), glRect.getHeight(), 0);
        design::setLinearClampedSampling();
    }
    else
    {
        // Writes into existing storage, so glRect must fit inside it; callers ask for a whole copy
        // whenever the size changes.
        glCopyTexSubImage2D (GL_TEXTURE_2D, 0, 0, 0, glRect.getX(), glRect.getY(), glRect.getWidth(), glRect.getHeight());
    }
}

void deleteTexture (unsigned int& tex)
{
    if (tex != 0)
        glDeleteTextures (1, &tex);
    // Zero marks the texture as absent, so the next copy creates it again.
    tex = 0;
}

// sourceFraction is the part of the source texture that holds the image: {1, 1} for copied
// textures, or the value ensureFrameTarget reports for frame targets. step and prefilter go
// straight to the shader's sourceStep and prefilter.
struct BlurPass
{
    const char* sampler;
    int unit;
    unsigned int source;
    juce::Point<int> sourceSize;
    Fraction sourceFraction;
    juce::Point<float> axis;
    float step = 1.0f;
    float prefilter = 0.0f;
};

/** One 1-D pass: fills the whole target in white with the blur shader through a graphics
    context made for the target. */
void runBlurPass (juce::OpenGLContext& context, juce::OpenGLGraphicsContextCustomShader& shader,
                  const BlurPass& pass, juce::OpenGLFrameBuffer& target)
{
    const auto tw = target.getWidth(), th = target.getHeight();
    // The callback runs when fillRect activates the program, so it captures the pass by value. The
    // previously active texture unit is restored after binding, so the renderer's record of it
    // stays correct.
    shader.onShaderActivated = [pass, tw, th] (juce::OpenGLShaderProgram& program)
    {
        GLint active = GL_TEXTURE0;
        glGetIntegerv (GL_ACTIVE_TEXTURE, &active);
        glActiveTexture (GL_TEXTURE0 + static_cast<GLenum> (pass.unit));
        glBindTexture (GL_TEXTURE_2D, pass.source);
        glActiveTexture ((GLenum) active);
        program.setUniform (pass.sampler, (GLint) pass.unit);
        program.setUniform ("destinationSize", (GLfloat) tw, (GLfloat) th);
        program.setUniform ("sourceSize", (GLfloat) pass.sourceSize.x, (GLfloat) pass.sourceSize.y);
        program.setUniform ("textureFraction", pass.sourceFraction[0], pass.sourceFraction[1]);
        program.setUniform ("axis", pass.axis.x, pass.axis.y);
        program.setUniform ("sourceStep", pass.step);
        program.setUniform ("prefilter", pass.prefilter);
    };
    {
        // The callback must stay set until this context is destroyed, because that is when it
        // draws.
        auto g = juce::createOpenGLGraphicsContext (context, target);
        g->setFill (juce::Colours::white);
        shader.fillRect (*g, { tw, th });
    } // the context draws and rebinds the framebuffer it found here
    // Cleared so that a later fill with this shader cannot rebind this pass's textures.
    shader.onShaderActivated = nullptr;
}

} // namespace

//==============================================================================
GlassBackdrop::GlassBackdrop()
    : placeholderShader (design::shaders::placeholder()),
      blurShader (design::shaders::blur ("sceneImage", 6, 18.0f)),
      backdropShader (design::shaders::backdrop())
{
}

GlassBackdrop::~GlassBackdrop()
{
    // Clears only this thread's pointer, and only when it points at this object.
    if (currentBackdropOfThread == this)
        currentBackdropOfThread = nullptr;
}

GlassBackdrop* GlassBackdrop::current() noexcept { return currentBackdropOfThread; }
void GlassBackdrop::clearCurrent() noexcept { currentBackdropOfThread = nullptr; }
void GlassBackdrop::setCurrent (GlassBackdrop* backdrop) noexcept { currentBackdropOfThread = backdrop; }

void GlassBackdrop::capture (juce::LowLevelGraphicsContext& g)
{
    auto* gl = juce::OpenGLContext::getCurrentContext();
    if (gl == nullptr)
        return;
    // Remembered so that fillBackdrop draws only in the context that did the capture.
    context = gl;
    // Queued drawing has to reach the framebuffer before it is copied.
    flushRenderer (placeholderShader, g);
    if (! compiles (blurShader, g))
        return;

    design::GLStateGuard guard;
    const auto viewport = juce::Rectangle<int> (guard.viewport[0], guard.viewport[1], guard.viewport[2], guard.viewport[3]);
    if (viewport.getWidth() < 1 || viewport.getHeight() < 1)
        return;

    // A size change reallocates the scene texture; otherwise the copy reuses its storage. The
    // scene sits on unit 5.
    const auto sizeChanged = viewport.getWidth() != width || viewport.getHeight() != height;
    copyIntoTexture (sceneTexture, 5, viewport, sizeChanged);
    width = viewport.getWidth();
    height = viewport.getHeight();

    // Blur targets are a quarter of the viewport and at least 1 px: 1000 × 600 gives 250 × 150.
    const auto w = juce::jmax (1, width / 4), h = juce::jmax (1, height / 4);
    bool remade = false;
    // On failure the previous blurred picture stays and current is left unchanged.
    if (! design::ensureFrameTarget (*gl, horizontalTarget, w, h, horizontalFraction, remade)
        || ! design::ensureFrameTarget (*gl, blurredTarget, w, h, blurredFraction, remade))
        return;

    // The horizontal pass reads the full-size scene along axis {4, 0}. The vertical pass reads the
    // horizontal result using the fraction its target reported. The backdrop becomes current only
    // after both passes have run.
    runBlurPass (*gl, blurShader, { "sceneImage", 5, sceneTexture, { width, height }, { 1.0f, 1.0f }, { 4.0f, 0.0f } }, horizontalTarget);
    runBlurPass (*gl, blurShader, { "sceneImage", 5, horizontalTarget.getTextureID(), { w, h }, horizontalFraction, { 0.0f, 1.0f } }, blurredTarget);
    currentBackdropOfThread = this;
}

bool GlassBackdrop::fillBackdrop (juce::LowLevelGraphicsContext& g, juce::Rectangle<int> area)
{
    // False tells the caller nothing was drawn: there was no capture yet, a different GL context
    // is current, no blurred picture exists, or the shader failed.
    if (context == nullptr || context != juce::OpenGLContext::getCurrentContext() || ! blurredTarget.isValid()
        || ! compiles (backdropShader, g))
        return false;

    // Values are copied for the callback, which runs inside fillRect; imageSize is the full
    // viewport size, not the quarter-size target's.
    const auto tex = blurredTarget.getTextureID();
    const auto size = juce::Point<int> (width, height);
    const auto fraction = blurredFraction;
    backdropShader.onShaderActivated = [tex, size, fraction] (juce::OpenGLShaderProgram& program)
    {
        design::bindTextureSampler (program, "backdropImage", 5, tex);
        program.setUniform ("imageSize", (GLfloat) size.x, (GLfloat) size.y);
        program.setUniform ("textureFraction", fraction[0], fraction[1]);
    };
    g.setFill (juce::Colours::white);
    backdropShader.fillRect (g, area);
    backdropShader.onShaderActivated = nullptr;
    return true;
}

void GlassBackdrop::release()
{
    if (currentBackdropOfThread == this)
        currentBackdropOfThread = nullptr;
    // GL deletes need a current context; without one the id is just reset to 0. The context is
    // reset to null, so fillBackdrop returns false until the next capture.
    if (juce::OpenGLContext::getCurrentContext() != nullptr)
        deleteTexture (sceneTexture);
    sceneTexture = 0;
    horizontalTarget.release();
    blurredTarget.release();
    width = height = 0;
    horizontalFraction = blurredFraction = { 1.0f, 1.0f };
    context = nullptr;
}

//==============================================================================
RegionTransition::RegionTransition()
    : placeholderShader (design::shaders::placeholder()),
      blurShader (design::shaders::blur ("sourceImage", 6, 12.5f)),
      fadeShader (design::shaders::regionFade())
{
}

RegionTransition::~RegionTransition() = default;

void RegionTransition::start (int slot, juce::Rectangle<float> region, juce::Rectangle<float> clip)
{
    // Out-of-range slots are ignored.
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;
    auto& s = slots[(size_t) slot];
    const float r[4] { region.getX(), region.getY(), region.getWidth(), region.getHeight() };
    const float c[4] { clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight() };
    // A clip width of 0 means the slot is rendered without a clip.
    for (size_t i = 0; i < 4; ++i)
    {
        s.region[i].store (r[i]);
        s.clip[i].store (c[i]);
    }
    // elapsed restarts, and the generation bump tells render on its next frame that this request
    // needs a before picture.
    s.elapsed = 0.0f;
    s.progress.store (0.0f);
    s.requestedGeneration.fetch_add (1);
}

void RegionTransition::advance (float dt)
{
    for (int k = 0; k < numSlots; ++k)
    {
        auto& s = slots[(size_t) k];
        // A finished slot stays finished until start is called again. Progress is elapsed time
        // over the slot's duration, capped at 1: for a duration of 0.25 s and dt 0.1, three calls
        // give 0.4, 0.8 and 1.
        if (s.progress.load() >= 1.0f)
            continue;
        s.elapsed += dt;
        s.progress.store (juce::jmin (1.0f, s.elapsed / durations[k]));
    }
}

void RegionTransition::finishAll()
{
    // render then skips every slot; textures are kept.
    for (auto& s : slots)
        s.progress.store (1.0f);
}

void RegionTransition::setProgress (int slot, float p) noexcept
{
    // Clamped to 0..1, so setting 1 finishes the slot.
    if (juce::isPositiveAndBelow (slot, numSlots))
        slots[(size_t) slot].progress.store (juce::jlimit (0.0f, 1.0f, p));
}

bool RegionTransition::isActive() const noexcept
{
    for (auto& s : slots)
        if (s.progress.load() < 1.0f)
            return true;
    return false;
}

bool RegionTransition::hasTextures() const noexcept
{
    // True while any GL object is held, so callers can tell whether release has anything to free.
    if (lastFrame.isValid())
        return true;
    for (auto& s : slots)
        if (s.beforeTexture != 0 || s.currentTexture != 0 || s.softBefore.isValid())
            return true;
    return false;
}

void RegionTransition::render (juce::Graphics& graphics, juce::Component& editor, juce::Component& canvas)
{
    auto* gl = juce::OpenGLContext::getCurrentContext();
    if (gl == nullptr)
        return;
    auto& g = graphics.getInternalContext();
    // drawn is reset every frame and set only for slots composited in this frame.
    for (auto& s : slots)
        s.drawn = false;
    flushRenderer (placeholderShader, g);

    design::GLStateGuard guard;
    const auto vx = guard.viewport[0], vy = guard.viewport[1], W = guard.viewport[2], H = guard.viewport[3];
    if (W < 1 || H < 1 || editor.getWidth() < 1 || editor.getHeight() < 1)
        return;

    // GL objects sized for the old viewport are dropped. lastFrame is initialised again below, so
    // this frame has no before picture to capture from.
    if (W != width || H != height)
    {
        release();
        width = W;
        height = H;
    }

    const auto lastFrameWasValid = lastFrame.isValid();
    // lastFrameWasValid is read before initialising. A request first seen on a frame with no saved
    // frame is marked as seen but is never captured, and its slot draws nothing until it finishes.
    if (! lastFrameWasValid && ! lastFrame.initialise (*gl, W, H))
        return;

    // Canvas units to GL pixels (top-left origin, viewport-relative).
    const auto origin = editor.getLocalPoint (&canvas, juce::Point<float> (0.0f, 0.0f));
    // Canvas points (0, 0) and (100, 100), mapped into the editor, give editor pixels per canvas
    // unit, and sx and sy scale editor pixels to viewport pixels. Example: with the canvas zoomed
    // 2× and a 2× viewport (editor 800, viewport 1600), ppuX = 200 × 0.01 × 2 = 4 pixels per unit.
    const auto hundred = editor.getLocalPoint (&canvas, juce::Point<float> (100.0f, 100.0f));
    const auto sx = (float) W / (float) editor.getWidth(), sy = (float) H / (float) editor.getHeight();
    const auto ppuX = (hundred.x - origin.x) * 0.01f * sx, ppuY = (hundred.y - origin.y) * 0.01f * sy;
    // A collapsed or mirrored canvas returns here, before this frame is saved into lastFrame.
    if (! (ppuX > 0.0f && ppuY > 0.0f))
        return;
    const auto toPixels = juce::AffineTransform::scale (ppuX, ppuY).translated (origin.x * sx, origin.y * sy);

    const auto fadeAvailable = compiles (fadeShader, g) && compiles (blurShader, g);
    // available records whether both shaders compile.
    available = fadeAvailable;

    for (auto& s : slots)
    {
        const auto generation = s.requestedGeneration.load();
        const auto isNew = generation != s.seenGeneration;
        // A new generation resets beforeCaptured even for a finished slot or when the shaders
        // fail, so an older before picture is never reused.
        if (isNew)
        {
            s.seenGeneration = generation;
            s.beforeCaptured = false;
        }
        if (s.progress.load() >= 1.0f || ! fadeAvailable)
            continue;

        // The before picture is cut from lastFrame, the previous finished frame, and only on the
        // frame where a request is first seen. lastFrame was copied from the viewport's corner, so
        // no viewport offset applies, but GL rows count from the bottom: with H 600, a rect at y
        // 100 and 50 high is read from y 450.
        if (isNew && lastFrameWasValid)
        {
            const auto region = juce::Rectangle<float> (s.region[0], s.region[1], s.region[2], s.region[3]);
            // The region is clipped to the viewport; a region lying wholly outside is skipped and
            // stays uncaptured.
            const auto rect = region.transformedBy (toPixels).getSmallestIntegerContainer().getIntersection ({ W, H });
            if (rect.isEmpty())
                continue;
            // A new size reallocates the before texture.
            const auto sizeChanged = rect.getWidth() != s.pixelRect.getWidth() || rect.getHeight() != s.pixelRect.getHeight();
            s.pixelRect = rect;
            s.pixelsPerUnitX = ppuX;
            s.pixelsPerUnitY = ppuY;
            // copyIntoTexture reads from the bound framebuffer, so lastFrame is bound just for
            // this copy.
            glBindFramebuffer (GL_FRAMEBUFFER, lastFrame.getFrameBufferID());
            copyIntoTexture (s.beforeTexture, 6, { rect.getX(), H - rect.getBottom(), rect.getWidth(), rect.getHeight() }, sizeChanged);
            glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) guard.framebuffer);
            s.beforeCaptured = true;
        }
        if (! s.beforeCaptured)
            continue;

        const auto& rect = s.pixelRect;
        // The live picture of the same rectangle, this time including the viewport offset, is
        // copied every frame.
        const auto glRect = juce::Rectangle<int> (vx + rect.getX(), vy + H - rect.getBottom(), rect.getWidth(), rect.getHeight());
        copyIntoTexture (s.currentTexture, 6, glRect, isNew);

        // Soft images are half size, and all three targets must exist.
        const auto hw = juce::jmax (1, rect.getWidth() / 2), hh = juce::jmax (1, rect.getHeight() / 2);
        bool remade = false;
        if (! design::ensureFrameTarget (*gl, s.softBefore, hw, hh, s.softBeforeFraction, remade)
            || ! design::ensureFrameTarget (*gl, s.softCurrent, hw, hh, s.softCurrentFraction, remade)
            || ! design::ensureFrameTarget (*gl, s.scratch, hw, hh, s.scratchFraction, remade))
            continue;

        const auto size = juce::Point<int> (rect.getWidth(), rect.getHeight());
        auto blurInto = [&] (unsigned int source, juce::OpenGLFrameBuffer& target)
        {
            // Both passes span the same canvas distance, so the blur looks alike at any zoom. The
            // horizontal pass steps 2 × pixels-per-unit over the full-size picture; the vertical
            // pass steps pixels-per-unit over the half-size result.
            runBlurPass (*gl, blurShader, { "sourceImage", 6, source, size, { 1.0f, 1.0f }, { 1.0f, 0.0f }, 2.0f * s.pixelsPerUnitX }, s.scratch);
            runBlurPass (*gl, blurShader, { "sourceImage", 6, s.scratch.getTextureID(), { hw, hh }, s.scratchFraction, { 0.0f, 1.0f }, s.pixelsPerUnitY }, target);
        };
        // The before picture is blurred once per request, or again when a target was recreated and
        // lost its contents; the live picture is blurred every frame.
        if (isNew || remade)
            blurInto (s.beforeTexture, s.softBefore);
        blurInto (s.currentTexture, s.softCurrent);

        // The renderer draws the composite: give it back the state it expects.
        guard.restore();
        const auto progress = s.progress.load();
        // Copied so that the callback needs nothing from the slot when it runs.
        const auto before = s.beforeTexture, current = s.currentTexture;
        const auto softBefore = s.softBefore.getTextureID(), softCurrent = s.softCurrent.getTextureID();
        const auto bf = s.softBeforeFraction, cf = s.softCurrentFraction;
        // Given in framebuffer pixels with a bottom-left origin and the viewport offset: the
        // rectangle the live picture was copied from.
        const auto regionUniform = juce::Rectangle<int> (vx + rect.getX(), vy + H - rect.getBottom(), rect.getWidth(), rect.getHeight());
        fadeShader.onShaderActivated = [=] (juce::OpenGLShaderProgram& program)
        {
            design::bindTextureSampler (program, "beforeImage", 4, before);
            design::bindTextureSampler (program, "currentImage", 5, current);
            design::bindTextureSampler (program, "beforeSoft", 6, softBefore);
            design::bindTextureSampler (program, "currentSoft", 7, softCurrent);
            program.setUniform ("region", (GLfloat) regionUniform.getX(), (GLfloat) regionUniform.getY(),
                                (GLfloat) regionUniform.getWidth(), (GLfloat) regionUniform.getHeight());
            program.setUniform ("beforeFraction", bf[0], bf[1]);
            program.setUniform ("currentFraction", cf[0], cf[1]);
            program.setUniform ("progress", progress);
        };

        // The pixel rectangle back in the editor's coordinates, through the graphics' transform.
        const auto toEditor = juce::AffineTransform::scale (1.0f / sx, 1.0f / sy);
        // Dividing by sx and sy takes viewport pixels back to editor units: with sx 2, a rect at x
        // 200 fills from editor x 100.
        const auto area = rect.toFloat().transformedBy (toEditor).getSmallestIntegerContainer();
        graphics.saveState();
        // When the clip width is above 0, the clip is converted from canvas units into a rounded
        // rectangle of radius 5 in editor coordinates.
        if (s.clip[2] > 0.0f)
        {
            const auto clip = juce::Rectangle<float> (s.clip[0], s.clip[1], s.clip[2], s.clip[3])
                                  .transformedBy (toPixels.followedBy (toEditor));
            graphics.reduceClipRegion (design::continuousRoundedRect (clip, 5.0f));
        }
        g.setFill (juce::Colours::white);
        fadeShader.fillRect (g, area);
        graphics.restoreState();
        fadeShader.onShaderActivated = nullptr;
        s.drawn = true;
    }

    // Keep this finished frame for the next request's before picture.
    flushRenderer (placeholderShader, g);
    // The whole viewport is copied into lastFrame's existing storage at its origin on every render
    // that gets this far, whether or not any slot drew.
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, lastFrame.getTextureID());
    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) guard.framebuffer);
    glCopyTexSubImage2D (GL_TEXTURE_2D, 0, 0, 0, vx, vy, W, H);
}

void RegionTransition::releaseSlot (Slot& s)
{
    if (juce::OpenGLContext::getCurrentContext() != nullptr)
    {
        deleteTexture (s.beforeTexture);
        deleteTexture (s.currentTexture);
    }
    s.beforeTexture = s.currentTexture = 0;
    s.softBefore.release();
    s.softCurrent.release();
    s.scratch.release();
    s.softBeforeFraction = s.softCurrentFraction = s.scratchFraction = { 1.0f, 1.0f };
    s.beforeCaptured = false;
    // An empty pixelRect makes the next capture count as a size change, so it reallocates.
    s.pixelRect = {};
}

void RegionTransition::release()
{
    for (auto& s : slots)
        releaseSlot (s);
    lastFrame.release();
    // Zero sizes make the next render treat the viewport as changed.
    width = height = 0;
}

//==============================================================================
WindowTransition::WindowTransition()
    : placeholderShader (design::shaders::placeholder()),
      blurShader (design::shaders::blur ("sourceImage", 12, 32.0f)),
      windowShader (design::shaders::windowOpening()),
      rippleShader (design::shaders::ripple())
{
}

WindowTransition::~WindowTransition() = default;

void WindowTransition::startWindowOpening (juce::Rectangle<float> bounds, float radius, double nowMs)
{
    windowBounds[0].store (bounds.getX());
    windowBounds[1].store (bounds.getY());
    windowBounds[2].store (bounds.getWidth());
    windowBounds[3].store (bounds.getHeight());
    cornerRadius.store (radius);
    startTime.store (nowMs);
    drawn = false;
    progress.store (0.0f);
}

void WindowTransition::startRipple()
{
    // Zero bounds put the effect into ripple mode, because isWindowOpening needs a positive width
    // and height. The generation bump makes render take the last saved frame as the previous
    // picture.
    for (auto& b : windowBounds)
        b.store (0.0f);
    rippleElapsed.store (0.0f);
    progress.store (0.0f);
    requestedGeneration.fetch_add (1);
}

bool WindowTransition::isWindowOpening() const noexcept
{
    return progress.load() < 1.0f && windowBounds[2].load() > 0.0f && windowBounds[3].load() > 0.0f;
}

void WindowTransition::advance (float dt, double nowMs)
{
    if (progress.load() >= 1.0f)
        return;
    if (isWindowOpening())
    {
        // Opening progress is (nowMs − start) / openingMilliseconds, clamped; ripple progress is
        // the sum of dt over rippleSeconds.
        progress.store ((float) juce::jlimit (0.0, 1.0, (nowMs - startTime.load()) / openingMilliseconds));
        return;
    }
    const auto elapsed = rippleElapsed.load() + dt;
    rippleElapsed.store (elapsed);
    progress.store (juce::jmin (1.0f, elapsed / rippleSeconds));
}

void WindowTransition::finish()
{
    // An opening runs to its end; only a ripple can be cut short.
    if (! isWindowOpening())
        progress.store (1.0f);
}

void WindowTransition::render (juce::LowLevelGraphicsContext& g)
{
    auto* gl = juce::OpenGLContext::getCurrentContext();
    if (gl == nullptr)
        return;
    flushRenderer (placeholderShader, g);

    design::GLStateGuard guard;
    const auto vx = guard.viewport[0], vy = guard.viewport[1], W = guard.viewport[2], H = guard.viewport[3];
    if (W < 1 || H < 1)
        return;
    const auto viewport = juce::Rectangle<int> (vx, vy, W, H);

    auto reallocate = false;
    if (W != width || H != height)
    {
        // A size change frees every texture and forces whole-image copies.
        release();
        width = W;
        height = H;
        reallocate = true;
    }

    const auto generation = requestedGeneration.load();
    const auto generationChanged = generation != seenGeneration;
    if (generationChanged)
    {
        // The frame saved at the end of the last render becomes previousTexture. The old previous
        // texture is reused for the next save, or allocated then if it was 0.
        std::swap (previousTexture, lastFrameTexture);
        seenGeneration = generation;
    }

    const auto p = progress.load();
    const float bounds[4] { windowBounds[0].load(), windowBounds[1].load(), windowBounds[2].load(), windowBounds[3].load() };
    const auto imageW = (float) W, imageH = (float) H;

    // Window opening: the live frame is copied, the GL state is restored and the whole viewport is
    // refilled through the shader. Bounds are passed as centre and half-size, so (100, 50, 400,
    // 300) becomes (300, 200, 200, 150).
    if (p < 1.0f && bounds[2] > 0.0f && bounds[3] > 0.0f && compiles (windowShader, g))
    {
        copyIntoTexture (currentTexture, 6, viewport, reallocate);
        guard.restore();
        const auto tex = currentTexture;
        const auto radius = cornerRadius.load();
        windowShader.onShaderActivated = [=] (juce::OpenGLShaderProgram& program)
        {
            design::bindTextureSampler (program, "currentImage", 7, tex);
            program.setUniform ("imageSize", imageW, imageH);
            program.setUniform ("windowBounds", bounds[0] + bounds[2] * 0.5f, bounds[1] + bounds[3] * 0.5f, bounds[2] * 0.5f, bounds[3] * 0.5f);
            program.setUniform ("cornerRadius", radius);
            program.setUniform ("cornerPower", 3.5f);
            program.setUniform ("progress", p);
            const auto lime = juce::Colour (0xffcaf100), violet = juce::Colour (0xff6929ff), aqua = juce::Colour (0xff00c9ac);
            program.setUniform ("lime", lime.getFloatRed(), lime.getFloatGreen(), lime.getFloatBlue());
            program.setUniform ("violet", violet.getFloatRed(), violet.getFloatGreen(), violet.getFloatBlue());
            program.setUniform ("aqua", aqua.getFloatRed(), aqua.getFloatGreen(), aqua.getFloatBlue());
        };
        g.setFill (juce::Colours::white);
        windowShader.fillRect (g, { W, H });
        windowShader.onShaderActivated = nullptr;
        drawn = true;
    }
    else if (p < 1.0f && (bounds[2] <= 0.0f || bounds[3] <= 0.0f) && previousTexture != 0 && compiles (rippleShader, g)
             && compiles (blurShader, g))
    {
        copyIntoTexture (currentTexture, 6, viewport, reallocate);
        // Soft images are quarter size. softPrevious's fraction is used for all three and the
        // others' fractions are discarded; a failed target returns before this frame is saved.
        const auto w = juce::jmax (1, W / 4), h = juce::jmax (1, H / 4);
        bool remade = false;
        std::array<float, 2> unused {};
        if (! design::ensureFrameTarget (*gl, softPrevious, w, h, blurFraction, remade) || ! design::ensureFrameTarget (*gl, softCurrent, w, h, unused, remade)
            || ! design::ensureFrameTarget (*gl, scratch, w, h, unused, remade))
            return;

        auto blurInto = [&] (unsigned int source, juce::OpenGLFrameBuffer& target)
        {
            // The full-size input is read with step 4 and the prefilter on; the quarter-size
            // result is read with step 1 and no prefilter.
            runBlurPass (*gl, blurShader, { "sourceImage", 6, source, { W, H }, { 1.0f, 1.0f }, { 1.0f, 0.0f }, 4.0f, 1.0f }, scratch);
            runBlurPass (*gl, blurShader, { "sourceImage", 6, scratch.getTextureID(), { w, h }, blurFraction, { 0.0f, 1.0f }, 1.0f, 0.0f }, target);
        };
        // The previous picture is blurred once per ripple, or again when the targets were
        // recreated.
        if (generationChanged || remade)
            blurInto (previousTexture, softPrevious);
        blurInto (currentTexture, softCurrent);

        guard.restore();
        const auto previous = previousTexture, current = currentTexture;
        const auto softP = softPrevious.getTextureID(), softC = softCurrent.getTextureID();
        const auto fraction = blurFraction;
        rippleShader.onShaderActivated = [=] (juce::OpenGLShaderProgram& program)
        {
            design::bindTextureSampler (program, "previousImage", 6, previous);
            design::bindTextureSampler (program, "currentImage", 7, current);
            design::bindTextureSampler (program, "previousSoft", 4, softP);
            design::bindTextureSampler (program, "currentSoft", 5, softC);
            program.setUniform ("blurFraction", fraction[0], fraction[1]);
            program.setUniform ("imageSize", imageW, imageH);
            program.setUniform ("progress", p);
        };
        g.setFill (juce::Colours::white);
        rippleShader.fillRect (g, { W, H });
        rippleShader.onShaderActivated = nullptr;
    }

    // The finished frame, with any effect just drawn, is the next ripple's previous picture.
    flushRenderer (placeholderShader, g);
    // Bound so the copy reads the framebuffer the renderer draws into. The copy is a whole-image
    // copy when storage is new or sized for another viewport.
    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) guard.framebuffer);
    copyIntoTexture (lastFrameTexture, 6, viewport, reallocate || lastFrameTexture == 0);
}

void WindowTransition::release()
{
    if (juce::OpenGLContext::getCurrentContext() != nullptr)
    {
        deleteTexture (previousTexture);
        deleteTexture (currentTexture);
        deleteTexture (lastFrameTexture);
    }
    // Without a current context the ids are only reset to 0; the zero size forces reallocation on
    // the next render.
    previousTexture = currentTexture = lastFrameTexture = 0;
    softPrevious.release();
    softCurrent.release();
    scratch.release();
    blurFraction = { 1.0f, 1.0f };
    width = height = 0;
}
