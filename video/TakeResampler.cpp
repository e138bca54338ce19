/*
 * Resamples with a deque of input frames whose front sits at absolute index baseIndex. render
 * places each output at input position produced × ratio, filters the surrounding taps with the
 * table row for that position's fraction, then trims history the next output no longer needs. The
 * constructor builds the table, append feeds input, and render drains whatever is ready, or
 * everything on the final pass.
 */
#include "video/TakeResampler.h"

#include <algorithm>
#include <cmath>

namespace kestrimon
{
// ratio is input frames per output frame: 96,000 → 48,000 gives 2. At exactly 1 no table is built.
TakeResampler::TakeResampler (double hostRate, double outputRate) : ratio (hostRate / outputRate)
{
    if (ratio == 1.0)
        return;

    constexpr double pi = 3.14159265358979323846;
    // Relative to the input rate: downsampling by 2 gives a cutoff of 0.47, which is 0.94 of the
    // output's Nyquist.
    const double cutoff = 0.94 * std::min (1.0 / ratio, 1.0);
    table.resize ((size_t) phases * taps);
    for (int p = 0; p < phases; ++p)
    {
        auto* row = table.data() + (size_t) p * taps;
        const double fraction = (double) p / phases;
        double sum = 0.0;
        for (int t = 0; t < taps; ++t)
        {
            // d is the tap's distance in input frames from the output position. Tap 63 sits at
            // floor(position), so the taps cover k − 63 … k + 64. The Blackman window spans ±64.
            const double d = (t - 63) - fraction;
            // At d = 0 this uses the sinc's limit, cutoff, instead of dividing by zero.
            const double s = std::abs (d) < 1e-12 ? cutoff : std::sin (cutoff * pi * d) / (pi * d);
            const double w = 0.42 + 0.5 * std::cos (pi * d / 64.0) + 0.08 * std::cos (2.0 * pi * d / 64.0);
            row[t] = (float) (s * w);
            sum += row[t];
        }
        // Each phase sums to exactly one at DC, so a constant passes at its own level.
        for (int t = 0; t < taps; ++t)
            row[t] = (float) (row[t] / sum);
    }
}

void TakeResampler::append (float left, float right)
{
    queue.push_back ({ left, right });
    ++received;
}

std::int16_t TakeResampler::toInt16 (double value, std::int64_t& clipCount) noexcept
{
    if (! std::isfinite (value))
        value = 0.0;
    if (std::abs (value) > 1.0)
        ++clipCount;
    return (std::int16_t) std::round (std::clamp (value, -1.0, 1.0) * 32767.0); // halves away from zero
}

int TakeResampler::render (std::int16_t* out, int maxFrames, bool final, std::int64_t& clipCount)
{
    const bool direct = ratio == 1.0;
    // The output count for the whole input: 1,000 frames received at ratio 2 give 500.
    const auto end = std::llrint ((double) received / ratio);
    const std::int64_t lookAhead = direct ? 0 : 64;

    int written = 0;
    for (; written < maxFrames; ++written)
    {
        const double position = (double) produced * ratio;
        const auto k = (std::int64_t) std::floor (position);
        if (final && produced >= end)
            break;
        // Before the final pass, an output waits until its last tap, k + 64, has arrived.
        if (! final && k + lookAhead >= received)
            break;

        double left = 0.0, right = 0.0;
        if (direct)
        {
            if (k >= baseIndex && k < received)
            {
                const auto& f = queue[(size_t) (k - baseIndex)];
                left = f.left;
                right = f.right;
            }
        }
        else
        {
            const int phase = std::clamp ((int) ((position - (double) k) * phases), 0, phases - 1);
            const auto* row = table.data() + (size_t) phase * taps;
            const auto first = k - 63;
            // Clips the taps to frames both received and still held. Missing taps count as zero,
            // for example for the first outputs, where k < 63, and for the tail on the final pass.
            const auto from = std::max<std::int64_t> (0, baseIndex - first);
            const auto to = std::min<std::int64_t> (taps, received - first);
            for (auto t = from; t < to; ++t)
            {
                const auto& f = queue[(size_t) (first + t - baseIndex)];
                left += (double) (row[t] * f.left);
                right += (double) (row[t] * f.right);
            }
        }

        out[2 * written] = toInt16 (left, clipCount);
        out[2 * written + 1] = toInt16 (right, clipCount);

        ++produced;
        // Keep 64 frames of history behind the next output position.
        const auto keepFrom = (std::int64_t) std::floor ((double) produced * ratio) - 64;
        while (baseIndex < keepFrom && ! queue.empty())
        {
            queue.pop_front();
            ++baseIndex;
        }
    }
    return written;
}
} // namespace kestrimon
