#pragma once

#include <array>
#include <cstdint>

/** The step shuffle of the school: while its switch is on, every sequencer step sends each of
    the 256 fish to a new corner of the cube (never the one it is at), and the school step pulls
    the fish toward those corners by `amount`, gliding with a time constant that follows the
    step length.

    Thread: the audio thread only (a member of EvolveEngine). No allocation, no lock. */
class StepShuffle
{
public:
    static constexpr int numFish = 256;
    static constexpr uint32_t resetSeed = 93484625u;
    static constexpr float defaultGlide = 0.12f; // seconds

    StepShuffle() noexcept { reset(); }

    /** rng 93484625, no step, switch off, amount 0, glide 0.12 s, nothing pending, every lane
        −1 and every target and current at the cube's centre. */
    void reset() noexcept;

    /** One render-step call (see EvolveEngine::updateStepShuffle): a change of switch, or a new
        step or seed while on, first glides by the pending time; while on, the glide follows
        the step length (0.16 × stepSeconds in 0.001..0.12 s) and a new (step, seed) reshuffles
        every fish to a different corner, with targets 0.02..0.30 inside that corner. */
    void update (bool enabled, uint64_t seed, int step, float stepSeconds) noexcept;

    /** Moves amount toward the switch (1 on, 0 off) and every current toward its target by
        1 − e^(−dt ÷ glide). dt: seconds. */
    void glide (double dt) noexcept;

    /** The render step's clock: marks the shuffle touched and adds `seconds` to the time the
        school step glides by next. */
    void addPendingTime (double seconds) noexcept
    {
        pendingSeconds += seconds;
        touched = true;
    }

    /** The school step's part: glides by the pending time when touched (by dt otherwise) and
        clears both. dt: the block's duration in seconds. */
    void glideForBlock (double dt) noexcept;

    uint32_t rng = resetSeed;
    int32_t lastStep = -1;
    uint64_t lastSeed = 0;
    bool enabled = false;
    std::array<int32_t, numFish> lane {};
    std::array<std::array<float, 3>, numFish> target {};
    std::array<std::array<float, 3>, numFish> current {};
    float amount = 0.0f;
    float glideSeconds = defaultGlide;
    double pendingSeconds = 0.0;
    bool touched = false;
};
