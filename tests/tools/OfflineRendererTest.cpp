// The offline render loop against a processor whose behaviour is known exactly: a pure delay
// of D samples that reports D as its latency. Compensated, the output must be the input
// sample for sample; uncompensated, the input delayed by D.

#include "support/StubProcessor.h"
#include "tools/OfflineRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace offline_renderer_test
{

using kestrimon::tools::OfflineRenderer;

namespace
{
// A stereo pure delay through a ring buffer. It records every block size it is given, so the
// renderer's blocking can be checked against `OfflineRenderer::Result`.
class DelayProcessor final : public kestrimon::test::StubProcessor
{
public:
    /** Delays by `delaySamples`; reports `reportedLatency` (the delay when negative). */
    explicit DelayProcessor (int delaySamples, int reportedLatency = -1)
        : kestrimon::test::StubProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          delay (delaySamples), reported (reportedLatency < 0 ? delaySamples : reportedLatency) {}

    using kestrimon::test::StubProcessor::processBlock;
    const juce::String getName() const override { return "delay"; }

    // The ring holds delay + 1 frames. With delay 37, length is 38 and the read index (w + 38 −
    // 37) % 38 is w + 1, the slot written 37 frames ago. With delay 0, length is 1 and the frame
    // just written comes straight back out. The reported latency, which may differ from the real
    // delay, is set here for the renderer to read.
    void prepareToPlay (double, int maximumBlockSize) override
    {
        line.setSize (2, delay + 1);
        line.clear();
        writePosition = 0;
        maximumBlock = maximumBlockSize;
        setLatencySamples (reported);
    }


    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        blockSizes.push_back (buffer.getNumSamples());
        // Also flags empty blocks as well as blocks over the prepared maximum. Either means the
        // renderer broke its block-size contract.
        oversizedBlock |= buffer.getNumSamples() > maximumBlock || buffer.getNumSamples() < 1;
        const auto length = line.getNumSamples();

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                // The write comes before the read. Otherwise a delay of 0 would return the
                // previous frame instead of the current one.
                line.setSample (ch, writePosition, buffer.getSample (ch, i));
                buffer.setSample (ch, i, line.getSample (ch, (writePosition + length - delay) % length));
            }

            writePosition = (writePosition + 1) % length;
        }
    }


    // One entry per `processBlock` call. The count must equal `result.blocks`, and variable blocks
    // must give several distinct sizes.
    std::vector<int> blockSizes;
    bool oversizedBlock = false;

private:
    const int delay, reported;
    juce::AudioBuffer<float> line;
    int writePosition = 0;
    int maximumBlock = 0;
};

/** A distinct value for every sample and channel, so any shift, repeat or swap shows. */
float inputSample (int channel, juce::int64 n)
{
    // Uses n + 1 so that sample 0 is not mistaken for silence. The sign differs per channel, so a
    // channel swap shows. Dividing by a power of two keeps the values exact, so the exact `!=`
    // comparisons below are valid.
    return (float) (n + 1) * (channel == 0 ? 1.0f : -1.0f) / 65536.0f;
}

struct Rendered
{
    OfflineRenderer::Result result;
    std::vector<float> left, right;
};

Rendered renderThroughDelay (DelayProcessor& processor, const OfflineRenderer::Options& options,
                             juce::int64 inputLength, juce::int64 tailLength)
{
    // Prepares with the renderer's maximum block size, so the oversized-block check uses the same
    // limit the renderer was given.
    processor.prepareToPlay (48000.0, options.maximumBlockSize);
    Rendered r;

    // The source fills `n` frames from absolute input position `position`. The sink appends frames
    // `start` to `start + n` of each delivered block and returns true to keep the render going.
    r.result = OfflineRenderer::render (processor, options, inputLength, tailLength,
        [] (juce::AudioBuffer<float>& block, int n, juce::int64 position)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, inputSample (ch, position + i));
        },
        [&r] (const juce::AudioBuffer<float>& block, int start, int n)
        {
            for (int i = start; i < start + n; ++i)
            {
                r.left.push_back (block.getSample (0, i));
                r.right.push_back (block.getSample (1, i));
            }

            return true;
        });

    return r;
}
} // namespace

TEST (OfflineRenderer, OutputLinesUpWithTheInputWhenLatencyIsCompensated)
{
    struct Case
    {
        const char* name;
        int delay, maximumBlock;
        bool variable, compensate;
        juce::int64 inputLength, tailLength;
    };

    const Case cases[] = {
        { "no latency",                        0,   64,  false, true,  1000, 0 },
        { "latency, fixed blocks, tail",       37,  64,  false, true,  1000, 100 },
        { "latency equal to the block",        64,  64,  false, true,  1000, 0 },
        { "latency, variable blocks",          37,  64,  true,  true,  1000, 100 },
        { "latency longer than the input",     500, 7,   true,  true,  300,  50 },
        { "block size 1",                      3,   1,   false, true,  100,  5 },
        { "empty input, tail only",            10,  16,  false, true,  0,    40 },
        { "uncompensated keeps the delay",     37,  64,  false, false, 1000, 100 },
        { "uncompensated, variable blocks",    37,  50,  true,  false, 1000, 10 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DelayProcessor processor (c.delay);
        OfflineRenderer::Options options;
        options.maximumBlockSize = c.maximumBlock;
        options.variableBlocks = c.variable;
        options.compensateLatency = c.compensate;

        const auto r = renderThroughDelay (processor, options, c.inputLength, c.tailLength);
        // Without compensation the output is the input shifted by the delay. With compensation it
        // lines up exactly.
        const auto shift = c.compensate ? 0 : c.delay;
        const auto expectedLength = c.inputLength + c.tailLength;

        EXPECT_TRUE (r.result.completed);
        EXPECT_EQ (r.result.latencySamples, c.delay);
        EXPECT_EQ (r.result.samplesDelivered, expectedLength);
        // Compensation processes `delay` extra frames to flush the delay. For example, 1000 input
        // plus 100 tail with delay 37 delivers 1100 frames but processes 1137.
        EXPECT_EQ (r.result.samplesProcessed, expectedLength + (c.compensate ? c.delay : 0));
        ASSERT_EQ ((juce::int64) r.left.size(), expectedLength);

        int mismatches = 0;

        for (juce::int64 n = 0; n < expectedLength; ++n)
        {
            const auto source = n - shift;
            // Output frames outside the input, whether before the shifted start or in the tail,
            // must be exactly zero.
            const auto inside = source >= 0 && source < c.inputLength;
            const auto l = inside ? inputSample (0, source) : 0.0f;
            const auto rr = inside ? inputSample (1, source) : 0.0f;
            mismatches += (r.left[(size_t) n] != l) + (r.right[(size_t) n] != rr);
        }

        EXPECT_EQ (mismatches, 0);
        EXPECT_FALSE (processor.oversizedBlock);
        EXPECT_EQ ((int) r.result.blocks, (int) processor.blockSizes.size());

        // Only checked when there are enough blocks, since a short render might legitimately
        // repeat a size.
        if (c.variable && processor.blockSizes.size() > 4)
        {
            EXPECT_GT (std::set<int> (processor.blockSizes.begin(), processor.blockSizes.end()).size(), 2u);
        }
    }
}

// Three renders with the same options except the seed: the same seed must give the same sizes, a
// different seed different ones.
TEST (OfflineRenderer, VariableBlockSizesDependOnlyOnTheSeed)
{
    auto sizesFor = [] (juce::int64 seed)
    {
        DelayProcessor processor (0);
        OfflineRenderer::Options options;
        options.maximumBlockSize = 100;
        options.variableBlocks = true;
        options.seed = seed;
        renderThroughDelay (processor, options, 5000, 0);
        return processor.blockSizes;
    };

    EXPECT_EQ (sizesFor (1), sizesFor (1));
    EXPECT_NE (sizesFor (1), sizesFor (2));
}

TEST (OfflineRenderer, AStoppingSinkEndsTheRender)
{
    DelayProcessor processor (0);
    processor.prepareToPlay (48000.0, 10);
    OfflineRenderer::Options options;
    options.maximumBlockSize = 10;
    int calls = 0;

    // The sink returns true on its first two calls and false on the third (++calls is 3, and 3 < 3
    // fails). So the render must stop after exactly three blocks and report that it did not
    // complete.
    const auto result = OfflineRenderer::render (processor, options, 1000, 0,
        [] (juce::AudioBuffer<float>&, int, juce::int64) {},
        [&calls] (const juce::AudioBuffer<float>&, int, int) { return ++calls < 3; });

    EXPECT_FALSE (result.completed);
    EXPECT_EQ (calls, 3);
    EXPECT_EQ (result.blocks, 3);
}

TEST (OfflineRenderer, CountsNonFiniteSamplesInTheDeliveredOutputOnly)
{
    // No delay, but 10 samples of latency reported: the NaN at 5 falls in the dropped
    // samples, the inf at 20 is delivered.
    DelayProcessor processor (0, 10);
    processor.prepareToPlay (48000.0, 8);
    OfflineRenderer::Options options;
    options.maximumBlockSize = 8;

    const auto result = OfflineRenderer::render (processor, options, 40, 0,
        [] (juce::AudioBuffer<float>& block, int n, juce::int64 position)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto p = position + i;
                const auto v = p == 5 ? std::numeric_limits<float>::quiet_NaN()
                             : p == 20 ? std::numeric_limits<float>::infinity() : 0.0f;
                block.setSample (0, i, v);
                block.setSample (1, i, 0.0f);
            }
        },
        [] (const juce::AudioBuffer<float>&, int, int) { return true; });

    // Only the delivered infinity at input frame 20 counts. The NaN at frame 5 lies inside the 10
    // dropped frames.
    EXPECT_EQ (result.nonFiniteSamples, 1);
}

} // namespace offline_renderer_test
