#pragma once

#include <cstdint>
#include <vector>

/** Stereo lookahead peak limiter with a normalised threshold of 1, the last safety stage of
    MelBandDynamics.

    The signal is delayed by the hold length (2 ms). The required reduction 1 - 1/peak is
    taken as a sliding maximum over the current and the previous hold samples, held with a
    60 ms release and averaged over the hold length, so the gain is fully down when the peak
    leaves the delay. A final rescale guarantees no output magnitude above 1.

    Latency: getHold() samples (96 at 48 kHz, 89 at 44.1 kHz).
    Thread: `prepare` and `reset` while no audio runs (prepare allocates); `process` on the
    audio thread, no allocation, no lock.
*/
class PeakLimiter
{
public:
    struct Frame
    {
        float left = 0.0f;
        float right = 0.0f;
    };

    PeakLimiter() = default;

    /** rate in Hz. Sizes every ring for a hold of max (1, ceil (0.002 * rate)) samples and the
        60 ms release, then resets. Allocates. */
    void prepare (double rate);

    /** Rings and indices to zero, gain 1. */
    void reset() noexcept;

    /** One stereo sample in, the sample of hold samples ago out, limited to magnitude 1.
        Must not be called before prepare. */
    Frame process (float left, float right) noexcept;

    /** The latency in samples. */
    int getHold() const noexcept { return hold; }

    /** The gain applied by the last process call (0..1). */
    float getGain() const noexcept { return gain; }

private:
    int hold = 1;
    int dequeFront = 0;  // first entry
    int dequeBack = 0;   // one past the last entry; empty when equal to dequeFront
    int delayIndex = 0;
    int averageIndex = 0;
    std::int64_t counter = 0;
    std::vector<float> dequeValues;         // hold + 2; decreasing from front to back
    std::vector<float> averageRing;         // hold
    std::vector<std::int64_t> dequeTimes;   // hold + 2
    std::vector<Frame> delayRing;           // hold + 1
    double averageSum = 0.0;
    float peakHold = 0.0f;
    float releaseCoefficient = 0.99f;
    float gain = 1.0f;
};
