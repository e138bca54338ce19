#include "engine/CornerCorrelation.h"
#include "engine/KernelCpuFeatures.h"

// GCC 12's AVX-512 intrinsics pass _mm512_undefined_pd() as the ignored merge source of
// unmasked operations, which -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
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

namespace corner_correlation
{
/** The run with each covariance row in one register for the whole run: row i's lane j does
    the scalar update of C[i][j]. Lanes j < i compute on the lower triangle's values and are
    never stored. */
__attribute__ ((target ("avx512f"))) void updateRunAvx512 (CornerCorrelation& record, const float* const* channels,
                                                             int start, int end, int step) noexcept
{
    const __m512d k = _mm512_set1_pd (record.coefficient);
    const __m512d half = _mm512_set1_pd (0.5);
    __m512d rows[numCorners];
    for (int i = 0; i < numCorners; ++i)
        rows[i] = _mm512_loadu_pd (record.covariance[i]);

    for (int s = start; s < end; s += step)
    {
        alignas (32) float left[numCorners], right[numCorners];
        for (int c = 0; c < numCorners; ++c)
        {
            left[c] = channels[2 * c][s];
            right[c] = channels[2 * c + 1][s];
        }
        const __m512d lj = _mm512_cvtps_pd (_mm256_load_ps (left));
        const __m512d rj = _mm512_cvtps_pd (_mm256_load_ps (right));
        for (int i = 0; i < numCorners; ++i)
        {
            const __m512d li = _mm512_set1_pd ((double) left[i]);
            const __m512d ri = _mm512_set1_pd ((double) right[i]);
            const __m512d product = _mm512_mul_pd (half, _mm512_add_pd (_mm512_mul_pd (li, lj), _mm512_mul_pd (ri, rj)));
            rows[i] = _mm512_add_pd (rows[i], _mm512_mul_pd (_mm512_sub_pd (product, rows[i]), k));
        }
    }

    for (int i = 0; i < numCorners; ++i)
        _mm512_mask_storeu_pd (record.covariance[i], (__mmask8) (0xFFu << i), rows[i]);
}
} // namespace corner_correlation

void CornerCorrelation::prepare (double hostSampleRate) noexcept
{
    // An 80 ms time constant at one update per host sample.
    coefficient = 1.0 - std::exp (-1.0 / (0.08 * hostSampleRate));
    wideKernel = KernelCpuFeatures::current().avx512f;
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

void updateCornerCorrelationRun (CornerCorrelation& record, const float* const* channels,
                                 int start, int end, int step) noexcept
{
    if (record.wideKernel)
    {
        corner_correlation::updateRunAvx512 (record, channels, start, end, step);
        return;
    }

    for (int s = start; s < end; s += step)
    {
        float left[numCorners], right[numCorners];
        for (int c = 0; c < numCorners; ++c)
        {
            left[c] = channels[2 * c][s];
            right[c] = channels[2 * c + 1][s];
        }
        updateCornerCorrelation (record, left, right);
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
