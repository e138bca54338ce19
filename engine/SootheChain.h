#pragma once

#include "engine/SootheBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The resonance suppressor as one stage: the main, low and sub SootheBank in series, with
    non-finite protection, an optional per-sample gain that is divided out before the banks
    and multiplied back after them, and a dry/wet mix.

    One chain runs per corner (amount 0.7, mix 1) and one inside the Evolve engine (amount 0.5,
    mix 0.25, its constructed defaults).

    Threads: prepare on the message thread while no audio runs (it may allocate the dry
    buffer); reset and process on the one thread that owns the chain. process neither
    allocates, locks nor frees. No latency. */
class SootheChain
{
public:
    /** Amount 0.5, mix 0.25, empty dry buffer; not usable before prepare. */
    SootheChain();

    /** Stores amount (0..1) and mix (wet proportion 0..1); prepares the main bank for
        sampleRate with its top at min(0.42 * rate, 0.44 * rate, 20 kHz), the low and sub banks;
        sizes the dry buffer to 2 x maximumBlockSize (reallocating only when that changes) and
        clears the ran-since-reset flag. Message thread; may allocate. */
    void prepare (double sampleRate, int maximumBlockSize, float amount, float mix);

    /** Resets the three banks to unity gain and clears the ran-since-reset flag. */
    void reset() noexcept;

    /** Processes channels 0 and 1 of buffer in place over numSamples (<= the prepared maximum
        block size; anything beyond passes untouched).
        sideChain, when given, drives only the detectors; its non-finite samples are replaced
        by 0 and it is divided by the gains, in place. gains, when given, holds numSamples
        per-sample gains: the input is divided by them (a gain <= 1e-8 silences the sample for
        the banks) and the output multiplied by them.
        Returns the number of non-finite samples it replaced (inputs, side-chain, and mix
        results, one per stereo sample). Owner thread; no allocation. */
    int process (juce::AudioBuffer<float>& buffer, int numSamples,
                 juce::AudioBuffer<float>* sideChain = nullptr,
                 const float* gains = nullptr) noexcept;

    /** True once process has run since the last prepare or reset. */
    bool hasRunSinceReset() const noexcept   { return ranSinceReset; }
    void clearRunSinceReset() noexcept       { ranSinceReset = false; }

    float getAmount() const noexcept         { return amount; }
    float getMix() const noexcept            { return mix; }
    void setAmount (float newAmount) noexcept { amount = newAmount; }
    void setMix (float newMix) noexcept      { mix = newMix; }

    SootheBank& getMainBank() noexcept       { return mainBank; }
    SootheBank& getLowBank() noexcept        { return lowBank; }
    SootheBank& getSubBank() noexcept        { return subBank; }

private:
    SootheBank mainBank;
    SootheBank lowBank;
    SootheBank subBank;
    juce::AudioBuffer<float> dryBuffer;
    bool ranSinceReset = false;
    float amount = 0.5f;
    float mix = 0.25f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SootheChain)
};

/** Destroys the processor's heap array of eight corner chains and frees it. */
void deleteCornerSootheChains (SootheChain* chains) noexcept;
