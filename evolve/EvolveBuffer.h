#pragma once

#include <atomic>
#include <cstdint>

/** A captured Evolve buffer on its way into or out of the engine: the file job that owns it
    stores it in EvolveEngine::pendingBuffer and waits for `status`; the audio side alone
    touches it while it is pending and hands it back by setting the status.

    Only the hand-over fields live here so far; the per-fish audio, DNA and held spectrum the
    buffer carries come with the buffer format.

    Threads: filled by the file job before publishing; afterwards the audio thread only, until
    the status leaves 0. */
struct EvolveBuffer
{
    static constexpr int32_t pending = 0;
    static constexpr int32_t complete = 1;
    static constexpr int32_t failed = -1;

    std::atomic<int32_t> status { pending };
    double sampleRate = 48000.0;   // the rate the buffer's audio was made at
    bool loadIntoEngine = true;    // install into the fish (else capture them into the buffer)
    int32_t fishCount = 0;
};
