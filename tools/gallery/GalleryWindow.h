#pragma once

#include "ui/design/InteractionMotion.h"

#include <juce_opengl/juce_opengl.h>
#include <atomic>
#include <functional>

/** A gallery panel: one control set (later a panel or the whole editor) with the points that
    tests probe in its picture, in panel coordinates. */
class GalleryPanel : public juce::Component
{
public:
    struct ProbePoint
    {
        juce::String name;
        juce::Point<int> position;
    };
    virtual std::vector<ProbePoint> getProbePoints() const = 0;
    /** One animation step of the panel (message thread), before its frame is drawn. */
    virtual void advanceFrame (double /*seconds*/) {}
};

/** A desktop window holding one panel, rendered through an OpenGL context the way the editor
    renders: the message thread steps the fixed animation clock and the interaction motion and
    asks for a frame; the OpenGL thread paints the component tree under the message-thread lock in
    the forced theme. The last of the requested frames is read back with glReadPixels before the
    buffers swap. Each frame waits for the previous one, so the count never depends on speed. */
class GalleryWindow : public juce::Component, private juce::OpenGLRenderer, private juce::Timer
{
public:
    GalleryWindow (GalleryPanel&, int themeMode, double stepsPerSecond, int frames);
    ~GalleryWindow() override;

    /** Called on the message thread once the picture is read back (or could not be). */
    std::function<void (juce::Image)> onFinished;

    void paint (juce::Graphics&) override;

private:
    void newOpenGLContextCreated() override {}
    void renderOpenGL() override;
    void openGLContextClosing() override {}
    void timerCallback() override;

    GalleryPanel& panel;
    const int themeMode;
    const double stepsPerSecond;
    const int framesWanted;
    double clock = -1.0;
    std::atomic<int> framesRequested { 0 }; // written by the message thread, read by the OpenGL thread
    bool finished = false;
    std::atomic<int> framesRendered { 0 };
    juce::Image captured; // written on the OpenGL thread before framesRendered reaches framesWanted

    juce::OpenGLContext context;
    juce::MessageManager::Lock messageLock;
    design::InteractionListener interactionListener { *this };
};
