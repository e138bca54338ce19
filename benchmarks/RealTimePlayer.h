#pragma once

#include "core/KestrimonProcessor.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/** A host's audio thread for the editor benchmarks: blocks of 512 through the processor at the
    pace of real time (silence, or white noise at `noiseLevel`), so that the LFOs run, takes
    record and the editor draws what a session would show. */
class RealTimePlayer : public juce::Thread
{
public:
    explicit RealTimePlayer (KestrimonProcessor& p, float noiseLevel = 0.0f)
        : juce::Thread ("Benchmark audio"), processor (p), level (noiseLevel)
    {
        processor.prepareToPlay (48000.0, 512);
        startThread();
    }
    ~RealTimePlayer() override
    {
        stopThread (10000);
        processor.releaseResources();
    }
    void run() override
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (39);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        for (int64_t n = 0; ! threadShouldExit(); ++n)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    block.setSample (ch, i, level * (2.0f * random.nextFloat() - 1.0f));
            processor.processBlock (block, midi);
            const auto ahead = start + (double) (n + 1) * 512.0 * 1000.0 / 48000.0 - juce::Time::getMillisecondCounterHiRes();
            if (ahead > 1.0)
                wait ((int) ahead);
        }
    }

private:
    KestrimonProcessor& processor;
    const float level;
};
