#pragma once

// The whole plug-in's render cases, shared by the render benchmark (PluginRenderBench.cpp) and
// the block trace tool (trace/BlockTraceMain.cpp), so that both time the same set-up:
//   Default  the built-in corner impulses of a new instance;
//   Evolve64 the Default case with "evolve" on and its 64 default fish captured and sounding;
//   Spectral64 the Evolve64 case on the Spectral engine (the fish's spectral voices resynthesise
//            the held spectrum; the block trace only);
//   Long12s  a 12 s stereo decaying-noise impulse on all eight corners. The files are requested
//            before preparation; the builder loads them asynchronously, and preparation builds
//            its engines only from audio a corner already holds, so we wait for every corner to
//            hold the loaded file before preparing;
//   Lfo16    the Default case with the four LFOs moving sixteen destinations, the motion path
//            and the sequencer on (tests/support/AnimatedModulation.h).
// The input is Gaussian noise at -12 dBFS RMS, fresh for every block; one second of audio runs
// before timing so the crossfades and smoothers settle.

#include "core/KestrimonProcessor.h"

#include "BenchSignals.h"
#include "tests/support/ProcessorAccess.h"
#include "tests/support/AnimatedModulation.h"
#include "tests/support/TestAudioFiles.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace render_cases
{
constexpr double sampleRate = 48000.0;
constexpr int warmupSeconds = 1;
constexpr double longImpulseSeconds = 12.0;

enum class Case { defaultState, evolve64, long12s, lfo16, spectral64 };

inline const char* caseName (Case c)
{
    switch (c)
    {
        case Case::defaultState: return "Default";
        case Case::evolve64: return "Evolve64";
        case Case::long12s: return "Long12s";
        case Case::lfo16: return "Lfo16";
        case Case::spectral64: return "Spectral64";
    }
    return "";
}

/** Noise for at least `seconds` of audio plus the warm-up, made once per length asked. */
inline const juce::AudioBuffer<float>& inputNoise (int seconds)
{
    static std::map<int, juce::AudioBuffer<float>> buffers;
    auto& b = buffers[seconds];
    if (b.getNumSamples() == 0)
    {
        const int length = (warmupSeconds + seconds) * static_cast<int> (sampleRate) + 1024;
        b.setSize (2, length);
        std::mt19937 rng (23);
        std::normal_distribution<float> d (0.0f, juce::Decibels::decibelsToGain (-12.0f));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i, d (rng));
    }
    return b;
}

/** The 12 s impulse as a 24-bit stereo WAV in a temporary folder, written once per run and
    deleted at exit. */
inline juce::File longImpulseFile()
{
    struct TemporaryImpulse
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("kestrimon-render-bench", "");
        juce::File file = folder.getChildFile ("hall12s.wav");

        TemporaryImpulse()
        {
            folder.createDirectory();
            const auto impulse = makeDecayingNoiseImpulse (longImpulseSeconds, sampleRate);
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 2, 24, {}, 0));
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
        }
        ~TemporaryImpulse() { folder.deleteRecursively(); }
    };
    static const TemporaryImpulse impulse;
    return impulse.file;
}

/** True once every corner holds the requested file's audio (or a load error). */
inline bool waitForCornerLoads (KestrimonProcessor& processor, const juce::String& path, juce::String& error)
{
    const int expectedSamples = static_cast<int> (longImpulseSeconds * sampleRate);
    return kestrimon::test::waitFor ([&] {
        for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
        {
            const auto source = processor.getCornerSource (c);
            if (source.statusText.isNotEmpty())
            {
                error = source.statusText;
                return true;
            }
            if (source.loadPending || source.path != path || source.getAudio().getNumSamples() < expectedSamples)
                return false;
        }
        return true;
    }, 120000);
}

/** True when preparation built every corner from the long impulse: its wet reference (the
    impulse at the processing rate) is at least as long. */
inline bool everyCornerPlaysLongImpulse (const KestrimonProcessor& processor)
{
    const auto& references = KestrimonProcessorTestAccess::wetReferences (processor);
    for (const auto& reference : references)
        if (reference == nullptr || reference->buffer.getNumSamples() < static_cast<int> (longImpulseSeconds * sampleRate))
            return false;
    return true;
}

/** A prepared processor of one case, fed block by block from the noise. */
struct Session
{
    std::unique_ptr<KestrimonProcessor> processor;
    double prepareSeconds = 0.0;
    juce::String error;   // empty when the case is ready

    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    const juce::AudioBuffer<float>* noise = nullptr;
    int position = 0;

    /** Prepares the case for blocks of blockSize and `seconds` of timed audio (after the
        warm-up, which this runs); `helpers` is how pooled batches choose their helpers (the
        product measures); `beforePrepare`, when given, sees the processor just before its
        preparation (a diagnostic tool attaches its trace there to see the first blocks). */
    Session (Case c, bool multithreaded, int blockSize, int seconds, RowHelperPolicy::Mode helpers = RowHelperPolicy::Mode::measured,
             const std::function<void (KestrimonProcessor&)>& beforePrepare = {})
        : processor (std::make_unique<KestrimonProcessor> (multithreaded)), block (2, blockSize), noise (&inputNoise (seconds))
    {
        KestrimonProcessorTestAccess::rowHelperPolicy (*processor).setMode (helpers);
        processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        if (c == Case::evolve64 || c == Case::spectral64)
            if (auto* on = processor->getParameterState().getParameter ("evolve"))
                on->setValueNotifyingHost (1.0f);
        if (c == Case::spectral64)
            if (auto* engine = processor->getParameterState().getParameter ("evolveengine"))
                engine->setValueNotifyingHost (1.0f);
        if (c == Case::lfo16 && ! kestrimon::test::routeLfosToSeveralDestinations (*processor))
        {
            error = "a modulation route's parameter is missing";
            return;
        }

        if (c == Case::long12s)
        {
            const auto path = longImpulseFile().getFullPathName();
            for (int corner = 0; corner < KestrimonProcessor::numCorners; ++corner)
                processor->requestCornerSource (corner, path);
            juce::String loadError;
            if (! waitForCornerLoads (*processor, path, loadError) || loadError.isNotEmpty())
            {
                error = "the 12 s impulses did not load: " + loadError;
                return;
            }
        }

        if (beforePrepare)
            beforePrepare (*processor);
        const auto prepareStart = std::chrono::steady_clock::now();
        processor->prepareToPlay (sampleRate, blockSize);
        prepareSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - prepareStart).count();

        if (c == Case::long12s && ! everyCornerPlaysLongImpulse (*processor))
        {
            error = "preparation did not build the corners from the 12 s impulses";
            return;
        }

        for (int i = 0; i < warmupSeconds * static_cast<int> (sampleRate) / blockSize; ++i)
            runBlock();
    }

    ~Session()
    {
        if (processor != nullptr)
            processor->releaseResources();
    }

    /** One host block of fresh noise through processBlock. */
    void runBlock()
    {
        const int n = block.getNumSamples();
        block.copyFrom (0, 0, *noise, 0, position, n);
        block.copyFrom (1, 0, *noise, 1, position, n);
        position += n;
        processor->processBlock (block, midi);
    }
};
} // namespace render_cases
