#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace saturator_spans_test
{
void setPlain (KestrimonProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.getParameterState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}
} // namespace saturator_spans_test

// The input stage and the corner chains hand the saturators spans of samples; with every
// saturator made to work one sample at a time instead, the plug-in's output and the corners'
// 8x mix stay the same bit for bit: static drives (long runs), a drive that ramps after a
// parameter move (runs of one), a corner whose drive ramps to 0 and back, and silent blocks.
TEST (SaturatorSpans, PluginOutputIsThePerSampleSaturatorsBitForBit)
{
    using Access = KestrimonProcessorTestAccess;
    using saturator_spans_test::setPlain;
    for (const int block : { 64, 256 })
    {
        SCOPED_TRACE (testing::Message() << "block " << block);
        KestrimonProcessor spans (false), perSample (false);
        for (auto* p : { &spans, &perSample })
        {
            setPlain (*p, "harmonics", 1.3f);
            setPlain (*p, "harmonics1", 0.6f);
            setPlain (*p, "harmonics2", 1.7f);
            setPlain (*p, "harmonics4", 0.05f);
            p->prepareToPlay (48000.0, block);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            Access::inputSaturator (perSample, ch) = HarmonicSaturator (KernelCpuFeatures {});
            for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
                Access::cornerSaturator (perSample, c, ch) = HarmonicSaturator (KernelCpuFeatures {});
        }

        std::mt19937 rng (11);
        std::normal_distribution<float> noise (0.0f, 0.3f);
        juce::AudioBuffer<float> a (2, block), b (2, block);
        juce::MidiBuffer midi;
        const int blocks = 48000 / block;
        for (int k = 0; k < blocks; ++k)
        {
            if (k == blocks / 4)
                for (auto* p : { &spans, &perSample })
                {
                    setPlain (*p, "harmonics", 0.4f);
                    setPlain (*p, "harmonics2", 0.0f);
                }
            if (k == blocks / 2)
                for (auto* p : { &spans, &perSample })
                    setPlain (*p, "harmonics2", 1.1f);
            const bool silent = k % 10 == 7;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const float x = silent ? 0.0f : noise (rng);
                    a.setSample (ch, i, x);
                    b.setSample (ch, i, x);
                }
            spans.processBlock (a, midi);
            perSample.processBlock (b, midi);
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) block), 0)
                    << "block " << k << " channel " << ch;
            const auto& mixA = Access::cornerMix8x (spans);
            const auto& mixB = Access::cornerMix8x (perSample);
            for (int ch = 0; ch < mixA.getNumChannels(); ++ch)
                ASSERT_EQ (std::memcmp (mixA.getReadPointer (ch), mixB.getReadPointer (ch), sizeof (float) * (size_t) (8 * block)), 0)
                    << "block " << k << " mix channel " << ch;
        }
        EXPECT_GT (a.getMagnitude (0, block), 0.0f);
        EXPECT_GT (Access::cornerMix8x (spans).getMagnitude (2, 0, 8 * block), 0.0f); // corner 2 sounds
    }
}
