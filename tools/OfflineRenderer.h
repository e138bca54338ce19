#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>

namespace kestrimon::tools
{
/** Runs a prepared stereo processor over an input of known length plus a tail of silence,
    in host blocks of a fixed or randomly varying size, and hands the output on.

    Latency compensation: when on, the first getLatencySamples() output samples (read once,
    after prepare) are dropped and that many extra samples of silence are processed at the
    end, so the output lines up with the input and has exactly input + tail samples.

    Thread: the caller's; offline use only (the sink may write files). Allocates its block
    buffer once per render, never per block. */
class OfflineRenderer
{
public:
    struct Options
    {
        int maximumBlockSize = 512;      ///< the size the processor was prepared with
        bool variableBlocks = false;     ///< random sizes in 1..maximumBlockSize
        juce::int64 seed = 1;            ///< for the random block sizes
        bool compensateLatency = true;
    };

    /** Fills channels 0 and 1 of `block` from sample 0 with `numSamples` input samples that
        start at input position `position`. Only called for positions inside the input. */
    using Source = std::function<void (juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)>;

    /** Takes `numSamples` output samples of channels 0 and 1 from sample `start` of `block`.
        Returns false to stop the render (e.g. a write failed). */
    using Sink = std::function<bool (const juce::AudioBuffer<float>& block, int start, int numSamples)>;

    struct Result
    {
        bool completed = false;          ///< false when the sink stopped the render
        int latencySamples = 0;          ///< the latency reported after prepare
        int latencySamplesAtEnd = 0;     ///< the latency reported after the last block
        juce::int64 samplesProcessed = 0;
        juce::int64 samplesDelivered = 0;
        juce::int64 nonFiniteSamples = 0;   ///< NaN or inf values met in the delivered output
        int blocks = 0;
    };

    static Result render (juce::AudioProcessor& processor, const Options& options,
                          juce::int64 inputLength, juce::int64 tailLength,
                          const Source& source, const Sink& sink)
    {
        jassert (options.maximumBlockSize > 0 && inputLength >= 0 && tailLength >= 0);

        Result result;
        result.latencySamples = juce::jmax (0, processor.getLatencySamples());

        const juce::int64 toDrop = options.compensateLatency ? result.latencySamples : 0;
        const auto total = inputLength + tailLength + toDrop;
        const int channels = juce::jmax (2, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());

        juce::AudioBuffer<float> storage (channels, options.maximumBlockSize);
        juce::MidiBuffer midi;
        juce::Random random (options.seed);
        juce::int64 position = 0;

        while (position < total)
        {
            auto size = options.variableBlocks ? random.nextInt (juce::Range<int> (1, options.maximumBlockSize + 1))
                                               : options.maximumBlockSize;
            const auto n = (int) juce::jmin ((juce::int64) size, total - position);

            // A view of exactly n samples: processors read the block length from the buffer.
            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, n);
            block.clear();

            if (position < inputLength)
                source (block, (int) juce::jmin ((juce::int64) n, inputLength - position), position);

            midi.clear();
            processor.processBlock (block, midi);
            ++result.blocks;

            const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, toDrop - position);

            if (skip < n)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = skip; i < n; ++i)
                        if (! std::isfinite (block.getSample (ch, i)))
                            ++result.nonFiniteSamples;

                if (! sink (block, skip, n - skip))
                    return result;

                result.samplesDelivered += n - skip;
            }

            position += n;
            result.samplesProcessed = position;
        }

        result.latencySamplesAtEnd = processor.getLatencySamples();
        result.completed = true;
        return result;
    }
};
} // namespace kestrimon::tools
