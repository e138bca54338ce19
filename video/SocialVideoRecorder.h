#pragma once

#include "video/VideoTakeSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace kestrimon
{
/** Records takes: MP4 files (H.264 video, AAC stereo audio) that show the plug-in's own picture
    (the vector pad alone or the whole editor) composed into a social-media frame, with the
    plug-in's stereo output as the soundtrack.

    The processor owns one for its whole life. Its thread, "Kestrimon video encoder", runs only
    during a take; it is fed from three sides:
    - audio thread: pushAudio after every processed block (wait-free, no allocation, no lock);
    - OpenGL thread: claimFrameSlot asks whether a frame is due, submitFrame hands the captured
      picture over (never blocks on the encoder: the claim only tries the mutex, the submit
      holds it for a queue append), stopForRendererClosed;
    - message thread: start, requestStop, stopForAudioDeviceChange, the getters.
    The encoder drains the audio, resamples it to the file's rate, composes each captured
    picture into a take frame and writes both streams. Video timing follows the audio: frame n
    is due once n / fps seconds of audio have arrived, so the file stays in sync whatever the
    editor's drawing rate; an index no picture arrived for repeats the previous picture.

    A take's file is written to a hidden sibling of the target and renamed over it only when
    complete; a failed take deletes it and leaves the target untouched. Every outcome a user
    should see is a sentence in getStatusText. */
class SocialVideoRecorder : private juce::Thread
{
public:
    /** Values of getState. */
    enum RecorderState : std::int32_t
    {
        idle = 0,      // no take since construction
        preparing = 1, // start succeeded; the encoder thread is opening the file
        recording = 2, // audio and frames are accepted
        stopping = 3,  // no new audio; the encoder drains and finishes the file
        saved = 4,     // the last take was written; getSavedFile names it
        failed = 5     // the last take failed; the status holds the reason
    };

    /** Why a take stopped; set with the move to stopping, the last writer wins. */
    enum StopReason : std::int32_t
    {
        none = 0,               // start resets it; a plain requestStop leaves it
        encoderBehind = 1,      // the audio FIFO had no room for a block
        audioDeviceChanged = 2,
        rendererClosed = 3,     // the capture failed or the editor's renderer closed
        offlineRender = 4       // the host rendered offline
    };

    /** Frames the audio FIFO holds (one slot stays free): about 10.9 s at 48 kHz. */
    static constexpr int fifoFrames = 524288;
    /** Captured pictures queued or claimed and not yet submitted, at most. */
    static constexpr int maxFramesInMemory = 4;

    /** Message thread (the processor's constructor). The thread is not started. */
    SocialVideoRecorder();

    /** Message thread. Asks a preparing or recording take to stop and waits for the encoder to
        drain and save it, without a time limit while the take moves on. If a claimed frame
        slot is never answered (the renderer went away mid-frame), the wait for it ends after
        abandonTimeoutMs: the take is abandoned, its temporary file deleted, the target left as
        it was. */
    ~SocialVideoRecorder() override;

    /** Message thread. Starts a take writing to file (an absolute path ending ".mp4"; its
        folder is created) at the host's sample rate. Fails, changing nothing, with "The
        previous video is still finishing." while a take runs or finishes, and with "Choose an
        MP4 file and a working audio device." for a bad file, rate (outside 8 kHz..384 kHz) or
        frame rate (30 or 60). Title and subtitle are kept trimmed, at most 100 characters.
        Allocates the 4 MB audio FIFO on the first take. */
    juce::Result start (const VideoTakeSettings& settings, const juce::File& file, double hostSampleRate);

    /** Any thread; wait-free. A preparing or recording take moves to stopping; the stop reason
        stays as it is. Returns the state before the call. */
    RecorderState requestStop() noexcept;

    /** Message thread (prepareToPlay, releaseResources); wait-free. While a take is preparing,
        recording or stopping, records audioDeviceChanged and moves a preparing or recording
        take to stopping; otherwise does nothing. */
    void stopForAudioDeviceChange() noexcept;

    /** Audio thread, after every block; wait-free, allocates nothing, takes no lock, never
        changes the buffer. While recording, appends the block's left and right channels (a
        mono block to both sides) to the FIFO. nonRealtime (an offline render) stops the take
        with offlineRender; a block the FIFO has no room for is dropped and stops the take
        with encoderBehind. */
    void pushAudio (const juce::AudioBuffer<float>& buffer, bool nonRealtime) noexcept;

    /** OpenGL thread; never blocks (tries the mutex). True when a frame is due and may be
        produced now: index receives floor(audio so far × fps ÷ rate). Each index is claimed at
        most once and indices only grow. Every true answer must be followed by exactly one
        submitFrame for it (with an invalid image when the capture failed). */
    bool claimFrameSlot (std::int64_t& index) noexcept;

    /** OpenGL thread; holds the mutex for a queue append. Answers a claimed slot: a valid
        image joins the queue while the take records or drains (dropped otherwise); an invalid
        one stops the take with rendererClosed. Wakes the encoder. */
    void submitFrame (std::int64_t index, const juce::Image& image, float cursorX, float cursorY, float cursorAlpha);

    /** OpenGL thread (the editor's context closing); wait-free. Records rendererClosed and
        moves a preparing or recording take to stopping. */
    void stopForRendererClosed() noexcept;

    /** The getters below copy under the mutex: any thread but the audio thread (the message
        thread in the product; the OpenGL thread reads the settings). */
    VideoTakeSettings getTakeSettings() const;
    juce::String getStatusText() const;
    /** The target file in state saved, else an empty file. */
    juce::File getSavedFile() const;
    /** The newest preview (the take frame at 216 pixels on its short side,
        made once per second of video), sharing its pixels; invalid before the first. */
    juce::Image getPreviewImage() const;

    /** Any thread; plain atomic reads. Elapsed take time = getSamplesWritten ÷ getHostSampleRate. */
    RecorderState getState() const noexcept { return (RecorderState) state.load (std::memory_order_acquire); }
    StopReason getStopReason() const noexcept { return (StopReason) stopReason.load (std::memory_order_acquire); }
    std::int64_t getSamplesWritten() const noexcept { return samplesWritten.load (std::memory_order_acquire); }
    double getHostSampleRate() const noexcept { return hostSampleRate.load (std::memory_order_acquire); }
    /** Frames of the current or last take that repeated a previous picture. */
    int getRepeatedFrames() const noexcept { return repeatedFrames.load (std::memory_order_acquire); }

    /** How long the destructor waits for a claimed slot that is never answered. */
    static constexpr int abandonTimeoutMs = 3000;

    /** The sentence appended to "Saved <file>" for a stop reason; empty for none. */
    static juce::String stopReasonSentence (StopReason reason);

    /** The temporary file a take for target writes to: a hidden sibling named "." + the
        target's name without extension + "-" + 32 lowercase hexadecimal digits + ".mp4". */
    static juce::File temporaryFileFor (const juce::File& target);

private:
    void run() override;
    void runTake (const VideoTakeSettings& settings, const juce::File& target, const juce::File& temporary);
    void failTake (const juce::String& message, const juce::File& temporary);
    /** While a take is preparing, recording or stopping: records the reason and moves a
        preparing or recording take to stopping. Wait-free. */
    void stopFor (StopReason reason) noexcept;
    bool isFinalPass() const noexcept;

    struct StereoFrame { float left, right; };

    // Audio FIFO: single producer (audio thread), single consumer (encoder thread). The storage
    // is sized by start while no take runs, so neither side ever sees it change.
    juce::AbstractFifo audioFifo { fifoFrames };
    std::vector<StereoFrame> audioStore;

    // Guards everything up to and including preview.
    mutable std::mutex mutex;
    std::deque<QueuedVideoFrame> frameQueue;
    VideoTakeSettings takeSettings;
    juce::File targetFile;
    juce::String statusText;
    juce::Image previewImage;

    // Written by start (message thread) and the take's threads; acquire/release so a reader
    // that sees a state also sees what was written before it.
    std::atomic<std::int32_t> state { idle };
    std::atomic<double> hostSampleRate { 48000.0 };          // written by start only
    std::atomic<std::int32_t> takeFps { 30 };                // written by start only
    std::atomic<std::int64_t> samplesWritten { 0 };          // audio thread adds, others read
    std::atomic<std::int32_t> audioCallsInFlight { 0 };      // brackets each pushAudio
    std::atomic<std::int32_t> stopReason { none };
    std::atomic<std::int32_t> repeatedFrames { 0 };          // encoder writes
    std::atomic<std::int32_t> framesInFlight { 0 };          // claimed, not yet submitted
    // The OpenGL thread's last claimed index; start resets it. Atomic because start runs on
    // the message thread; the claim reads and writes it under the mutex.
    std::atomic<std::int64_t> lastClaimedFrame { -1 };
    // Set by the destructor: the encoder may give up on a slot that is never answered.
    std::atomic<bool> ownerClosing { false };

    JUCE_DECLARE_NON_COPYABLE (SocialVideoRecorder)
};
} // namespace kestrimon
