/*
 * Runs each channel through four allpass stages in series, with every stage feeding the next.
 */
#include "engine/StepDiffuser.h"

#include <algorithm>
#include <cmath>

void StepDiffuser::prepare (double sampleRate)
{
    constexpr double delays[4] = { 0.011, 0.017, 0.023, 0.031 };

    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 4; ++j)
        {
            // The right delays are 1.1 ms longer. For example, 0.0121 s at 48 kHz is 580.8
            // samples, which rounds up to 581. The max keeps each line at least one sample long.
            const auto samples = std::max (1, static_cast<int> (std::ceil ((0.0011 * c + delays[j]) * sampleRate)));
            auto& stage = stages[(size_t) c][(size_t) j];
            stage.line.assign ((size_t) samples, 0.0f);
            stage.index = 0;
        }
}

void StepDiffuser::reset() noexcept
{
    for (auto& channel : stages)
        for (auto& stage : channel)
        {
            std::fill (stage.line.begin(), stage.line.end(), 0.0f);
            stage.index = 0;
        }
}

float StepDiffuser::processChannel (int channel, float x) noexcept
{
    for (auto& stage : stages[(size_t) channel])
    {
        // Lines are still empty before prepare, so those stages are skipped.
        if (stage.line.empty())
            continue;

        const float delayed = stage.line[(size_t) stage.index];
        // Schroeder allpass: the output is the stored value minus 0.6 × input, and the line stores
        // input + 0.6 × output.
        const float y = delayed - 0.6f * x;
        stage.line[(size_t) stage.index] = 0.6f * y + x;
        stage.index = (stage.index + 1) % static_cast<int> (stage.line.size());
        x = y;
    }

    return x;
}

StereoSample StepDiffuser::process (StereoSample input) noexcept
{
    return { processChannel (0, input.left), processChannel (1, input.right) };
}
