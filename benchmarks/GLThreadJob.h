#pragma once

#include "tests/support/MessageLoopStep.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <functional>

namespace kestrimon::bench
{
/** True when an X display is there for an OpenGL context; otherwise skips the benchmark
    saying so. */
template <typename State>
bool needsDisplay (State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("needs an X display (scripts/with-display.sh)");
        return false;
    }
    return true;
}

/** Runs job once on the OpenGL thread of a small window's context (Mesa's llvmpipe under Xvfb)
    with the context current, serving the message thread until it has run; then detaches.
    Message thread. */
inline void runOnOpenGLThread (const std::function<void (juce::OpenGLContext&)>& job)
{
    juce::Component window;
    window.setSize (64, 64);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    juce::OpenGLContext context;
    context.setComponentPaintingEnabled (false);
    context.setContinuousRepainting (false);
    context.attachTo (window);

    std::atomic<bool> done { false };
    context.executeOnGLThread ([&] (juce::OpenGLContext& c) {
        job (c);
        done = true;
    }, false);
    while (! done)
    {
        juce::dispatchNextMessageOnSystemQueue (true);
        juce::Thread::sleep (1);
    }
    context.detach();
}
} // namespace kestrimon::bench
