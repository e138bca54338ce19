#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

/** One {x, gain, width} point of a corner's IR gain curve; at most 16 per corner. */
struct IRShapePoint
{
    float x = 0.5f;
    float gain = 1.0f;
    float width = 0.1f;
};

/** One of the eight corner source slots: the audio a corner's impulse response is made from,
    where it came from, and what the editor shows about it.

    Threads: every field is read and written under the processor's corners lock (message and
    builder threads only). The audio may be shared with undo snapshots and copies; it is never
    changed in place once shared. */
struct CornerSource
{
    std::shared_ptr<const juce::AudioBuffer<float>> sharedAudio; // shared with copies and undo
    juce::AudioBuffer<float> audio;          // own audio, when not shared
    std::vector<IRShapePoint> shape;         // IR-shape points, at most 16
    double sampleRate = 48000.0;
    juce::String name;
    juce::String statusText;                 // a sentence the editor shows; empty when fine
    std::array<float, 256> overview {};      // peak overview for the corner card
    double duration = 0.0;                   // seconds
    bool loadPending = false;                // pendingPath waits for the builder
    juce::String pendingPath;                // a file requested but not yet loaded
    juce::String path;                       // the file the loaded audio came from
    int factoryVersion = 0;                  // 1 or 2 for built-in impulses, else 0
    uint64_t requestCounter = 1;             // incremented by every request

    /** The audio the corner currently holds (shared or own). */
    const juce::AudioBuffer<float>& getAudio() const noexcept { return sharedAudio != nullptr ? *sharedAudio : audio; }
};
