#pragma once

#include "evolve/FishRowAnalyser.h"

#include <cstdint>

/** A fish's drift resonators: four gated complex one-pole resonators per channel, tuned once
    per block to the row's tracked partials (ResonatorTargets) and coupled to the neighbouring
    row's averaged resonator state. A closed gate leaves a slowly decaying resonator (−60 dB in
    drift²·L60 + 0.12 s, L60 from the fish's decay) that rings after the input; when the input
    at the resonator's frequency is louder than the resonator the gate opens and the resonator
    follows it with a 35 ms pole. With drift 0 the bank ramps its amplitudes to 0 and disables
    itself.

    process has an AVX2 form (both channels' four resonators in eight lanes) and a baseline
    SSE form (one channel's four resonators per pass); both give bit-identical results (the same
    element-wise operations in the same order, the output sum in one scalar order, no fused
    multiply-add). prepare picks the AVX2 form where the processor has it.

    Threads: prepare and reset where no audio runs (or on the fish's row between blocks);
    setTargets, process and stepRamp on the fish's row worker. Nothing allocates or locks. */
class ResonatorBank
{
public:
    static constexpr int numResonators = 4;

    ResonatorBank() noexcept;

    /** Poles and gate speed for the rate; the form follows the CPU's AVX2 support. Then reset. */
    void prepare (double sampleRate) noexcept;
    void prepare (double sampleRate, bool allowAvx2) noexcept;

    /** Clears every state, ramp and amplitude, returns the frequencies to 220, 440, 880 and
        1760 Hz and disables the bank. */
    void reset() noexcept;

    /** Once per block before the samples: targets from the row analyser, drift 0..1, the fish's
        decay in seconds, the block length (the ramp length) and the neighbour row's sixteen
        state floats (re[2][4], im[2][4]; zeros for no neighbour). */
    void setTargets (const ResonatorTargets& targets, float drift, float decaySeconds, int blockLength,
                     const float neighbour[16]) noexcept;

    /** One stereo sample through the bank (in place), while enabled. */
    void process (float& left, float& right) noexcept
    {
        // Copies go to the out-of-line forms: the caller's sample never has its address
        // taken, so the fish row keeps it in registers instead of in memory for every stage.
        float l = left, r = right;
        if (useAvx2)
            processAvx2 (l, r);
        else
            processBaseline (l, r);
        left = l;
        right = r;
    }

    /** Advances the coefficient ramps by one sample (after process). */
    void stepRamp() noexcept;

    bool isEnabled() const noexcept { return enabled; }
    bool usesAvx2() const noexcept { return useAvx2; }

    /** The sixteen state floats re[2][4], im[2][4], as the row-state record holds them. */
    void copyState (float out[16]) const noexcept;

    /** Both forms, callable directly (the AVX2 one only where the CPU has AVX2). */
    void processBaseline (float& left, float& right) noexcept;
    void processAvx2 (float& left, float& right) noexcept;

    /** Whether the running processor has AVX2. */
    static bool cpuHasAvx2() noexcept;

private:
    // Current coefficients, then their targets and per-sample increments, in one order: closed
    // cosine, closed sine, cos ω, sin ω, open cosine, open sine, closed input gain, coupling.
    enum Coefficient { closedCos, closedSin, cosW, sinW, openCos, openSin, closedGain, coupling, numCoefficients };

    float stateRe[2][numResonators] {};
    float stateIm[2][numResonators] {};
    float neighbourRe[2][numResonators] {};
    float neighbourIm[2][numResonators] {};
    float detectorRe[2][numResonators] {};
    float detectorIm[2][numResonators] {};
    float gate[2][numResonators] {};
    float coefficients[numCoefficients][numResonators] {};
    float amplitudes[numResonators] {};     // per-sample output amplitude
    float amplitudeIncrements[numResonators] {};
    float amplitudeTargets[numResonators] {};
    int32_t rampCountdown = 0;
    float increments[numCoefficients][numResonators] {};
    float targets[numCoefficients][numResonators] {};
    float frequencies[numResonators] { 220.0f, 440.0f, 880.0f, 1760.0f };
    float trackedAmplitudes[numResonators] {};
    float drift = 0.0f;
    float detectorPole = 0.0f, openPole = 0.0f, gateCoefficient = 0.0f;
    double rate = 48000.0;
    bool enabled = false;
    bool useAvx2 = false;
};
