#pragma once

#include "builder/CornerSource.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

/** One undo or redo step: what an edit scope changed.

    The corner records share their audio with the corners (sharedAudio), so a step costs no
    sample data of its own and keeps replaced audio alive for as long as it is held. */
struct UndoSnapshot
{
    static constexpr int numCorners = 8;

    struct ParameterChange
    {
        juce::RangedAudioParameter* parameter = nullptr; // not owned; lives as long as the processor
        float before = 0.0f, after = 0.0f;               // normalised values
    };

    juce::String label;
    std::vector<ParameterChange> values;
    std::array<CornerSource, numCorners> beforeCorners, afterCorners;
    std::array<bool, numCorners> changed {};

    /** Sets `changed` per corner (other audio object, file, factory version or shape points;
        the status text alone is no change) and returns whether the step changes anything,
        parameters included. Pure. */
    bool markChanges();
};

/** The undo and redo stacks, newest at the back, and the one step still being recorded.

    Threads: not synchronised; the processor keeps it under its undo lock (message thread, and
    the builder thread when it commits a pending step). Dropping a step may free audio. */
class UndoHistory
{
public:
    static constexpr size_t maxSteps = 24;
    static constexpr int64_t maxAudioBytes = 268435456; // 256 MiB of distinct source audio

    std::deque<std::unique_ptr<UndoSnapshot>> undoStack, redoStack;
    std::unique_ptr<UndoSnapshot> pending;

    /** Pushes a committed step: the redo stack is cleared, then the oldest steps are dropped
        while more than maxSteps are held or, with more than one held, the distinct audio of
        all held steps exceeds maxAudioBytes. The newest step is never dropped. */
    void push (std::unique_ptr<UndoSnapshot> step);

    /** Both stacks and the pending step. */
    void clear();

    /** Bytes (channels x samples x 4) of every distinct audio object the undo stack's corner
        records reference, each counted once. */
    int64_t heldAudioBytes() const;
};
