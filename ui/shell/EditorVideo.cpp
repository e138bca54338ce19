// The editor's side of video takes: frame capture in the OpenGL render call, the screen's
// reuse of the whole-editor capture, the pointer the focus-zoom camera follows and the
// recording indicator.

#include "ui/shell/KestrimonEditor.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/EffectPasses.h"
#include "ui/design/FlowTooltip.h"
#include "ui/design/Palette.h"
#include "ui/design/PopupMotion.h"
#include "ui/design/RenderThreadState.h"
#include "ui/design/ShapeHelpers.h"
#include "video/SocialVideoPanel.h"

using namespace juce::gl;

namespace
{
using Recorder = kestrimon::SocialVideoRecorder;

bool isExcludedFromVideo (const juce::Component& c)
{
    return (bool) c.getProperties().getWithDefault (design::PopupMotion::excludeFromVideoProperty, false);
}

/** Paints c with its children where its parent would, in g's current coordinates (the parent's). */
void paintChildAt (juce::Graphics& g, juce::Component& c)
{
    const juce::Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::translation (c.getPosition().toFloat()).followedBy (c.getTransform()));
    c.paintEntireComponent (g, false);
}

float smoothstepFall (float x) noexcept
{
    return 1.0f - x * x * (3.0f - 2.0f * x);
}
} // namespace

//==============================================================================
/** Stands in for the scaled content's painting (JUCE consults a component's cached image when
    its parent paints it): the editor decides whether the video's capture can be reused. */
class KestrimonEditor::SharedVideoSurface : public juce::CachedComponentImage
{
public:
    explicit SharedVideoSurface (KestrimonEditor& e) : editor (e) {}
    void paint (juce::Graphics& g) override { editor.paintForVideo (g); }
    // Nothing is cached here: every invalidation goes on to the window.
    bool invalidateAll() override { return true; }
    bool invalidate (const juce::Rectangle<int>&) override { return true; }
    void releaseResources() override {}

private:
    KestrimonEditor& editor;
};

/** Every mouse event of the window, children included, reaches trackVideoCursor. */
struct KestrimonEditor::VideoCursorListener : juce::MouseListener
{
    explicit VideoCursorListener (KestrimonEditor& e) : editor (e) {}
    void mouseMove (const juce::MouseEvent& e) override { editor.trackVideoCursor (e); }
    void mouseEnter (const juce::MouseEvent& e) override { editor.trackVideoCursor (e); }
    void mouseExit (const juce::MouseEvent& e) override { editor.trackVideoCursor (e); }
    void mouseDrag (const juce::MouseEvent& e) override { editor.trackVideoCursor (e); }
    void mouseDown (const juce::MouseEvent& e) override { editor.trackVideoCursor (e); }
    KestrimonEditor& editor;
};

void KestrimonEditor::setUpVideoCapture()
{
    recordingIndicator.setVisible (false);
    recordingIndicator.setAlpha (0.0f);
    recordingIndicator.getProperties().set (design::PopupMotion::excludeFromVideoProperty, true);
    recordingIndicator.onClick = [this] { recordingIndicatorClicked(); };
    popoverLayer.addChildComponent (recordingIndicator);
    recorderStateSeen = processor.getVideoRecorder().getState(); // an earlier editor's failure was shown then
    // A new panel at every opening: it takes its controls from the recorder's take.
    panelOpeners.videoPanel = [this] { return std::make_unique<SocialVideoPanel> (processor); };

    scaledContent.setCachedComponentImage (new SharedVideoSurface (*this));
    videoCursorListener = std::make_unique<VideoCursorListener> (*this);
    addMouseListener (videoCursorListener.get(), true);
}

//==============================================================================
// OpenGL thread.

void KestrimonEditor::captureVideoFrames()
{
    auto& recorder = processor.getVideoRecorder();
    auto& capture = *videoCapture;
    kestrimon::submitReadyVideoFrames (capture.ring, recorder, false);

    // A picture is painted from the components, which only the message-thread lock keeps
    // still: a render call without it (a bare frame request) claims nothing.
    if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
        return;
    std::int64_t index = 0;
    if (! kestrimon::claimVideoFrameSlot (capture.ring, recorder, index))
        return;

    const auto settings = recorder.getTakeSettings();
    bool queued = false;
    {
        const design::ThemeScope theme (settings.darkMode ? 1 : 0);
        if (settings.view == 1)
            queued = renderVideoFrame (settings, index);
        else
            queued = vectorPad.renderVideoFrame (settings.getCaptureHeight(), (int) index, [&capture] (int i, juce::OpenGLFrameBuffer& frame)
                                                 { return capture.ring.queueFrame (i, frame, 0.0f, 0.0f, 0.0f); });
    }
    if (! queued)
        recorder.submitFrame (index, {}, 0.0f, 0.0f, 0.0f); // the recorder ends the take as closed
}

bool KestrimonEditor::renderVideoFrame (const kestrimon::VideoTakeSettings& settings, std::int64_t index)
{
    auto* context = juce::OpenGLContext::getCurrentContext();
    const auto canvasWidth = designCanvas.getWidth(), canvasHeight = designCanvas.getHeight();
    if (context == nullptr || canvasWidth <= 0 || canvasHeight <= 0 || layoutScale <= 0.0f)
        return false;
    auto& capture = *videoCapture;

    GLint savedFrameBuffer = 0, savedViewport[4] {};
    glGetIntegerv (GL_FRAMEBUFFER_BINDING, &savedFrameBuffer);
    glGetIntegerv (GL_VIEWPORT, savedViewport);
    auto* savedBackdrop = GlassBackdrop::current();
    const juce::ScopeGuard restore { [&] {
        GlassBackdrop::setCurrent (savedBackdrop);
        glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) savedFrameBuffer);
        glViewport (savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    } };

    // The take's picture (w0 × h0) fits its band; the capture is made at least as sharp as the
    // screen and, for the focus-zoom camera to move in, at least 1848 wide.
    const auto captureHeight = settings.getCaptureHeight();
    const auto baseWidth = juce::jmin (captureHeight * 14 / 10, settings.format == 3 ? 1840 : 1000);
    const auto baseHeight = juce::roundToInt ((double) canvasHeight * baseWidth / canvasWidth);
    const auto native = juce::roundToInt ((double) canvasWidth * layoutScale * context->getRenderingScale());
    const auto width = juce::jmax (settings.focusZoom ? 1848 : baseWidth, native);
    const auto height = juce::roundToInt ((double) canvasHeight * width / canvasWidth);

    auto& image = settings.focusZoom ? capture.focusCapture : capture.plainCapture;
    if (! image.isValid() || image.getWidth() != width || image.getHeight() != height)
        image = juce::Image (juce::Image::ARGB, width, height, true, juce::OpenGLImageType());
    if (juce::OpenGLImageType::getFrameBufferFrom (image) == nullptr)
        return false;

    const auto captureScale = (float) width / (float) canvasWidth;
    {
        const design::VideoRenderScope video (captureScale / layoutScale);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (captureScale));
        designCanvas.paintEntireComponent (g, false);
        evolveLayer.paintEntireComponent (g, false);
        if (settings.focusZoom)
            paintPopoverLayerForVideo (g);
    }
    capture.captures.fetch_add (1);

    if (settings.focusZoom)
    {
        auto* frame = capture.focusView.render (*context, image, settings.format == 3 ? 1920 : 1080, captureHeight,
                                                getVideoCursorState(), index, settings.fps, design::backgroundColour());
        if (frame == nullptr)
            return false;
        const auto shown = capture.focusView.getOutputCursor();
        return capture.ring.queueFrame (index, *frame, shown.x, shown.y, shown.alpha);
    }

    auto& target = capture.plainTarget;
    if ((target.getWidth() != baseWidth || target.getHeight() != baseHeight) && ! target.initialise (*context, baseWidth, baseHeight))
        return false;
    {
        const auto targetScale = (float) baseWidth / (float) canvasWidth;
        const design::VideoRenderScope video (targetScale / layoutScale);
        auto low = juce::createOpenGLGraphicsContext (*context, target);
        juce::Graphics g (*low);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (image, juce::Rectangle<float> ((float) baseWidth, (float) baseHeight));
        g.addTransform (juce::AffineTransform::scale (targetScale));
        paintPopoverLayerForVideo (g);
    }
    return capture.ring.queueFrame (index, target, 0.0f, 0.0f, 0.0f);
}

void KestrimonEditor::releaseVideoCapture()
{
    auto& capture = *videoCapture;
    auto& recorder = processor.getVideoRecorder();
    // Every read already started reaches the recorder before its buffer goes.
    kestrimon::submitReadyVideoFrames (capture.ring, recorder, true);
    capture.ring.release();
    capture.focusView.release();
    capture.plainCapture = capture.focusCapture = {};
    capture.plainTarget.release();
    // No picture can come any more: a running take ends, saved, as one whose renderer closed.
    recorder.stopForRendererClosed();
}

kestrimon::VideoCursorState KestrimonEditor::getVideoCursorState() const
{
    kestrimon::VideoCursorState state;
    state.focusKey = processor.editorEvolveTab.load() ? 2 : processor.editorLFOTab.load() ? 3 : 1;
    const juce::Component* newest = nullptr;
    for (auto* child : popoverLayer.getChildren())
        if (child->isVisible() && ! isExcludedFromVideo (*child) && dynamic_cast<design::FlowTooltip*> (child) == nullptr)
            newest = child;
    if (newest != nullptr)
        state.focusKey ^= (std::int64_t) reinterpret_cast<std::uintptr_t> (newest);

    const auto& capture = *videoCapture;
    if (! capture.seen.load())
        return state;

    const auto now = design::nowSeconds();
    const auto sinceMove = juce::jmax (0.0, now - capture.movedAt.load());
    auto alpha = smoothstepFall (juce::jlimit (0.0f, 1.0f, (float) ((sinceMove - 1.1) / 1.1)));
    if (capture.inside.load())
    {
        if (sinceMove < 2.2)
            state.focus = { capture.cursorX.load() - 210.0f, capture.cursorY.load() - 150.0f, 420.0f, 300.0f };
    }
    else
    {
        alpha *= smoothstepFall (juce::jlimit (0.0f, 1.0f, (float) ((now - capture.leftAt.load()) / 0.22)));
    }
    state.cursorX = capture.cursorX.load();
    state.cursorY = capture.cursorY.load();
    state.cursorAlpha = alpha;
    return state;
}

//==============================================================================
// Painting thread.

void KestrimonEditor::paintPopoverLayerForVideo (juce::Graphics& g)
{
    popoverLayer.paint (g);
    for (auto* child : popoverLayer.getChildren())
        if (child->isVisible() && dynamic_cast<design::FlowTooltip*> (child) == nullptr && ! isExcludedFromVideo (*child))
            paintChildAt (g, *child);
}

void KestrimonEditor::paintForVideo (juce::Graphics& g)
{
    auto& recorder = processor.getVideoRecorder();
    if (juce::OpenGLContext::getCurrentContext() != nullptr && recorder.getState() == Recorder::recording)
    {
        const auto settings = recorder.getTakeSettings();
        const auto& capture = *videoCapture;
        const auto focus = settings.focusZoom && capture.focusCapture.isValid();
        const auto& picture = focus ? capture.focusCapture : capture.plainCapture;
        // A take in the other theme keeps its picture to itself: the screen stays in the
        // editor's theme.
        if (settings.view == 1 && picture.isValid() && settings.darkMode == themeDark.load())
        {
            g.drawImage (picture, scaledContent.getLocalBounds().toFloat());
            g.addTransform (juce::AffineTransform::scale (layoutScale));
            if (! design::isRenderingVideoFrame() && vectorPad.isVisible())
            {
                const juce::Graphics::ScopedSaveState state (g);
                g.setOrigin (vectorPad.getPosition());
                vectorPad.paintHint (g);
            }
            panelTransitionLayer.paintEntireComponent (g, false);
            if (focus)
            {
                for (auto* child : popoverLayer.getChildren())
                    if (child->isVisible() && (isExcludedFromVideo (*child) || dynamic_cast<design::FlowTooltip*> (child) != nullptr))
                        paintChildAt (g, *child);
            }
            else
            {
                popoverLayer.paintEntireComponent (g, false);
            }
            return;
        }
    }
    scaledContent.paintEntireComponent (g, false);
}

//==============================================================================
// Message thread.

void KestrimonEditor::trackVideoCursor (const juce::MouseEvent& e)
{
    auto& capture = *videoCapture;
    const auto p = designCanvas.getLocalPoint (e.eventComponent, e.position);
    auto* under = getComponentAt (getLocalPoint (e.eventComponent, e.position).roundToInt());
    auto inside = under != nullptr && designCanvas.getLocalBounds().toFloat().contains (p);
    for (auto* c = under; inside && c != nullptr && c != this; c = c->getParentComponent())
        inside = ! isExcludedFromVideo (*c);

    const auto now = design::nowSeconds();
    if (inside)
    {
        const auto moved = juce::Point<float> (capture.movedX.load(), capture.movedY.load()).getDistanceFrom (p);
        if (! capture.inside.load() || moved > 0.5f || e.mods.isAnyMouseButtonDown())
        {
            capture.movedX.store (p.x);
            capture.movedY.store (p.y);
            capture.movedAt.store (now);
        }
        capture.cursorX.store (p.x);
        capture.cursorY.store (p.y);
        capture.seen.store (true);
    }
    else if (capture.inside.load())
    {
        capture.leftAt.store (now);
    }
    capture.inside.store (inside);
}

bool KestrimonEditor::isVideoPanelShowing() const
{
    const auto* box = videoCallout.getComponent();
    return box != nullptr && box->isVisible();
}

void KestrimonEditor::recordingIndicatorClicked()
{
    auto& recorder = processor.getVideoRecorder();
    if (const auto state = recorder.getState(); state == Recorder::preparing || state == Recorder::recording)
        recorder.requestStop();

    // Then the panel: opened, or closed when it shows.
    if (isVideoPanelShowing())
    {
        if (auto* box = dynamic_cast<juce::CallOutBox*> (videoCallout.getComponent()))
            box->dismiss();
        return;
    }
    showVideoPanel();
}

void KestrimonEditor::refreshVideoFrameLoop (float dt, double now)
{
    auto& recorder = processor.getVideoRecorder();
    const auto state = recorder.getState();
    recordingIndicator.updateState (state, isVideoPanelShowing(), dt, now);
    if (state != recorderStateSeen && state == Recorder::failed)
        processor.setStatusMessage (recorder.getStatusText());
    recorderStateSeen = state;

    // During a take every frame must reach a render call that holds the message-thread lock
    // (one pixel repainted is enough, ECO or not), and the screen follows the newest
    // whole-editor capture, which stands for the content while it records.
    if (state != Recorder::preparing && state != Recorder::recording)
        return;
    frontLayer.repaint (0, 0, 1, 1);
    if (const auto captures = videoCapture->captures.load(); captures != capturesShown)
    {
        capturesShown = captures;
        scaledContent.repaint();
    }
}
