#pragma once

#include "engine/StereoSample.h"

/** Prism's three-band splitter: two one-pole low-passes per channel (350 Hz and 2.5 kHz) split
    the signal into low, mid and high, and each band is panned by 0.8 × sin(θ + 0°, 120°, 240°)
    with θ = 2π × the position inside the step, one turn per step (constant-power gains
    √(1 ∓ p)). The amount blends from the input (0) to the panned bands (1).

    The low-passes follow the signal on every call, whatever the amount, so raising the amount
    never starts from stale states.

    Latency: none. Thread: setSampleRate and reset while no audio runs or on the audio thread
    (no allocation); process on the audio thread, noexcept, no allocation, no lock. */
class StepPrism
{
public:
    /** sampleRate in Hz: sets the two coefficients 1 − exp(−2π f ÷ rate). */
    void setSampleRate (double sampleRate) noexcept;

    /** Zeroes the four low-pass states. */
    void reset() noexcept;

    /** input: the stereo sample; position: 0..1 inside the step; amount: 0..1 (≤ 0 returns the
        input unchanged). */
    StereoSample process (StereoSample input, double position, float amount) noexcept;

private:
    float lowLeft = 0.0f, lowRight = 0.0f;   // 350 Hz low-pass states
    float low2Left = 0.0f, low2Right = 0.0f; // 2.5 kHz low-pass states
    double a = 0.0;
    double b = 0.0;
};
