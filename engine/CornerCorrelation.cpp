#include "engine/CornerCorrelation.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr int numCorners = 8;

// The diagonal counts as fully correlated, so only the upper triangle's correlations enter.
float weightedEnergy (const float* w, const float* similarity) noexcept
{
    float diagonal = 0.0f;
    float cross = 0.0f;

    for (int i = 0; i < numCorners; ++i)
    {
        diagonal += w[i] * w[i];

        for (int j = i + 1; j < numCorners; ++j)
            cross += w[i] * w[j] * similarity[i * numCorners + j];
    }

    return diagonal + 2.0f * cross;
}
} // namespace

void CornerCorrelation::prepare (double hostSampleRate) noexcept
{
    // An 80 ms time constant at one update per host sample.
    coefficient = 1.0 - std::exp (-1.0 / (0.08 * hostSampleRate));
    reset();
}

void CornerCorrelation::reset() noexcept
{
    for (auto& row : covariance)
        std::fill (std::begin (row), std::end (row), 0.0);

    for (auto& row : correlation)
        std::fill (std::begin (row), std::end (row), 0.0f);
}

void updateCornerCorrelation (CornerCorrelation& record, const float* left, const float* right) noexcept
{
    const double k = record.coefficient;

    for (int i = 0; i < numCorners; ++i)
    {
        const double li = left[i];
        const double ri = right[i];

        for (int j = i; j < numCorners; ++j)
        {
            const double product = 0.5 * (li * (double) left[j] + ri * (double) right[j]);
            double& c = record.covariance[i][j];
            c += (product - c) * k;
        }
    }
}

float computeCornerMatchGain (const CornerCorrelation& record,
                              const float* targetWeights,
                              const float* mixWeights) noexcept
{
    const float* rho = &record.correlation[0][0];
    const float targetEnergy = weightedEnergy (targetWeights, rho);
    const float mixEnergy = std::max (weightedEnergy (mixWeights, rho), 1.0e-12f);
    const float ratio = targetEnergy / mixEnergy;

    if (! (ratio > 0.0f))
        return 0.25f;

    return std::clamp (std::sqrt (ratio), 0.25f, 2.8284273f);
}

void normaliseCornerCorrelation (CornerCorrelation& record) noexcept
{
    for (int i = 0; i < numCorners; ++i)
    {
        for (int j = i; j < numCorners; ++j)
        {
            const double s = std::sqrt (record.covariance[i][i] * record.covariance[j][j]);
            float rho = 0.0f;

            if (s > 1.0e-14)
            {
                const double ratio = record.covariance[i][j] / s;
                rho = ratio == ratio ? (float) std::clamp (ratio, 0.0, 1.0) : 0.0f;
            }

            record.correlation[i][j] = rho;
        }
    }
}

float mixEnergy8 (const float* weights, const float* similarity) noexcept
{
    const float e = weightedEnergy (weights, similarity);
    return e > 1.0e-6f ? e : 1.0e-6f;
}
