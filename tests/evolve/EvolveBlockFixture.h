#pragma once

// A prepared Evolve engine with the corner taps the fish rows read, run one block at a time the
// way the render step runs it: school step, spectral rows, fish rows, mix.

#include "evolve/EvolveEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <random>
#include <vector>

namespace evolve_test
{
constexpr double rate = 48000.0;
constexpr int block = 256;

/** A prepared engine with the corner taps and live wet the rows read, and helpers that run
    one block of school step, rows and mix the way the render step does. */
struct Fixture
{
    std::unique_ptr<EvolveEngine> engine = std::make_unique<EvolveEngine>();
    juce::AudioBuffer<float> taps { 16, block };
    juce::AudioBuffer<float> wet { 2, block };
    std::vector<float> level = std::vector<float> ((size_t) block, 1.0f);
    EvolveSettings settings;
    std::mt19937 noise { 7 };

    explicit Fixture (double sampleRate = rate)
    {
        engine->prepare (sampleRate, block);
        settings.evolveOn = 1;
        taps.clear();
    }

    /** Sets a continuous setting at once (a host lane overrides the smoothing). */
    void force (int slot, float value)
    {
        engine->settingSlots[(size_t) slot].laneActive = true;
        engine->settingSlots[(size_t) slot].laneValue = value;
    }

    /** Fills the taps with noise from sample `from` on (silence before). */
    void fillTaps (int from)
    {
        std::uniform_real_distribution<float> uniform (-0.25f, 0.25f);
        taps.clear();
        for (int ch = 0; ch < 16; ++ch)
            for (int i = from; i < block; ++i)
                taps.setSample (ch, i, uniform (noise));
    }

    /** Runs `blocks` blocks with fresh noise in every corner tap. */
    void runWithNoise (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            fillTaps (0);
            run();
        }
    }

    /** The vector point and motion rate (cycles per second) the school step follows. */
    float point[3] = { 0.5f, 0.5f, 0.5f };
    float motionClock = 0.0f;

    void run (const juce::AudioBuffer<float>* live = nullptr)
    {
        EvolveSettings s = settings;
        engine->stepSchool (s, point, motionClock, block);
        if (engine->getReceivedSettings().evolveOn != 0 && engine->beginSpectralRows())
        {
            for (int r = 0; r < 8; ++r)
                engine->runSpectralRow (r, engine->rawAnalysis ? &taps : nullptr, live, block);
            engine->finishSpectralRows();
        }
        const int rows = EvolveEngine::fishRowCount (engine->activeFishCount.load());
        for (int r = 0; r < rows; ++r)
            engine->renderFishRow (r, taps, block, live);
        engine->renderedRows = rows;
        wet.clear();
        engine->mixRowOutputs (wet, block, level.data());
    }
};

} // namespace evolve_test
