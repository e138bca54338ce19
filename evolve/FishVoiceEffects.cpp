/*
 * Prepares, clears and aims three per-fish voice effects: a three-line stereo all-pass diffuser, a
 * three-band formant filter bank and a two-line all-pass size stage. prepare sizes each effect's
 * delay lines and carves them out of one fresh zero block, so it must run before reset or process
 * touch the line pointers. reset clears lines and filter state but leaves the smoothers and
 * coefficient glides where they are. setTargets aims the diffuser's smoothers once per block,
 * while the formant bank re-aims its own coefficients inside processFilters every 32 samples.
 */
#include "evolve/FishVoiceEffects.h"
#include "core/Maths.h"

#include <algorithm>
#include <cmath>

namespace
{
using kestrimon::maths::twoPi;
using kestrimon::maths::pi;
}

//==============================================================================
void CollapseDiffuser::prepare (double rate, int fish)
{
    size_t frames = 0;
    for (int k = 0; k < numLines; ++k)
    {
        lengths[k] = std::max (1, (int) ((0.0031 + 0.0053 * k) * rate * (1.0 + 0.013 * (fish % 11))));
        // Kept below the length so the prefetch index in process wraps at most once.
        lookAheads[k] = std::min (prefetchFrames, lengths[k] - 1);
        frames += (size_t) lengths[k];
    }
    // Fresh zeros: the lines start cleared without a write.
    memory.reset (2 * frames * sizeof (float));
    auto* next = static_cast<float*> (memory.data());
    for (int k = 0; k < numLines; ++k)
    {
        lines[k] = next;
        // Each line takes 2 × length floats of interleaved left/right frames, laid end to end in
        // the block.
        next += 2 * lengths[k];
        positions[k] = 0;
    }
    state[0] = state[1] = 0.0f;
    // At 48 kHz this is 1920 steps, so both smoothers glide over 40 ms.
    const int steps = (int) std::floor (0.04 * rate);
    lowPass.reset (steps);
    lowPass.setCurrentAndTargetValue (1.0f);
    amount.reset (steps);
    amount.setCurrentAndTargetValue (0.0f);
    fastRamp = false;
}

void CollapseDiffuser::reset() noexcept
{
    for (int k = 0; k < numLines; ++k)
    {
        std::fill (lines[k], lines[k] + 2 * lengths[k], 0.0f);
        positions[k] = 0;
    }
    state[0] = state[1] = 0.0f;
}

void CollapseDiffuser::setTargets (float collapse, double rate) noexcept
{
    amount.setTargetValue (collapse);
    // Every fish aims here every block with the same collapse: the power and exponential are
    // worked out only when it or the rate moves.
    if (! (collapse == lowPassCollapse && rate == lowPassRate))
    {
        lowPassCollapse = collapse;
        lowPassRate = rate;
        // The corner falls from 15 kHz at collapse 0 to 3 kHz at collapse 1. For example, 15 kHz
        // at 48 kHz gives 1 − exp (−2π × 0.3125) ≈ 0.86.
        lowPassTarget = (float) (1.0 - std::exp (-twoPi * 15000.0 * std::pow (0.2, (double) collapse) / rate));
    }
    lowPass.setTargetValue (lowPassTarget);
}

//==============================================================================
void FormantBank::prepare (double r) noexcept
{
    rate = r;
    for (auto& band : bands)
        band = Band {};
    reset();
}

void FormantBank::reset() noexcept
{
    for (auto& band : bands)
        for (int ch = 0; ch < 2; ++ch)
            band.state1[ch] = band.state2[ch] = 0.0;
    // 99 is outside −1..1, so the first re-aim always recomputes; countdown 0 makes that happen on
    // the first sample.
    cached = 99.0f;
    countdown = 0;
    resting = false;
}

void FormantBank::processFilters (float& left, float& right, float phi) noexcept
{
    // At a formant of exactly 0 the bank's sum is weighted by 0 and the output is the input:
    // the filters rest (cleared, so they start again from silence when the formant moves).
    if (phi == 0.0f)
    {
        if (! resting)
        {
            for (auto& band : bands)
                for (int ch = 0; ch < 2; ++ch)
                    band.state1[ch] = band.state2[ch] = 0.0;
            resting = true;
        }
        return;
    }
    resting = false;

    // Re-aim the three bands every 32 samples when the formant moved.
    if (countdown-- < 1)
    {
        if (phi != cached)
        {
            cached = phi;
            const double f[3] = { 420.0 * std::exp2 (1.05 * phi), 1250.0 * std::exp2 (0.85 * phi), 2900.0 * std::exp2 (0.55 * phi) };
            for (int b = 0; b < 3; ++b)
            {
                // The upper clamp keeps tan's argument at 0.18π or below; max keeps the range
                // valid at very low rates.
                const double hz = std::clamp (f[b], 80.0, std::max (80.0, 0.18 * rate));
                bands[b].gTarget = std::tan (pi * hz / rate);
                // The glide spans 32 samples, matching the countdown, so g normally reaches its
                // target before the next re-aim.
                bands[b].gStep = (bands[b].gTarget - bands[b].g) / 32.0;
            }
        }
        countdown = 31;
    }

    const double x[2] = { left, right };
    double sum[2] = { 0.0, 0.0 };
    constexpr double weights[3] = { 1.0, 0.8, 0.55 };
    for (int b = 0; b < 3; ++b)
    {
        auto& band = bands[b];
        if (band.g != band.gTarget)
        {
            band.g += band.gStep;
            // Snaps to the target once within half a step, so rounding error cannot leave g
            // creeping past it.
            if (std::abs (band.g - band.gTarget) < 0.5 * std::abs (band.gStep) + 1e-15)
                band.g = band.gTarget;
            band.h = 1.0 / (band.g * (band.g + 0.75) + 1.0);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            const double bp = band.h * (band.state1[ch] + band.g * (x[ch] - band.state2[ch]));
            const double lp = band.state2[ch] + band.g * bp;
            band.state1[ch] = 2.0 * bp - band.state1[ch];
            band.state2[ch] = 2.0 * lp - band.state2[ch];
            sum[ch] += weights[b] * bp;
        }
    }
    // Example: phi 0.5 gives depth 1.1, so the output is (x + 0.825 × sum) ÷ 2.1, which keeps the
    // dry path's level bounded.
    const double depth = 2.2 * std::abs ((double) phi);
    const double norm = 1.0 / (1.0 + depth);
    left = (float) ((x[0] + depth * 0.75 * sum[0]) * norm);
    right = (float) ((x[1] + depth * 0.75 * sum[1]) * norm);
}

//==============================================================================
void SizeStage::prepare (double rate)
{
    length1 = std::max (1, (int) (0.0031 * rate));
    length2 = std::max (1, (int) (0.0179 * rate));
    lookAhead1 = std::min (prefetchSamples, length1 - 1);
    lookAhead2 = std::min (prefetchSamples, length2 - 1);
    // Fresh zeros: the lines start cleared without a write.
    memory.reset ((size_t) (length1 + length2) * sizeof (float));
    line1 = static_cast<float*> (memory.data());
    line2 = line1 + length1;
    position1 = position2 = 0;
    cachedSize = -1.0f;
}

void SizeStage::reset() noexcept
{
    std::fill (line1, line1 + length1, 0.0f);
    std::fill (line2, line2 + length2, 0.0f);
    position1 = position2 = 0;
    cachedSize = -1.0f;
    cachedPan = 2.0f;
}
