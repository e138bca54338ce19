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
    builder threads only); the audio thread never reads a slot. The audio may be shared with
    undo snapshots and copies; it is never changed in place once shared.

    Lifecycle: a slot holds audio loaded from a file (factoryVersion 0, path set), a factory
    room (1) or noise (2), and may carry a pending request (pendingPath set, loadPending true)
    while its previous audio stays in place and keeps playing. A failed load keeps the previous
    audio and shows its sentence in statusText until the next request replaces it. */
struct CornerSource
{
    static constexpr int overviewSize = 256;

    std::shared_ptr<const juce::AudioBuffer<float>> sharedAudio; // made on the first copy; released when the audio is replaced
    juce::AudioBuffer<float> audio;          // own audio, 2 channels once loaded; unused while sharedAudio is set
    std::vector<IRShapePoint> shape;         // IR-shape points, at most 16
    double sampleRate = 48000.0;             // Hz, rate of the audio
    juce::String name;                       // file name without extension, or the factory impulse's name
    juce::String statusText;                 // last load or preparation error; empty when none
    std::array<float, overviewSize> overview {}; // peak overview, loudest segment 1
    double duration = 0.0;                   // seconds
    bool loadPending = false;                // a file load was requested and has not finished
    juce::String pendingPath;                // full path of the requested file; empty when none is pending
    juce::String path;                       // full path of the file the audio came from; empty for factory impulses
    int32_t factoryVersion = 0;              // 0 file, 1 factory room, 2 factory noise
    uint64_t requestCounter = 1;             // the generation: incremented by every change that needs a new impulse

    /** The audio the corner currently holds (shared or own). Any thread holding the lock. */
    const juce::AudioBuffer<float>& getAudio() const noexcept { return sharedAudio != nullptr ? *sharedAudio : audio; }

    /** Recomputes `duration` and `overview` from the current audio and `sampleRate`.

        The overview splits the N samples into 256 segments, segment s covering samples
        floor(s·N/256) up to, not including, floor((s+1)·N/256); a segment's value is the largest
        magnitude over all channels, 0 when the segment is empty. Values are then divided by
        max(1e-5, largest value), so the loudest segment reads 1 and silence stays 0.

        Thread: whoever writes the slot (or a private copy). Does not allocate. */
    void computeOverview() noexcept;
};
