#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The offset in milliseconds of the wet signal: with sync, the beats of note division
    `division` (clamped to 0..7: 1/64 note .. 2 bars) at the tempo clamped to 20..999 BPM;
    without sync, offsetMs clamped to 0..5,000. Any thread; pure. */
double wetOffsetMilliseconds (double offsetMs, bool sync, int division, double bpm) noexcept;

/** Delays the stereo wet signal by a free or tempo-synced offset. Runs at the master chain's
    rate, twice the host sample rate.

    Two paths share one delay ring:
    - process: one offset per call (the governing parameter is steady); a change of more than
      0.01 samples crossfades from the old read position to the new one over 40 ms
      (smoothstep). A change during a crossfade waits for a later call.
    - processModulated: one offset per sample (the parameter is animated); the read position
      glides linearly to each new value over 1 ms, without crossfade.
    Switching paths keeps the delay continuous. The first call after prepare or reset applies
    its offset at once.

    Latency: none reported; the offset itself is the effect. An offset of 0 passes the signal
    through unchanged.
    Thread: `prepare` and `reset` while no audio runs (prepare allocates the ring, about 18.4 MB
    at a 48 kHz host rate); both paths on the audio thread, no allocation, no lock.
*/
class WetOffset
{
public:
    WetOffset() = default;

    /** hostSampleRate in Hz; the ring runs at twice that rate and holds the longest synced
        offset (2 bars at 20 BPM = 24 s) plus interpolation guard. Allocates; then resets. */
    void prepare (double hostSampleRate);

    /** Clears the ring and every read position; the next call applies its offset at once. */
    void reset() noexcept;

    /** The steady path: replaces the first n samples of channels 0 and 1 of wet with the
        signal delayed by offsetMs (milliseconds, clamped to 0 .. the ring's reach). */
    void process (juce::AudioBuffer<float>& wet, int n, double offsetMs) noexcept;

    /** The modulated path: offsetsMs holds one offset in milliseconds per wet sample. */
    void processModulated (juce::AudioBuffer<float>& wet, int n, const double* offsetsMs) noexcept;

    /** The chain rate in Hz (twice the host rate once prepared). */
    double getRate() const noexcept { return rate; }

    /** Ring length L in samples per channel. */
    int getRingLength() const noexcept { return ringLength; }

    /** The delay in samples that the steady path reads (the faded-in one during a crossfade). */
    double getCurrentDelay() const noexcept { return currentDelay; }

    bool isCrossfading() const noexcept { return fadeRemaining > 0; }

private:
    /** The modulated path's delay in samples: a linear ramp of a fixed step count toward each
        new target, as the framework's linear smoothed value does, but in double and with a
        relative test of what counts as a new target. */
    struct Glide
    {
        double current = 0.0;
        double target = 0.0;
        int stepsLeft = 0;
        double step = 0.0;
        int stepCount = 0;

        void snapTo (double value) noexcept;
        void setTarget (double value) noexcept;
        double next() noexcept;
    };

    double clampDelay (double offsetMs) const noexcept;
    float read (int channel, double delay) const noexcept;

    juce::AudioBuffer<float> ring;
    int writeIndex = 0;
    int ringLength = 0;
    double rate = 48000.0;
    double previousDelay = 0.0;
    double currentDelay = 0.0;
    double requestedDelay = 0.0;
    int fadeRemaining = 0;
    int fadeLength = 1;
    bool firstCall = true;
    Glide glide;
    bool modulatedActive = false;
};
