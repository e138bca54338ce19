#pragma once

#include "MessageLoopStep.h"

#include <juce_opengl/juce_opengl.h>
#include <functional>

namespace kestrimon::test
{
/** A small window with a real OpenGL context (Mesa's llvmpipe under Xvfb) that runs jobs on the
    context's render thread with the context current. Message thread; needs a display. */
class GLTestContext : public juce::Component, private juce::OpenGLRenderer
{
public:
    GLTestContext()
    {
        setSize (64, 64);
        context.setRenderer (this);
        context.setComponentPaintingEnabled (false);
        context.setContinuousRepainting (false);
        context.attachTo (*this);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    ~GLTestContext() override
    {
        context.detach();
        removeFromDesktop();
    }

    /** Runs job on the OpenGL thread and returns once it ran (false after a one-minute hang
        guard), delivering the message thread's messages meanwhile. */
    bool run (std::function<void (juce::OpenGLContext&)> job)
    {
        {
            const juce::ScopedLock lock (jobLock);
            pending = std::move (job);
            done = false;
        }
        for (int i = 0; i < 6000; ++i)
        {
            context.triggerRepaint();
            for (int m = 0; m < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++m) {}
            {
                const juce::ScopedLock lock (jobLock);
                if (done)
                    return true;
            }
            juce::Thread::sleep (10);
        }
        return false;
    }

    /** Called on the OpenGL thread while the context closes (detach), with it current. */
    std::function<void()> onClosing;

private:
    void newOpenGLContextCreated() override {}
    void renderOpenGL() override
    {
        std::function<void (juce::OpenGLContext&)> job;
        {
            const juce::ScopedLock lock (jobLock);
            if (done || ! pending)
                return;
            job = std::move (pending);
        }
        job (context);
        const juce::ScopedLock lock (jobLock);
        done = true;
    }
    void openGLContextClosing() override
    {
        if (onClosing)
            onClosing();
    }

    juce::OpenGLContext context;
    juce::CriticalSection jobLock;
    std::function<void (juce::OpenGLContext&)> pending;
    bool done = false;
};

/** A w × h frame buffer painted through the framework's renderer, standing for the editor's
    cached picture. OpenGL thread. */
struct GLTarget
{
    GLTarget (juce::OpenGLContext& c, int width, int height) : context (c), w (width), h (height) { valid = target.initialise (c, w, h); }

    std::unique_ptr<juce::LowLevelGraphicsContext> graphics() { return juce::createOpenGLGraphicsContext (context, target); }

    /** The pixel at (x, y), top-left origin. */
    juce::Colour pixel (int x, int y)
    {
        juce::PixelARGB p;
        target.readPixels (&p, { x, h - 1 - y, 1, 1 }); // GL rows run bottom-up
        return juce::Colour (p.getRed(), p.getGreen(), p.getBlue(), (juce::uint8) 255);
    }

    juce::OpenGLContext& context;
    int w, h;
    juce::OpenGLFrameBuffer target;
    bool valid = false;
};
} // namespace kestrimon::test
