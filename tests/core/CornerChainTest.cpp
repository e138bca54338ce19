#include "support/AllocationCounter.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace
{
using Access = KestrimonProcessorTestAccess;
using OS = juce::dsp::Oversampling<float>;

void setPlain (KestrimonProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.getParameterState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

std::unique_ptr<OS> makeEightTimes (int blockSize)
{
    auto os = std::make_unique<OS> (2);
    os->setUsingIntegerLatency (true);
    os->addOversamplingStage (OS::filterHalfBandPolyphaseIIR, 0.04f, -110.0f, 0.04f, -110.0f);
    os->addOversamplingStage (OS::filterHalfBandPolyphaseIIR, 0.1f, -110.0f, 0.1f, -110.0f);
    os->addOversamplingStage (OS::filterHalfBandPolyphaseIIR, 0.1f, -110.0f, 0.1f, -110.0f);
    os->reset();
    os->initProcessing ((size_t) blockSize);
    return os;
}
} // namespace

// With the saturator, filters and pan inert, each 8x sample of the corner is the upsampled raw
// tail-freeze output times the volume and the wet-unity factor; a pan moves the pair by the
// square-root law. The reference is an identically configured tail freeze and oversampler.
TEST (CornerChain, InertChainIsUpsampledTailFreezeTimesVolumeWetUnityAndPan)
{
    struct Case { float pan; float leftGain; float rightGain; };
    for (const auto c : { Case { 0.0f, 1.0f, 1.0f }, Case { -1.0f, std::sqrt (2.0f), 0.0f } })
    {
        constexpr int corner = 2, n = 64, subBlocks = 4;
        const double rate = 48000.0;
        KestrimonProcessor p (false);
        const auto k = juce::String (corner + 1);
        setPlain (p, "harmonics" + k, 0.0f);
        setPlain (p, "highpass" + k, 20.0f);
        setPlain (p, "lowpass" + k, 20000.0f);
        setPlain (p, "volume" + k, 0.75f);
        setPlain (p, "pan" + k, c.pan);
        p.prepareToPlay (rate, n);

        const float volume = p.getRawParameter (("volume" + k).toRawUTF8());
        const float referenceGain = Access::referenceGain (p, corner);
        Access::setRowInputs (p, n, false);
        Access::setWetUnity (p, 1.0f); // with the switch on, the factor is the reference gain

        TailFreeze freeze;
        freeze.prepare (rate);
        auto os = makeEightTimes (n);

        std::mt19937 rng (7);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        juce::AudioBuffer<float> reference (2, n);
        const std::vector<float> ratios ((size_t) n, 1.0f), decays ((size_t) n, 2.0f), releases ((size_t) n, 0.0f);
        int allocations = 0;
        for (int s = 0; s < subBlocks; ++s)
        {
            auto& input = Access::rawOutputs (p, corner);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float x = dist (rng);
                    input.setSample (ch, i, x);
                    reference.setSample (ch, i, x);
                }

            {
                kestrimon::test::ScopedAllocationCounter counter;
                Access::processCornerChain (p, corner);
                allocations += counter.allocations() + counter.deallocations();
            }

            freeze.process (reference, n, false, ratios.data(), decays.data(), releases.data(), false, false);
            juce::dsp::AudioBlock<float> block (reference);
            auto up = os->processSamplesUp (block.getSubBlock (0, (size_t) n));
            const auto& mix = Access::cornerMix8x (p);
            for (int i = 0; i < 8 * n; ++i)
            {
                // Same operations in the same order as the chain: bit-identical results.
                const float expectedL = up.getSample (0, i) * volume * referenceGain * c.leftGain;
                const float expectedR = up.getSample (1, i) * volume * referenceGain * c.rightGain;
                ASSERT_EQ (mix.getSample (2 * corner, i), expectedL) << "pan " << c.pan << " sub-block " << s << " sample " << i;
                ASSERT_EQ (mix.getSample (2 * corner + 1, i), expectedR) << "pan " << c.pan << " sub-block " << s << " sample " << i;
            }
        }
        EXPECT_EQ (allocations, 0);
    }
}

TEST (CornerChain, InactiveProcessedPathWritesNoProcessedOutputAndResetsTheSootheChainOnce)
{
    constexpr int corner = 4, n = 32;
    KestrimonProcessor p (false);
    p.prepareToPlay (48000.0, n);

    Access::setRowInputs (p, n, true);
    Access::rawOutputs (p, corner).clear();
    Access::processedOutputs (p, corner).clear();
    Access::processCornerChain (p, corner);
    EXPECT_TRUE (Access::sootheRanSinceReset (p, corner));

    auto& outputs = Access::processedCornerOutputs (p);
    for (int ch = 0; ch < 16; ++ch)
        juce::FloatVectorOperations::fill (outputs.getWritePointer (ch), 7.0f, n);
    Access::setRowInputs (p, n, false);
    Access::processCornerChain (p, corner);
    EXPECT_FALSE (Access::sootheRanSinceReset (p, corner));
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ (outputs.getMagnitude (ch, 0, n), 7.0f) << ch;
}

// A deferred row makes its output before it has the sub-block's input; whenever the engines can
// already produce it, the result must equal the ordinary row's, bit for bit.
TEST (CornerChain, DeferredRowEqualsTheOrdinaryRowWhenTheEnginesCanProduce)
{
    constexpr int corner = 1, n = 64, subBlocks = 40;
    KestrimonProcessor ordinary (false), deferred (false);
    ordinary.prepareToPlay (48000.0, n);
    deferred.prepareToPlay (48000.0, n);
    Access::setRowInputs (ordinary, n, false);
    Access::setRowInputs (deferred, n, false);

    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    int deferredCount = 0;
    for (int s = 0; s < subBlocks; ++s)
    {
        const bool defer = Access::canProduce (deferred, corner, n);
        deferredCount += defer ? 1 : 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float x = dist (rng);
                Access::rawOutputs (ordinary, corner).setSample (ch, i, x);
                Access::rawOutputs (deferred, corner).setSample (ch, i, x);
                Access::deferredRawInputs (deferred, corner).setSample (ch, i, x);
            }

        Access::processCornerRow (ordinary, corner);
        if (defer)
            Access::processCornerRowDeferred (deferred, corner);
        else
            Access::processCornerRow (deferred, corner);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8 * n; ++i)
                ASSERT_EQ (Access::cornerMix8x (deferred).getSample (2 * corner + ch, i),
                           Access::cornerMix8x (ordinary).getSample (2 * corner + ch, i))
                    << "sub-block " << s << " deferred " << defer << " sample " << i;
    }
    EXPECT_GT (deferredCount, subBlocks / 2);
    EXPECT_GT (Access::cornerMix8x (ordinary).getMagnitude (2 * corner, 0, 8 * n), 0.0f); // the engines sound by now
}

// A corner batch on the task pool runs row r as corner r - 1: the eight corners rendered by the
// workers equal the same corners rendered one after another on this thread.
TEST (CornerChain, CornerBatchOnTheWorkersEqualsTheRowsRunInTurn)
{
    constexpr int n = 128, subBlocks = 8; // 1,024 samples: past the engines' 864-sample delay
    KestrimonProcessor pooled (true), serial (false);
    pooled.prepareToPlay (48000.0, n);
    serial.prepareToPlay (48000.0, n);
    Access::setRowInputs (pooled, n, false);
    Access::setRowInputs (serial, n, false);

    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int s = 0; s < subBlocks; ++s)
    {
        for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float x = dist (rng);
                    Access::rawOutputs (pooled, c).setSample (ch, i, x);
                    Access::rawOutputs (serial, c).setSample (ch, i, x);
                }

        Access::runCornerBatch (pooled);
        for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
            Access::processCornerRow (serial, c);

        for (int ch = 0; ch < 16; ++ch)
            for (int i = 0; i < 8 * n; ++i)
                ASSERT_EQ (Access::cornerMix8x (pooled).getSample (ch, i), Access::cornerMix8x (serial).getSample (ch, i))
                    << "sub-block " << s << " channel " << ch << " sample " << i;
    }
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_GT (Access::cornerMix8x (pooled).getMagnitude (ch, 0, 8 * n), 0.0f) << ch; // every corner sounds
}

// The corner chain with everything in it moving: LFOs sweep the filters, pan, harmonics and
// volume of two corners, whose static settings engage every stage, while noise keeps the
// processed path running. The plug-in's output and the corners' 8x mix are pinned bit for
// bit: any change of the chain's arithmetic or of the order of its operations shows here as
// another hash, and a change meant to alter the sound must update the pins and say why.
TEST (CornerChain, AnimatedChainOutputIsPinnedBitForBit)
{
    struct Case
    {
        int block;
        uint64_t outputHash, mixHash;
    };
    for (const auto c : { Case { 256, 0x0f2bcded4e316cfdull, 0x0510c9d064216ebbull },
                               Case { 64, 0xb7f6fb6ca0957153ull, 0x367ff68ff11c17beull } })
    {
        KestrimonProcessor p (false);
        for (const char* corner : { "1", "3" })
        {
            const juce::String k (corner);
            setPlain (p, "harmonics" + k, 0.6f);
            setPlain (p, "highpass" + k, 180.0f);
            setPlain (p, "lowpass" + k, 9000.0f);
            setPlain (p, "pan" + k, -0.3f);
            setPlain (p, "volume" + k, 0.8f);
        }
        // Route r of an LFO is "lfoLtarget" (r = 1) or "lfoLtargetR", its amount "lfoLamountR".
        struct Route { int lfo, route; const char* destination; float amount; };
        for (const auto& r : { Route { 1, 1, "pan1", 0.9f }, Route { 1, 2, "highpass1", 0.7f }, Route { 1, 3, "harmonics3", 0.8f },
                               Route { 2, 1, "volume1", -0.6f }, Route { 2, 2, "lowpass1", 0.8f }, Route { 2, 3, "harmonics1", 1.0f },
                               Route { 3, 1, "lowpass3", -0.7f }, Route { 3, 2, "pan3", 0.5f }, Route { 3, 3, "volume3", 0.4f } })
        {
            const int index = p.getDestinationIndex (r.destination);
            ASSERT_GE (index, 0) << r.destination;
            const juce::String l (r.lfo);
            setPlain (p, "lfo" + l + "target" + (r.route > 1 ? juce::String (r.route) : juce::String()), (float) (index + 1));
            setPlain (p, "lfo" + l + "amount" + juce::String (r.route), r.amount);
        }
        setPlain (p, "lfo1rate", 7.0f);
        setPlain (p, "lfo2rate", 3.3f);
        setPlain (p, "lfo2shape", 2.0f);
        setPlain (p, "lfo3rate", 11.0f);
        setPlain (p, "lfo3shape", 1.0f);
        // The waves' playing forms are built by the builder thread whenever it gets to them,
        // and the audio thread fades over to each new one: build them here, with the builder
        // stopped, so that every run plays the same forms from the same block.
        Access::stopBuilder (p);
        for (int l = 0; l < KestrimonProcessor::numLfos; ++l)
            p.getLfoShape (l).refreshBandLimited ((int) p.getRawParameter (("lfo" + juce::String (l + 1) + "shape").toRawUTF8()));
        Access::startBuilder (p);
        p.prepareToPlay (48000.0, c.block);

        std::mt19937 rng (3);
        std::normal_distribution<float> noise (0.0f, 0.25f);
        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        uint64_t outputHash = 1469598103934665603ull, mixHash = outputHash;
        auto hash = [] (uint64_t& h, const float* x, int n)
        {
            for (int i = 0; i < n; ++i)
            {
                uint32_t bits = 0;
                std::memcpy (&bits, x + i, sizeof bits);
                h = (h ^ bits) * 1099511628211ull;
            }
        };
        // A second of warm-up first (not hashed): the smoothers and the tails settle.
        const int warmUp = 48000 / c.block;
        for (int b = 0; b < warmUp + 24000 / c.block; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    buffer.setSample (ch, i, noise (rng));
            p.processBlock (buffer, midi);
            if (b < warmUp)
                continue;
            for (int ch = 0; ch < 2; ++ch)
                hash (outputHash, buffer.getReadPointer (ch), c.block);
            const auto& mix = Access::cornerMix8x (p);
            for (int ch : { 0, 1, 4, 5 })
                hash (mixHash, mix.getReadPointer (ch), 8 * c.block);
        }
        EXPECT_GT (Access::cornerMix8x (p).getMagnitude (0, 0, 8 * c.block), 0.0f); // the corners sound
        EXPECT_EQ (outputHash, c.outputHash) << "block " << c.block << std::hex << ": output 0x" << outputHash;
        EXPECT_EQ (mixHash, c.mixHash) << "block " << c.block << std::hex << ": mix 0x" << mixHash;
    }
}
