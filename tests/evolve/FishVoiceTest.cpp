#include "evolve/EvolveEngine.h"
#include "evolve/FishVoice.h"
#include "evolve/EvolveBlockFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace fish_voice_test
{

namespace
{
using evolve_test::Fixture;
using evolve_test::rate;
using evolve_test::block;

constexpr int singularitySlot = 11, collapseSlot = 12, tuningSlot = 3;
} // namespace

//==============================================================================
// Loop lengths: max (512, int (((i mod 8) × 0.08 ÷ 7 + 0.1) × rate)); crossfade max (128, int (0.015 rate)).
struct LoopCase { int fish; double rate; int length; int crossfade; };
class FishLoops : public ::testing::TestWithParam<LoopCase> {};

TEST_P (FishLoops, LengthAndCrossfade)
{
    const auto c = GetParam();
    EXPECT_EQ (FishVoice::loopLengthFor (c.fish, c.rate), c.length);
    EXPECT_EQ (FishVoice::crossfadeLengthFor (c.rate), c.crossfade);
}

INSTANTIATE_TEST_SUITE_P (FishVoice, FishLoops, ::testing::Values (
    LoopCase { 0, 48000.0, 4800, 720 }, LoopCase { 1, 48000.0, 5348, 720 }, LoopCase { 2, 48000.0, 5897, 720 },
    LoopCase { 3, 48000.0, 6445, 720 }, LoopCase { 4, 48000.0, 6994, 720 }, LoopCase { 5, 48000.0, 7542, 720 },
    LoopCase { 6, 48000.0, 8091, 720 }, LoopCase { 7, 48000.0, 8640, 720 }, LoopCase { 8, 48000.0, 4800, 720 },
    LoopCase { 255, 44100.0, 7938, 661 }, LoopCase { 0, 4000.0, 512, 128 }, LoopCase { 7, 4000.0, 720, 128 }));

TEST (FishVoice, PrepareSizesTheLoopsWithTheirGuards)
{
    Fixture fx;
    const auto& voice = fx.engine->getVoice (7);
    EXPECT_EQ (voice.getLoopLength(), 8640);
    EXPECT_EQ (voice.captureBuffers[2].getNumChannels(), 16);
    EXPECT_EQ (voice.captureBuffers[2].getNumSamples(), 8640 + 128);
    EXPECT_EQ (voice.singularityBuffers[0].getNumChannels(), 2);
    EXPECT_EQ (voice.captureTarget, 0);
    EXPECT_EQ (voice.playingLoop, 1);
    EXPECT_EQ (voice.fadingLoop, -1);
    EXPECT_FLOAT_EQ (voice.cornerTargets[3], 0.125f);
}

// The loop reader takes 64 samples from all 16 capture channels per read: each channel starts
// on a cache line and no two start in the same first-level cache set (64 sets of 64 bytes),
// whatever the loop's length. Fish 7 at 96 kHz has 17,408-sample channels, a multiple of 4 KB.
TEST (FishVoice, CaptureChannelsStartInSixteenDifferentCacheSets)
{
    const float dna[FishVoice::numGenes] {};
    for (const double sampleRate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (int fish = 0; fish < 8; ++fish)
        {
            FishVoice voice;
            voice.prepare (fish, sampleRate, dna);
            for (const auto& buffer : voice.captureBuffers)
            {
                bool setTaken[64] {};
                for (int ch = 0; ch < 16; ++ch)
                {
                    const auto address = reinterpret_cast<std::uintptr_t> (buffer.getReadPointer (ch));
                    EXPECT_EQ (address % 64, 0u) << "fish " << fish << " at " << sampleRate << ", channel " << ch;
                    const auto set = (size_t) ((address / 64) % 64);
                    EXPECT_FALSE (setTaken[set]) << "fish " << fish << " at " << sampleRate << ", channel " << ch;
                    setTaken[set] = true;
                }
            }
        }
}

// A capture write puts frame i of the taps at loop sample (w + i) mod L, non-finite as 0, with
// the guard copies (loop samples 0..63 again after the loop, the last 64 before it), and
// touches nothing else; w and the fill count stay. Cases cross the loop's end and both guards.
struct CaptureWriteCase { int writePosition; int from; int count; };
class CaptureWrite : public ::testing::TestWithParam<CaptureWriteCase> {};

TEST_P (CaptureWrite, LandsFrameByFrameWithTheGuards)
{
    const auto c = GetParam();
    const float dna[FishVoice::numGenes] {};
    FishVoice voice;
    voice.prepare (0, 48000.0, dna);
    const int L = voice.getLoopLength();
    ASSERT_EQ (L, 4800);
    const int G = FishVoice::guard;

    const int frames = c.from + c.count;
    std::vector<std::vector<float>> taps (16, std::vector<float> ((size_t) frames));
    std::vector<const float*> tapPointers;
    for (int ch = 0; ch < 16; ++ch)
    {
        for (int i = 0; i < frames; ++i)
            taps[(size_t) ch][(size_t) i] = (float) (ch * 10000 + i) * 0.001f;
        taps[(size_t) ch][(size_t) (c.from + (ch * 7) % c.count)] = ch % 2 == 0 ? std::nanf ("") : INFINITY;
        tapPointers.push_back (taps[(size_t) ch].data());
    }

    auto& buffer = voice.captureBuffers[voice.captureTarget];
    for (int ch = 0; ch < 16; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, -7.0f - (float) i);
    std::vector<std::vector<float>> expected;
    for (int ch = 0; ch < 16; ++ch)
        expected.emplace_back (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + buffer.getNumSamples());
    for (int ch = 0; ch < 16; ++ch)
        for (int i = 0; i < c.count; ++i)
        {
            const float x = taps[(size_t) ch][(size_t) (c.from + i)];
            const float v = std::isfinite (x) ? x : 0.0f;
            const int w = (c.writePosition + i) % L;
            expected[(size_t) ch][(size_t) (w + G)] = v;
            if (w < G)
                expected[(size_t) ch][(size_t) (w + G + L)] = v;
            if (w >= L - G)
                expected[(size_t) ch][(size_t) (w + G - L)] = v;
        }

    voice.writePosition = c.writePosition;
    voice.filled = 3;
    voice.writeCaptureFrames (tapPointers.data(), c.from, c.count);

    EXPECT_EQ (voice.writePosition, c.writePosition);
    EXPECT_EQ (voice.filled, 3);
    for (int ch = 0; ch < 16; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (ch, i), expected[(size_t) ch][(size_t) i]) << "channel " << ch << ", index " << i;
}

INSTANTIATE_TEST_SUITE_P (FishVoice, CaptureWrite, ::testing::Values (
    CaptureWriteCase { 0, 0, 100 },       // into the start and its guard copy
    CaptureWriteCase { 200, 5, 1 },       // one frame in the middle
    CaptureWriteCase { 4700, 3, 200 },    // across the loop's end, both guards
    CaptureWriteCase { 30, 0, 4800 },     // a whole loop from inside the start guard
    CaptureWriteCase { 4799, 17, 4800 })); // a whole loop from the last sample

// Trait inputs p = 0, d = 3 s, r = 0.5 s, s = 1, the rest 0 give the neutral block.
TEST (FishVoice, NeutralTraitInputsGiveTheNeutralBlock)
{
    const float inputs[8] = { 0.0f, 0.0f, 0.0f, 0.0f, 3.0f, 0.5f, 1.0f, 0.0f };
    float traits[FishVoice::numTraits];
    FishVoice::mapTraits (inputs, traits);
    const float expected[14] = { 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1 };
    for (int e = 6; e < 20; ++e)
        EXPECT_FLOAT_EQ (traits[e], expected[e - 6]) << "entry " << e;
    EXPECT_FLOAT_EQ (traits[4], 3.0f);
    EXPECT_FLOAT_EQ (traits[5], 0.5f);
}

// The collapse amount snaps at both ends.
struct CollapseCase { float collapse; float amount; };
class CollapseAmount : public ::testing::TestWithParam<CollapseCase> {};

TEST_P (CollapseAmount, SnapsNearTheEnds)
{
    EXPECT_EQ (EvolveEngine::collapseAmountFor (GetParam().collapse), GetParam().amount);
}

INSTANTIATE_TEST_SUITE_P (FishVoice, CollapseAmount, ::testing::Values (
    CollapseCase { 0.9995f, 1.0f }, CollapseCase { 0.999f, 0.999f }, CollapseCase { 0.5f, 0.5f },
    CollapseCase { 0.00001f, 0.00001f }, CollapseCase { 0.000009f, 0.0f }, CollapseCase { 0.0f, 0.0f }));

//==============================================================================
// Singularity: fish 0, 3, 6 ... move down five semitones, the others up seven, within 0.5..2.
struct SingularityCase { const char* name; float tuning; float down; float up; };
class SingularityRatio : public ::testing::TestWithParam<SingularityCase> {};

TEST_P (SingularityRatio, IntervalByFishIndexClamped)
{
    const auto c = GetParam();
    Fixture fx;
    fx.settings.fishCount = 8;
    fx.force (singularitySlot, 1.0f);
    fx.force (tuningSlot, c.tuning);
    fx.run();
    for (int f = 0; f < 8; ++f)
    {
        const double target = fx.engine->getVoice (f).singularityRatio.getTargetValue();
        EXPECT_NEAR (target, f % 3 == 0 ? c.down : c.up, 1e-5) << "fish " << f;
    }
}

INSTANTIATE_TEST_SUITE_P (FishVoice, SingularityRatio, ::testing::Values (
    SingularityCase { "unison", 0.0f, 0.74915354f, 1.4983071f },
    SingularityCase { "octaveUp", 12.0f, 1.4983071f, 2.0f },
    SingularityCase { "octaveDown", -12.0f, 0.5f, 0.74915354f }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

//==============================================================================
// Silent taps never start a capture; the first sound does, the loop commits after L samples
// and the fish fades in over 80 ms.
TEST (FishVoice, CapturesFromTheFirstSoundAndFadesIn)
{
    Fixture fx;
    fx.settings.fishCount = 1;
    auto& voice = fx.engine->getVoice (0);
    const int length = voice.getLoopLength();

    for (int b = 0; b < 40; ++b)
        fx.run();
    EXPECT_TRUE (voice.captureArmed);
    EXPECT_FALSE (voice.capturing);
    EXPECT_FALSE (voice.hasLoop);
    EXPECT_EQ (voice.filled, 0);
    EXPECT_EQ (fx.engine->collectRowStats().waiting, 1);

    // Sound from sample 100 of this block on.
    constexpr int start = 100;
    const int64_t firstSample = 40 * block + start;
    const int64_t commit = firstSample + length - 1; // the sample that fills the loop
    const int ramp = (int) std::floor (0.08 * rate);
    std::vector<float> envelope;
    for (int b = 40; (int64_t) b * block <= commit + ramp + block; ++b)
    {
        fx.fillTaps (b == 40 ? start : 0);
        fx.run();
        if (b == 40)
        {
            EXPECT_TRUE (voice.capturing);
            EXPECT_EQ (voice.filled, block - start);
        }
        const float* e = fx.engine->rowEnvelopes.getReadPointer (0);
        envelope.insert (envelope.end(), e, e + block);
    }
    auto at = [&] (int64_t sample) { return envelope[(size_t) (sample - 40 * block)]; };
    EXPECT_TRUE (voice.hasLoop);
    EXPECT_EQ (at (commit - 1), 0.0f);
    EXPECT_NEAR (at (commit), 64.0f / ramp, 1e-4f);
    EXPECT_NEAR (at (commit + ramp / 2 - 1), 32.0f, 0.01f);
    EXPECT_LT (at (commit + ramp - 2), 64.0f);
    EXPECT_FLOAT_EQ (at (commit + ramp - 1), 64.0f); // G = 1 for one fish without mutation
    EXPECT_EQ (fx.engine->collectRowStats().completed, 1);
    EXPECT_GT (fx.engine->outputRms.load(), 0.0f);
}

// A non-finite voice sample resets that voice, counts once and never reaches the output.
TEST (FishVoice, NonFiniteVoiceResetsAndCountsOnce)
{
    Fixture fx;
    fx.settings.fishCount = 8;
    fx.runWithNoise (40);
    auto& voice = fx.engine->getVoice (3);
    ASSERT_TRUE (voice.hasLoop);
    auto& loop = voice.captureBuffers[voice.playingLoop];
    for (int ch = 0; ch < 16; ++ch)
        juce::FloatVectorOperations::fill (loop.getWritePointer (ch), std::numeric_limits<float>::quiet_NaN(), loop.getNumSamples());

    const int before = fx.engine->nonFiniteCount.load();
    for (int b = 0; b < 4; ++b)
    {
        fx.fillTaps (0);
        fx.run();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE (std::isfinite (fx.wet.getSample (ch, i)));
    }
    EXPECT_EQ (fx.engine->nonFiniteCount.load() - before, 1);
    EXPECT_FALSE (voice.hasLoop);
    EXPECT_TRUE (voice.captureArmed);
    EXPECT_EQ (voice.level.getCurrentValue(), 0.0f);
    EXPECT_TRUE (fx.engine->getVoice (2).hasLoop);
}

//==============================================================================
// The received fish count is clamped to 1..256.
struct CountCase { int requested; int received; };
class FishCount : public ::testing::TestWithParam<CountCase> {};

TEST_P (FishCount, ClampsTo1And256)
{
    Fixture fx;
    fx.settings.fishCount = GetParam().requested;
    fx.run();
    EXPECT_EQ (fx.engine->getReceivedSettings().fishCount, GetParam().received);
    EXPECT_EQ (fx.engine->activeFishCount.load(), GetParam().received);
}

INSTANTIATE_TEST_SUITE_P (FishVoice, FishCount, ::testing::Values (
    CountCase { 0, 1 }, CountCase { -5, 1 }, CountCase { 9, 9 }, CountCase { 256, 256 }, CountCase { 300, 256 }));

// Collapse 1: every fish on its lattice point (plus the 0.061 wobble); the motion rests.
TEST (FishVoice, FullCollapseSitsOnTheLatticeWithoutMotion)
{
    Fixture fx;
    fx.settings.fishCount = 64;
    fx.force (collapseSlot, 1.0f);
    for (int b = 0; b < 3; ++b)
        fx.run();
    EXPECT_EQ (fx.engine->school.getTime(), 0.0);
    const double t = fx.engine->elapsedSeconds;
    for (int i = 0; i < 64; ++i)
    {
        const int code = (17 + 37 * i) % 64;
        for (int j = 0; j < 3; ++j)
        {
            const double golden = i * 2.399963;
            const double target = ((code >> (2 * j)) & 3) * 0.25 + 0.125
                                + 0.061 * std::sin (golden + (((i + 7 * j) % 11) * 3.7 + 25.0) * t + 2.17 * j);
            EXPECT_NEAR (fx.engine->getVoice (i).position[j], target, 1e-5) << "fish " << i << " axis " << j;
        }
    }
}

// Without collapse the school moves: fish 63 (the leader of 64) sits on the point.
TEST (FishVoice, SchoolFollowsThePointAndWeightsSumToOne)
{
    Fixture fx;
    fx.settings.fishCount = 64;
    for (int b = 0; b < 10; ++b)
        fx.run();
    EXPECT_GT (fx.engine->school.getTime(), 0.0);
    for (int i = 0; i < 64; ++i)
    {
        const auto& voice = fx.engine->getVoice (i);
        float corners = 0.0f, sends = 0.0f;
        for (int c = 0; c < 8; ++c)
        {
            corners += voice.cornerTargets[c];
            sends += voice.sendTargets[c];
        }
        EXPECT_NEAR (corners, 1.0f, 1e-5f);
        EXPECT_NEAR (sends, 1.0f, 1e-5f);
        for (int j = 0; j < 3; ++j)
        {
            EXPECT_GE (voice.position[j], 0.0f);
            EXPECT_LE (voice.position[j], 1.0f);
        }
    }
}

// The singularity routing spreads each source corner's sends over the corners, adding up to 1;
// without singularity it is all zero.
TEST (FishVoice, SingularityRoutingConservesEachSource)
{
    Fixture fx;
    fx.settings.fishCount = 32;
    fx.run();
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ (fx.engine->routingMatrix[r][c], 0.0f);

    fx.force (singularitySlot, 1.0f);
    fx.run();
    for (int c = 0; c < 8; ++c)
    {
        float sum = 0.0f;
        for (int r = 0; r < 8; ++r)
        {
            EXPECT_GE (fx.engine->routingMatrix[r][c], 0.0f);
            sum += fx.engine->routingMatrix[r][c];
        }
        EXPECT_NEAR (sum, 1.0f, 1e-4f) << "source " << c;
    }
}

// The singularity layer captures the live wet through the send weights and plays it back.
TEST (FishVoice, SingularityLayerCapturesTheLiveWet)
{
    Fixture fx;
    fx.settings.fishCount = 8;
    fx.force (singularitySlot, 1.0f);
    juce::AudioBuffer<float> live (16, block);
    std::mt19937 noise (3);
    std::uniform_real_distribution<float> uniform (-0.25f, 0.25f);
    for (int b = 0; b < 60; ++b)
    {
        for (int ch = 0; ch < 16; ++ch)
            for (int i = 0; i < block; ++i)
                live.setSample (ch, i, uniform (noise));
        fx.fillTaps (0);
        fx.run (&live);
    }
    EXPECT_TRUE (fx.engine->getVoice (0).singularityHasLoop);
    EXPECT_GT (fx.engine->getVoice (0).singularityGain.getCurrentValue(), 0.0f);
    EXPECT_GT (fx.engine->rowRecords[0].sideEnergySum, 0.0);
    float sends = 0.0f;
    for (int ch = 0; ch < 16; ++ch)
        sends += fx.engine->getSingularitySends().getMagnitude (ch, 0, block);
    EXPECT_GT (sends, 0.0f);
}

// Fish above the count fade out with their level and are skipped once silent.
TEST (FishVoice, FishAboveTheCountRingOutThenStop)
{
    Fixture fx;
    fx.settings.fishCount = 16;
    fx.runWithNoise (60);
    ASSERT_TRUE (fx.engine->getVoice (12).hasLoop);
    fx.settings.fishCount = 8;
    fx.fillTaps (0);
    fx.run();
    EXPECT_EQ (fx.engine->activeFishCount.load(), 16) << "fish 8..15 still ring";
    for (int b = 0; b < 40; ++b)
        fx.run();
    EXPECT_EQ (fx.engine->activeFishCount.load(), 8);
    EXPECT_LT (fx.engine->getVoice (12).level.getCurrentValue(), 1e-8f);
}

} // namespace fish_voice_test
