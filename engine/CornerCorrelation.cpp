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
static __attribute__ ((target ("avx512f"))) void updateRunAvx512 (CornerCorrelation& record, const float* const* channels,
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

/** The same lanes in 256-bit registers, which hold four of a row: sixteen half rows do not fit
    AVX2's sixteen registers beside the samples, so the run goes twice over the samples, first
    for columns 4-7 of every row, then for columns 0-3 of rows 0-3 (the rest of those columns
    is the lower triangle). Each lane still does the scalar update's operations in its order. */
static __attribute__ ((target ("avx2"))) void updateRunAvx2 (CornerCorrelation& record, const float* const* channels,
                                                                int start, int end, int step) noexcept
{
    const __m256d k = _mm256_set1_pd (record.coefficient);
    const __m256d half = _mm256_set1_pd (0.5);
    // Lane j of row i is stored where j >= i (the lanes' masks built as plain data: the
    // intrinsics need this function's target).
    auto upperLanes = [] (int i, int firstColumn, long long* mask) noexcept
    {
        for (int q = 0; q < 4; ++q)
            mask[q] = firstColumn + q >= i ? -1 : 0;
    };
    alignas (32) long long mask[4];

    {
        __m256d rows[numCorners];
        for (int i = 0; i < numCorners; ++i)
            rows[i] = _mm256_loadu_pd (record.covariance[i] + 4);
        for (int s = start; s < end; s += step)
        {
            alignas (16) float left[numCorners], right[numCorners];
            for (int c = 0; c < numCorners; ++c)
            {
                left[c] = channels[2 * c][s];
                right[c] = channels[2 * c + 1][s];
            }
            const __m256d lj = _mm256_cvtps_pd (_mm_load_ps (left + 4));
            const __m256d rj = _mm256_cvtps_pd (_mm_load_ps (right + 4));
            for (int i = 0; i < numCorners; ++i)
            {
                const __m256d li = _mm256_set1_pd ((double) left[i]);
                const __m256d ri = _mm256_set1_pd ((double) right[i]);
                const __m256d product = _mm256_mul_pd (half, _mm256_add_pd (_mm256_mul_pd (li, lj), _mm256_mul_pd (ri, rj)));
                rows[i] = _mm256_add_pd (rows[i], _mm256_mul_pd (_mm256_sub_pd (product, rows[i]), k));
            }
        }
        for (int i = 0; i < numCorners; ++i)
        {
            upperLanes (i, 4, mask);
            _mm256_maskstore_pd (record.covariance[i] + 4, _mm256_load_si256 (reinterpret_cast<const __m256i*> (mask)), rows[i]);
        }
    }

    {
        constexpr int upperRows = numCorners / 2;
        __m256d rows[upperRows];
        for (int i = 0; i < upperRows; ++i)
            rows[i] = _mm256_loadu_pd (record.covariance[i]);
        for (int s = start; s < end; s += step)
        {
            alignas (16) float left[upperRows], right[upperRows];
            for (int c = 0; c < upperRows; ++c)
            {
                left[c] = channels[2 * c][s];
                right[c] = channels[2 * c + 1][s];
            }
            const __m256d lj = _mm256_cvtps_pd (_mm_load_ps (left));
            const __m256d rj = _mm256_cvtps_pd (_mm_load_ps (right));
            for (int i = 0; i < upperRows; ++i)
            {
                const __m256d li = _mm256_set1_pd ((double) left[i]);
                const __m256d ri = _mm256_set1_pd ((double) right[i]);
                const __m256d product = _mm256_mul_pd (half, _mm256_add_pd (_mm256_mul_pd (li, lj), _mm256_mul_pd (ri, rj)));
                rows[i] = _mm256_add_pd (rows[i], _mm256_mul_pd (_mm256_sub_pd (product, rows[i]), k));
            }
        }
        for (int i = 0; i < upperRows; ++i)
        {
            upperLanes (i, 0, mask);
            _mm256_maskstore_pd (record.covariance[i], _mm256_load_si256 (reinterpret_cast<const __m256i*> (mask)), rows[i]);
        }
    }
}
} // namespace corner_correlation

void CornerCorrelation::prepare (double hostSampleRate) noexcept
{
    // An 80 ms time constant at one update per host sample.
    coefficient = 1.0 - std::exp (-1.0 / (0.08 * hostSampleRate));
    const auto features = KernelCpuFeatures::current();
    kernel = features.avx512f ? Kernel::avx512 : (features.avx2 ? Kernel::avx2 : Kernel::plain);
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
    if (record.kernel == CornerCorrelation::Kernel::avx512)
    {
        corner_correlation::updateRunAvx512 (record, channels, start, end, step);
        return;
    }
    if (record.kernel == CornerCorrelation::Kernel::avx2)
    {
        corner_correlation::updateRunAvx2 (record, channels, start, end, step);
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
