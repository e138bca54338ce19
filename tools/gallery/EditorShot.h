#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KestrimonProcessor;

/** The whole editor as a host opens it: its own top-level window, its own OpenGL context and
    frame loop. Runs until the editor has presented `frames` frames, reads the window back from
    the X server and hands the picture and the probe points (window pixels) to done.
    Message thread. */
struct EditorShotPoint
{
    juce::String name;
    juce::Point<int> position;
};

/** Starts the shot; the returned object runs it and must outlive it. With evolvePage the EVOLVE
    page button is clicked first. */
std::unique_ptr<juce::Timer> startEditorShot (KestrimonProcessor&, int frames,
                                              std::function<void (juce::Image, std::vector<EditorShotPoint>)> done,
                                              bool evolvePage = false);
