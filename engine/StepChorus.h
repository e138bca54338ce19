#pragma once

#include "engine/QuadratureOscillator.h"
#include "engine/StereoSample.h"

#include <array>
#include <cstddef>
#include <vector>

/** Lift's eight-voice stereo chorus. Voice i (0..7) reads the input history at a delay of
    12 + 2.2 i ms swept by ±2.5 ms at (0.27 + 0.041 i) Hz, with a fixed phase offset of 2π i / 8;
    the right channel's sweep runs 1.9 rad ahead. A slow 0.13 Hz oscillator pans the voices
    (left weight 1 − k, right weight k, k = 0.5 ± 0.42). The output is half the voices' sum plus
    half the dry input, so the shortest delay (9.5 ms) is also the time after a reset during
    which the output is exactly half the input.

    Latency: none (the dry half is undelayed). Reads use four-point Catmull-Rom interpolation.
    Thread: prepare while no audio runs (allocates two delay lines of ⌈0.06 × rate⌉ + 8 floats);
    reset and process on the audio thread, noexcept, no allocation, no lock. */
class StepChorus
{
public:
    StepChorus();

    /** sampleRate in Hz. Sizes and zeroes the delay lines, sets the oscillator increments,
        then resets. Allocates. */
    void prepare (double sampleRate);

    /** Zeroes the delay lines and the write index and puts all nine oscillators to phase 0. */
    void reset() noexcept;

    /** One stereo sample in, one out. */
    StereoSample process (StereoSample input) noexcept;

    int getLength() const noexcept { return length; }

private:
    float readInterpolated (const std::vector<float>& line, double delaySamples) const noexcept;

    std::vector<float> delayLines[2];
    int writeIndex = 0;
    int length = 0;
    double sampleRate = 48000.0;
    std::array<QuadratureOscillator, 8> voices;
    QuadratureOscillator panOscillator;
    std::array<std::array<double, 2>, 8> voicePhase {}; // (sin φᵢ, cos φᵢ)
    std::array<double, 2> rightTurn {};                 // (sin 1.9, cos 1.9)
};
