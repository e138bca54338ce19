#pragma once

#include "core/LinearSmoother.h"
#include "engine/SpectralFrameProcessor.h"
#include "engine/StepChorus.h"
#include "engine/StepDiffuser.h"
#include "engine/StepEvent.h"
#include "engine/StepPrism.h"
#include "engine/StereoSample.h"
#include "platform/ZeroPageBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <limits>
#include <memory>

/** The sequencer's step actions that act on the output signal, per host-rate sample, in the
    output stage (after the output high-pass, before the output gain):
    - Space (9): silences the inside of the step, opening toward differing neighbours;
    - Repeat (10), Reverse (14), Melt (17): replay the previous step's recorded output forwards,
      backwards, or spectrally stretched four times (the replay actions);
    - Prism (16): pans low, mid and high across the stereo field, one turn per step;
    - Lift (18) / Ground (19): one octave up with an eight-voice chorus / one octave down with
      magnitude smear and allpass diffusion.
    Corner values (0..7) and the actions handled by the render step (Hold, Vector Space, Catch,
    Throw, Orbit) pass the signal through. Every action fades in and out over the sequencer
    Smooth time (at least 1.5 ms) at edges toward a differing neighbour; entering or leaving
    the replay set declicks over 1.5 ms from the last output.

    It records its own output of each step occurrence into one of two 16 s captures,
    alternating; the other one holds the previous occurrence, which is kept as "previous" only
    when the new occurrence follows it directly (a jump or a restart leaves it empty, and the
    replays then read silence). It also holds the state that the render step uses for Catch
    (catchGain, catchActive, catchLastPosition, catchFrames) and Throw (the recorded loop and
    the getters below).

    Latency: none of its own; Lift and Ground put the phase vocoder's 1,024 samples into the
    effect path only (the dry path fades with the edges). Melt's output starts one frame
    (1,024 samples of recording time at quarter speed) into the recording.

    Thread: prepare while no audio runs (allocates two 2 × ⌈16 × rate⌉ float captures, about
    12.3 MB at 48 kHz, the three phase vocoders, the chorus and diffuser lines). The captures are
    fresh zero pages that take no resident memory until written, which only a running sequencer
    does: whoever turns it on calls makeCapturesResident first, off the audio thread. reset and
    process on the audio thread only: noexcept, no allocation, no lock. The render step reads
    and writes the Catch members on the same thread. */
class StepActionProcessor
{
public:
    StepActionProcessor();
    ~StepActionProcessor();

    /** sampleRate: the host rate in Hz. Sets the smoothers' 1.5 ms ramps, sizes (only when the
        size differs) and clears the captures, builds the three phase vocoders, prepares the
        chorus, diffuser and prism, then resets. Allocates. */
    void prepare (double sampleRate);

    /** Faults both captures in without changing them, so that the audio thread's recording
        finds its pages resident. Any thread but the audio thread (may block in the kernel);
        no allocation. */
    void makeCapturesResident() const noexcept { captureMemory.populate(); }

    /** Back to idle: no occurrence, no previous recording, effects and vocoders cleared, both
        gains at 1. Before the first prepare it only resets the bookkeeping. */
    void reset() noexcept;

    /** One host-rate sample: `input` is the output-stage pair, `record` the step record that
        belongs to it. Returns the processed pair. With record.running false the input is
        returned unchanged (and the processor resets once). */
    StereoSample process (StereoSample input, const StepEvent& record) noexcept;

    static bool isReplayAction (std::int32_t mode) noexcept
    {
        return mode == StepValue::repeat || mode == StepValue::reverse || mode == StepValue::melt;
    }

    //==============================================================================
    // Read by the render step (Throw, Catch) and by the capture reads.

    /** Length in samples of the previous occurrence's recording (0: none). */
    int getPreviousLength() const noexcept           { return previousLength; }
    /** The capture holding the previous recording (the one not being recorded). */
    const juce::AudioBuffer<float>& getPreviousCapture() const noexcept { return captures[1 - activeCapture]; }
    int getActiveCapture() const noexcept            { return activeCapture; }
    int getRecordedSamples() const noexcept          { return recordedSamples; }
    int getCaptureCapacity() const noexcept          { return captureCapacity; }
    double getSampleRate() const noexcept            { return sampleRate; }
    double getMeltBase() const noexcept              { return meltBase; }
    std::int32_t getCurrentStep() const noexcept     { return currentStep; }
    std::int32_t getCurrentMode() const noexcept     { return currentMode; }
    std::int32_t getEntryMode() const noexcept       { return entryMode; }
    std::int32_t getNextMode() const noexcept        { return nextMode; }
    std::int32_t getTargetCorner() const noexcept    { return targetCorner; }
    std::int64_t getCycle() const noexcept           { return cycle; }
    bool isActive() const noexcept                   { return active; }
    double getLastPosition() const noexcept          { return lastPosition; }
    double getReadPosition() const noexcept          { return readPosition; }
    double getStepSeconds() const noexcept           { return stepSeconds; }
    float getSmooth() const noexcept                 { return smooth; }
    /** The current value of the run gain (1 while the step position moves, 0 when it stalls). */
    float getRunGain() const noexcept                { return runGain.getCurrentValue(); }

    /** Catch's phase vocoder; null before the first prepare. */
    SpectralFrameProcessor* getCatchFrames() noexcept { return catchFrames.get(); }

    //==============================================================================
    // Written by the render step, on the audio thread.

    /** Catch's blend gain (1.5 ms ramp), driven per sample by the render step. */
    LinearSmoother catchGain;
    /** Catch's stall detection: the last record was a Catch step, and its position. */
    double catchLastPosition = 0.0;
    bool catchActive = false;
    /** Per sub-block: the sequencer is on and some step holds Lift or Ground or is modulated
        (keeps Lift/Ground's vocoder primed). */
    bool pitchEngineNeeded = false;
    /** Per sub-block: the sequencer is on and some step holds Catch or is modulated. */
    bool catchEngineNeeded = false;

private:
    void startTransition (const StepEvent& record) noexcept;
    void primeMelt() noexcept;
    float edge (const StepEvent& record, float smoothAmount) const noexcept;

    ZeroPageBlock captureMemory;               // both captures, channel after channel
    juce::AudioBuffer<float> captures[2];      // views of captureMemory
    int activeCapture = 0;
    int recordedSamples = 0;
    int previousLength = 0;
    int captureCapacity = 0;
    std::int32_t currentStep = -1;
    std::int32_t currentMode = -1;
    std::int32_t entryMode = -1;
    std::int64_t cycle = std::numeric_limits<std::int64_t>::lowest();
    double sampleRate = 48000.0;
    double lastPosition = 0.0;
    double stepSeconds = 0.125;
    double meltBase = 0.0;
    double readPosition = 0.0;
    bool active = false;
    bool replayFadeOut = false;
    StereoSample lastOutput;
    StereoSample transitionStart;
    int transitionCountdown = 0;
    std::int32_t targetCorner = 0;
    std::int32_t nextMode = -1;
    float smooth = 0.0f;
    LinearSmoother runGain;

    std::unique_ptr<SpectralFrameProcessor> pitchFrames, meltFrames, catchFrames;
    StepChorus chorus;
    StepDiffuser diffuser;
    StepPrism prism;
};
