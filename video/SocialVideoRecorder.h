#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>

namespace kestrimon
{
/** Records takes of the editor with the plug-in's output audio.

    The processor owns one and feeds it every processed block through pushAudio. Until a take
    starts the recorder is idle: its encoder thread ("Kestrimon video encoder") is not running,
    pushAudio returns at once and stopForAudioDeviceChange does nothing.

    Threads: pushAudio and stopForAudioDeviceChange are wait-free and never allocate (audio
    thread, message thread); the rest runs on the message thread. */
class SocialVideoRecorder
{
public:
    enum class TakeState { idle, starting, recording, stopping };
    enum class StopReason { none, user, offlineRender, audioOverflow, audioDeviceChanged };

    SocialVideoRecorder();
    /** Stops a running take and waits for the encoder thread. */
    ~SocialVideoRecorder();

    /** Audio tap, after every block. While a take records, copies the left and right channels
        (a mono block duplicated) into the audio FIFO; an offline render or a full FIFO stops the
        take with the matching reason. Never blocks; never changes the buffer. */
    void pushAudio (const juce::AudioBuffer<float>& buffer, bool offline) noexcept;

    /** When a take is starting, recording or stopping, records the device-change reason and
        moves a starting or recording take to stopping; otherwise does nothing. Never blocks. */
    void stopForAudioDeviceChange() noexcept;

    /** The user's stop (the editor's stop key, the editor closing): a starting or recording
        take becomes stopping; other states are left alone. Returns the state before. Never
        blocks; message thread. */
    TakeState requestStop() noexcept { return requestStop (StopReason::user); }

    TakeState getTakeState() const noexcept { return state.load (std::memory_order_acquire); }
    StopReason getStopReason() const noexcept { return stopReason.load (std::memory_order_acquire); }

private:
    TakeState requestStop (StopReason reason) noexcept;

    std::atomic<TakeState> state { TakeState::idle };
    std::atomic<StopReason> stopReason { StopReason::none };

    // The take's audio FIFO; sized when a take starts (message thread), read by the encoder.
    juce::AbstractFifo audioFifo { 1 };
    juce::AudioBuffer<float> audioStore;

    JUCE_DECLARE_NON_COPYABLE (SocialVideoRecorder)
};
} // namespace kestrimon
