#pragma once

/** A stereo phase stage: four identical second-order all-pass sections at one frequency in
    cascade. The output is one tap (mode 0 = the input itself, 1 = after one section,
    2 = after two, 3 = after all four); a mode change morphs linearly between the taps over
    10 ms. Every tap has unit magnitude response; only the phase differs.

    The sections run in every mode, so a mode change starts from settled states.

    Thread: audio thread (owned by MelBandDynamics). `prepare` and `reset` run while no audio
    runs; `setMode` and `process` run on the audio thread. Nothing allocates. No latency.
    Filter states and coefficients are double.
*/
class ModeMorph
{
public:
    /** Everything zero, ramp length 480 samples, mode 0. */
    ModeMorph() noexcept;

    /** cutoffHz in Hz (limited to 0.49 * rate), rate in Hz, mode 0..3 (clamped). Sets the
        ramp to 10 ms, then resets. */
    void prepare (double cutoffHz, double rate, int mode) noexcept;

    /** States 0; weights one-hot at the current mode; no morph running. */
    void reset() noexcept;

    /** Starts a morph to the clamped mode from the current weights; asking for the current
        mode again does nothing (a running morph continues). */
    void setMode (int newMode) noexcept;

    /** One stereo sample. */
    void process (double inLeft, double inRight, double& outLeft, double& outRight) noexcept;

    int getMode() const noexcept { return mode; }
    int getRampLength() const noexcept { return rampLength; }
    bool isMorphing() const noexcept { return countdown > 0; }

    /** Mix weight of tap 0..3 (input, one, two, four sections). */
    double getWeight (int tap) const noexcept { return weights[tap]; }

private:
    static int clampMode (int m) noexcept { return m < 0 ? 0 : (m > 3 ? 3 : m); }
    double processChannel (int channel, double x) noexcept;

    // One section: b0 = a2 = g, b1 = a1 = c, b2 = 1.
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    // [channel][section] = { x1, x2, y1, y2 }
    double states[2][4][4] {};

    double weights[4] {};
    double increments[4] {};
    int mode = 0;
    int rampLength = 480;
    int countdown = 0;
};
