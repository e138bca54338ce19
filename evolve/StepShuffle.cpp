/*
 * Reshuffles and glides the school's corner targets: update, on a new step or seed while switched
 * on, draws each fish a corner other than its current one and a target point near it from one
 * xorshift32 chain, while glide eases `amount` and every current toward their targets
 * exponentially. update first spends any pending glide time, so time already passed glides toward
 * the old targets.
 */
#include "evolve/StepShuffle.h"
#include "evolve/Hashes.h"

#include <algorithm>
#include <cmath>

void StepShuffle::reset() noexcept
{
    rng = resetSeed;
    lastStep = -1;
    lastSeed = 0;
    enabled = false;
    amount = 0.0f;
    glideSeconds = defaultGlide;
    pendingSeconds = 0.0;
    touched = false;
    lane.fill (-1);
    for (auto& t : target)
        t.fill (0.5f);
    for (auto& c : current)
        c.fill (0.5f);
}

void StepShuffle::glide (double dt) noexcept
{
    // With dt equal to the glide time, k = 1 − e^−1 ≈ 0.632.
    const auto k = (float) (1.0 - std::exp (-dt / (double) glideSeconds));
    amount += ((enabled ? 1.0f : 0.0f) - amount) * k;
    for (int i = 0; i < numFish; ++i)
        for (int j = 0; j < 3; ++j)
            current[(size_t) i][(size_t) j] += (target[(size_t) i][(size_t) j] - current[(size_t) i][(size_t) j]) * k;
}

void StepShuffle::glideForBlock (double dt) noexcept
{
    // When touched, the pending time replaces dt, possibly gliding not at all this block.
    if (touched)
    {
        if (pendingSeconds > 0.0)
        {
            glide (pendingSeconds);
            pendingSeconds = 0.0;
        }
    }
    else
    {
        glide (dt);
    }
    touched = false;
}

void StepShuffle::update (bool on, uint64_t seed, int step, float stepSeconds) noexcept
{
    // Catch up with the time since the last change before the targets move.
    if (on != enabled || (enabled && (step != lastStep || seed != lastSeed)))
    {
        if (pendingSeconds > 0.0)
        {
            glide (pendingSeconds);
            pendingSeconds = 0.0;
        }
        enabled = on;
    }

    if (! enabled)
    {
        glideSeconds = defaultGlide;
        lastStep = -1;
        return;
    }

    // For example, a 0.5 s step gives 0.08 s, and a 1 s step gives 0.16 s, clamped to 0.12 s.
    glideSeconds = stepSeconds > 0.0f ? std::clamp (0.16f * stepSeconds, 0.001f, defaultGlide) : defaultGlide;

    if (step == lastStep && seed == lastSeed)
        return;

    lastStep = step;
    lastSeed = seed;
    for (int i = 0; i < numFish; ++i)
    {
        rng = xorshift32 (rng);
        const int previous = lane[(size_t) i];
        const uint32_t choices = previous < 0 ? 8u : 7u;
        // Drawing from seven and skipping past `previous` spreads evenly over the other seven
        // corners: with previous 3, a draw of 3 becomes 4.
        auto l = (int) (rng % choices);
        if (previous >= 0 && l >= previous)
            ++l; // never the corner the fish is at
        lane[(size_t) i] = l;

        for (int j = 0; j < 3; ++j)
        {
            rng = xorshift32 (rng);
            // rng >> 8 spans 0..16777215, so m spans 0.02..0.30.
            const float m = (float) (rng >> 8) * 0.28f / 16777215.0f + 0.02f;
            // Bit j of the corner picks which end of axis j the target sits near.
            target[(size_t) i][(size_t) j] = ((l >> j) & 1) != 0 ? 1.0f - m : m;
        }
    }
}
