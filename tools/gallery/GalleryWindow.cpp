#include "GalleryWindow.h"

#include "ui/design/Palette.h"

using namespace juce::gl;

GalleryWindow::GalleryWindow (GalleryPanel& p, int mode, double rate, int frames)
    : panel (p), themeMode (mode), stepsPerSecond (rate), framesWanted (juce::jmax (1, frames))
{
    setOpaque (true);
    addAndMakeVisible (panel);
    setSize (panel.getWidth(), panel.getHeight());

    context.setRenderer (this);
    context.setComponentPaintingEnabled (false); // this renderer paints the tree itself
    context.setContinuousRepainting (false);
    context.attachTo (*this);

    // A temporary (override-redirect) window keeps its size: window managers such as matchbox
    // would otherwise fill the screen with it.
    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    setVisible (true);
    startTimer (1);
}

GalleryWindow::~GalleryWindow()
{
    stopTimer();
    messageLock.abort(); // a render waiting for the lock gives up instead of blocking the detach
    context.detach();
}

void GalleryWindow::paint (juce::Graphics& g)
{
    g.fillAll (design::backgroundColour());
}

void GalleryWindow::timerCallback()
{
    if (finished || ! context.isAttached() || ! isShowing())
        return;

    if (framesRendered.load (std::memory_order_acquire) < framesRequested.load())
        return; // the frame asked for is not drawn yet

    if (framesRequested.load() == framesWanted)
    {
        finished = true;
        stopTimer();
        if (onFinished)
            onFinished (captured);
        return;
    }

    const auto now = design::nowSeconds();
    if (! design::advanceFixedStep (now, clock, stepsPerSecond))
        return;

    design::updateInteractionMotion (*this, (float) (1.0 / stepsPerSecond), now);
    panel.advanceFrame (1.0 / stepsPerSecond);
    ++framesRequested;
    context.triggerRepaint();
}

void GalleryWindow::renderOpenGL()
{
    // Only frames the clock asked for are drawn and counted (the context may render on its own,
    // e.g. when the window is first shown).
    const auto rendered = framesRendered.load (std::memory_order_relaxed);
    if (rendered >= framesRequested.load())
        return;

    juce::MessageManager::Lock::ScopedTryLockType lock (messageLock);
    if (! lock.isLocked())
        return;

    const auto scale = (float) context.getRenderingScale();
    const auto width = juce::roundToInt (scale * (float) getWidth()), height = juce::roundToInt (scale * (float) getHeight());
    {
        design::ThemeScope theme (themeMode);
        const auto bg = design::backgroundColour();
        glClearColor (bg.getFloatRed(), bg.getFloatGreen(), bg.getFloatBlue(), 1.0f);
        glClear (GL_COLOR_BUFFER_BIT);

        auto glGraphics = juce::createOpenGLGraphicsContext (context, width, height);
        juce::Graphics g (*glGraphics);
        g.addTransform (juce::AffineTransform::scale (scale));
        paintEntireComponent (g, true);
    } // the graphics context flushes here

    if (rendered + 1 == framesWanted)
    {
        // The panel's area only, whatever size the window was given.
        const auto area = (panel.getBounds().toFloat() * scale).toNearestInt().getIntersection ({ width, height });
        std::vector<juce::uint8> rgba ((size_t) (area.getWidth() * area.getHeight() * 4));
        glPixelStorei (GL_PACK_ALIGNMENT, 1);
        glReadPixels (area.getX(), height - area.getBottom(), area.getWidth(), area.getHeight(), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());

        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), false);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
        {
            const auto* row = rgba.data() + (size_t) ((area.getHeight() - 1 - y) * area.getWidth() * 4); // GL rows run bottom-up
            for (int x = 0; x < area.getWidth(); ++x)
                pixels.setPixelColour (x, y, juce::Colour (row[x * 4], row[x * 4 + 1], row[x * 4 + 2], (juce::uint8) 255));
        }
        captured = image;
    }
    framesRendered.store (rendered + 1, std::memory_order_release);
}
