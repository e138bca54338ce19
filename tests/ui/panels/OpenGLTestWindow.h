#pragma once

#include "EditorTestSupport.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace kestrimon::test
{
/** A window on the display with an OpenGL context of its own; run() executes a function on the
    context's thread with the context current and waits for it, delivering messages meanwhile
    (the context's start-up needs the message thread). The wait is a hang guard only. */
struct OpenGLTestWindow : DesktopHost
{
    OpenGLTestWindow() : DesktopHost (320, 240)
    {
        context.setComponentPaintingEnabled (false);
        context.setContinuousRepainting (false);
        context.attachTo (*this);
    }
    ~OpenGLTestWindow() override { context.detach(); }

    void run (std::function<void()> job)
    {
        std::atomic<bool> done { false };
        context.executeOnGLThread ([&] (juce::OpenGLContext&) { job(); done = true; }, false);
        const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 300000.0;
        while (! done)
        {
            if (juce::Time::getMillisecondCounterHiRes() > giveUp)
                throw std::runtime_error ("the OpenGL job did not run");
            deliverPendingMessages();
            juce::Thread::sleep (1);
        }
    }

    juce::OpenGLContext context;
};
} // namespace kestrimon::test
