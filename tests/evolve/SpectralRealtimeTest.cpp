/*
 * Runs a SpectralHold, a FishRowAnalyser, a ResonatorBank and a SpectralVoice together, block by
 * block. The hold's chosen spectrum feeds the voice, and the bank filters the voice's output while
 * it is enabled. One warm-up block runs first; then 80 blocks must run with no allocation, free or
 * lock.
 */
#include "evolve/FishRowAnalyser.h"
#include "evolve/ResonatorBank.h"
#include "evolve/SpectralHold.h"
#include "evolve/SpectralVoice.h"
#include "support/AllocationCounter.h"
#include "support/RealtimeInterposer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// Once prepared, the spectral hold's analysis, the row analyser, the resonators and the
// spectral voices' synthesis allocate, free and lock nothing (their transforms included).
TEST (SpectralRealtime, AnalysisAndSynthesisAllocateNothing)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    auto hold = std::make_unique<SpectralHold>();
    hold->prepare (rate);
    auto rowAnalyser = std::make_unique<FishRowAnalyser>();
    rowAnalyser->prepare (rate, 3);
    ResonatorBank bank;
    bank.prepare (rate);
    auto voice = std::make_unique<SpectralVoice>();
    voice->prepare (rate, 7);

    juce::AudioBuffer<float> input (16, block);
    std::vector<float> left (block), right (block);
    // Per-row weights for the voice; rows 2, 3, 5 and 6 contribute nothing.
    const float weights[8] = { 1, 0.5f, 0, 0, 0.25f, 0, 0, 1 };
    const float neighbour[16] = {};
    int64_t sample = 0;
    auto renderBlock = [&]
    {
        for (int i = 0; i < block; ++i, ++sample)
        {
            // Every hold channel and both analyser inputs carry the same two-sine mix, with the
            // right analyser input inverted.
            const float v = 0.2f * std::sin (0.0917f * (float) sample) + 0.05f * std::sin (0.31f * (float) sample);
            for (int ch = 0; ch < 16; ++ch)
                input.setSample (ch, i, v);
            left[(size_t) i] = v;
            right[(size_t) i] = -v;
        }
        // sample has already advanced here, so the hold is first requested after the 24th block
        // (256 × 24 = 6144 > 6000). That is the 23rd counted block, so the freeze itself happens
        // under the checks.
        hold->setHold (sample > 6000);
        for (int r = 0; r < 8; ++r)
            hold->pushInput (r, &input, block);
        hold->finishBlock();
        rowAnalyser->push (left.data(), right.data(), block);
        bank.setTargets (rowAnalyser->resonatorTargets (5, 0.7f, (double) sample / rate), 0.7f, 3.0f, block, neighbour);
        // This can be null before the hold is ready; the voice is given whatever is returned.
        const SpectrumSet* set = hold->chosenSet();
        float energy = 0.0f;
        for (int i = 0; i < block; ++i)
        {
            auto out = voice->next (set, weights, 1.5f, 0.5f, 0.25f, 3.0f);
            // The bank processes and advances its ramp only while it is enabled.
            if (bank.isEnabled())
            {
                bank.process (out.left, out.right);
                bank.stepRamp();
            }
            energy += out.left * out.left;
        }
        return energy;
    };
    renderBlock(); // first use of the shared tables outside the count

    // Results are copied out inside the scope, while the counter and the checks are still alive.
    int allocations = 0, deallocations = 0;
    kestrimon::test::RealtimeViolations violations;
    float energy = 0.0f;
    {
        const kestrimon::test::ScopedRealtimeChecks checks;
        kestrimon::test::ScopedAllocationCounter counter;
        for (int b = 0; b < 80; ++b)
            energy += renderBlock();
        allocations = counter.allocations();
        deallocations = counter.deallocations();
        violations = checks.violations();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
    EXPECT_EQ (violations.allocations, 0);
    EXPECT_EQ (violations.frees, 0);
    EXPECT_EQ (violations.locks, 0);
    // The path did run: a frozen spectrum sounding through the voice.
    EXPECT_TRUE (hold->isHoldEngaged());
    EXPECT_GT (rowAnalyser->framesAnalysed(), 0);
    EXPECT_GT (energy, 0.0f);
}
