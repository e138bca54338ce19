#pragma once

#include <vector>

/** A two-channel delay at a fixed delay, run a block at a time: the same samples as
    juce::dsp::DelayLine<float, Linear> fed with pushSample then popSample for each sample,
    without that line's per-sample modulo arithmetic.

    Each output is x[t - d] + f * (x[t - d - 1] - x[t - d]) for the delay d + f (d whole,
    0 <= f < 1), in the framework's arithmetic; samples before the first are zero. At the
    largest delay the second tap is x[t], as in the framework's ring of maxDelay + 1 samples. The history
    is a ring stored twice over, so every block reads one contiguous run.

    Threads: prepare (allocates) and setDelay while no audio runs; reset and process on the
    audio thread: no allocation, no lock.
*/
class BlockDelayLine
{
public:
    /** Sizes the history for delays up to maxDelaySamples and blocks up to maxBlockSamples,
        then resets. Allocates. */
    void prepare (int maxDelaySamples, int maxBlockSamples);

    /** Clears the history. */
    void reset() noexcept;

    /** The delay in samples, limited to 0 .. the prepared maximum as the framework limits it. */
    void setDelay (float newDelay) noexcept;
    float getDelay() const noexcept { return delay; }

    /** Audio thread. Pushes n samples of each channel (in == nullptr: silence) and writes the
        delayed samples to out[0] and out[1]. n at most the prepared block size. */
    void process (const float* const* in, float* const* out, int n) noexcept;

private:
    int maxDelay = 0;
    int size = 0;        // ring length, a power of two above maxDelay + 1 + the block size
    int writePosition = 0;
    int delayWhole = 0;
    float delay = 0.0f, delayFraction = 0.0f;
    std::vector<float> history[2];   // 2 * size each: cell p + size repeats cell p
};
