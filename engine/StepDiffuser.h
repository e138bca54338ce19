#pragma once

#include "engine/StereoSample.h"

#include <array>
#include <cstddef>
#include <vector>

/** Ground's diffusion: four Schroeder allpass stages in series per channel, gain 0.6, with
    delays of 11, 17, 23 and 31 ms on the left and 1.1 ms longer on the right (rounded up to
    whole samples), so the two channels decorrelate. Unity gain at every frequency.

    Latency: none in the allpass sense (the direct path is −0.6 × input).
    Thread: prepare while no audio runs (allocates eight delay lines, about 0.17 s of floats in
    all); reset and process on the audio thread, noexcept, no allocation, no lock. */
class StepDiffuser
{
public:
    /** sampleRate in Hz. Sizes the eight stages and zeroes them and their indices. Allocates. */
    void prepare (double sampleRate);

    /** Zeroes every stage's delay line and index. */
    void reset() noexcept;

    /** One stereo sample in, one out. */
    StereoSample process (StereoSample input) noexcept;

    /** Delay in samples of stage (0..3) on channel (0 left, 1 right). */
    int getStageDelay (int channel, int stage) const noexcept
    {
        return static_cast<int> (stages[(std::size_t) channel][(std::size_t) stage].line.size());
    }

private:
    struct Stage
    {
        std::vector<float> line;
        int index = 0;
    };

    float processChannel (int channel, float x) noexcept;

    std::array<std::array<Stage, 4>, 2> stages;
};
