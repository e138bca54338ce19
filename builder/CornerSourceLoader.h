#pragma once

#include "builder/CornerSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>

/** Reads the audio files requested for the eight corners into their source slots.

    The loader does not own the slots: it works on the processor's eight `CornerSource` slots,
    the lock that guards them and the processor's audio-format manager, all of which must
    outlive it. The format manager is used read-only and so may be shared by every worker.

    Threads: builder thread and the preparation pool's threads. The corners lock is taken only
    to read a request and to store its result, never while a file is opened or decoded.
    Readers are created and deleted on the worker's own thread. Allocates (decoded audio of up
    to 2 × 12 s × 192 kHz floats) and blocks on file reading; never runs on the audio thread. */
class CornerSourceLoader
{
public:
    static constexpr int numCorners = 8;
    static constexpr int maxLoaders = 4;            // the builder plus at most three pool jobs
    static constexpr double maxSeconds = 12.0;      // only the start of a long file is used
    static constexpr double minSampleRate = 8000.0; // Hz, inclusive
    static constexpr double maxSampleRate = 192000.0;
    static constexpr int maxChannels = 64;
    static constexpr float maxMagnitude = 1024.0f;  // larger samples mean a broken or hostile file

    static constexpr const char* unsupportedFileText = "Unsupported or empty audio file";
    static constexpr const char* readFailedText = "Could not read audio";
    static constexpr const char* invalidSamplesText = "Invalid or out-of-range audio samples";

    /** corners: the first of eight consecutive slots guarded by cornersLock. formats: with the
        basic formats registered. shouldExit: the builder thread's exit request, polled between
        corners (empty: never). */
    CornerSourceLoader (CornerSource* corners,
                        juce::CriticalSection& cornersLock,
                        juce::AudioFormatManager& formats,
                        std::function<bool()> shouldExit = {});

    /** One loader worker. Repeatedly takes c = nextCorner++ and loads corner c's pending file,
        until c passes 7 or the exit request is set. A result is stored only while the corner's
        requestCounter still equals the value read with the request: a newer request wins and
        stays pending for a later pass. On success the slot takes the audio (moved), the file's
        path and name, factoryVersion 0, and its requestCounter grows by one; on failure only
        the request is cleared and statusText shows the sentence, the previous audio stays.
        Denormals are flushed to zero while it runs. Builder thread or pool thread. */
    void loadCornerSources (std::atomic<int>& nextCorner) const;

    /** True when any corner has a non-empty pendingPath. Takes the corners lock briefly. */
    bool hasPendingRequests() const;

    /** The builder's loading step: resets a shared counter, adds min(workerCount, 4) − 1 loader
        jobs to pool (none when pool is null), runs one loader on the calling thread, then
        removes the loader jobs that have not started and waits, without a time limit, for the
        ones that have. Other jobs in the pool are left alone. Builder thread. */
    void loadPendingSources (juce::ThreadPool* pool, int workerCount) const;

    /** What reading one file gave: the source (2 channels, its rate, duration and overview)
        when error is empty, else the sentence the corner shows. */
    struct FileResult
    {
        CornerSource source;
        juce::String error;
    };

    /** Reads the first 12 s of the first two channels of the file at path (mono is copied into
        both channels) and checks rate, channel count, length and samples. A path that is not
        absolute or not a regular file (folder, FIFO, device) is refused before it is opened, so
        a request can never block the builder. A WAV or AIFF file that ends before the samples
        to read (cut short: the framework's readers would pad the rest with silence and report
        success) gives readFailedText. Any thread; allocates; blocks on file reading. */
    static FileResult readSourceFile (const juce::String& path, juce::AudioFormatManager& formats);

    /** The format checks of a reader: at least one sample, a finite rate of 8,000..192,000 Hz
        (non-integer rates are fine) and 1..64 channels. Pure; any thread. */
    static bool isSupportedFormat (double sampleRate, juce::int64 lengthInSamples, int numChannels) noexcept;

    /** Number of samples used from a file: min(length, trunc(12 × rate)). Pure; any thread. */
    static int getSamplesToRead (double sampleRate, juce::int64 lengthInSamples) noexcept;

    /** True for an existing regular file (symbolic links followed). Any thread; one stat call,
        never opens the file. */
    static bool isRegularFile (const juce::String& path);

private:
    void loadCorner (int corner) const;
    bool exitRequested() const { return shouldExit != nullptr && shouldExit(); }

    CornerSource* corners;
    juce::CriticalSection& cornersLock;
    juce::AudioFormatManager& formats;
    std::function<bool()> shouldExit;

    JUCE_DECLARE_NON_COPYABLE (CornerSourceLoader)
};
