// kestrimon-peer-cpu: the whole plug-in's CPU per second of audio beside a peer reverb's, both
// hosted the way a DAW hosts them, in one process and one run.
//
// Kestrimon is loaded from its VST3 bundle (the built one unless --plugin says otherwise) and the
// peer through JUCE's LV2 hosting (ZamVerb, "urn:zamaudio:ZamVerb", from Debian's zam-plugins,
// unless --peer gives another URI). Each renders the same pink noise (30 s at 48 kHz in blocks
// of 256 unless told otherwise) in its default state after one second of warm-up; the rounds
// alternate between the two so that a change in the machine's load touches both. For each
// render the tool reports the process's CPU seconds (every thread: Kestrimon's pool workers
// and builder count) and the wall time, per second of audio, and the ratio of the two plug-ins.
// The load average is printed too: on a busy machine the CPU figures rise with it.
//
// KESTRIMON_CPU_LEVEL=avx2 (or sse) caps the plug-in's code at that level, as everywhere.
//
//   kestrimon-peer-cpu [--plugin Kestrimon.vst3] [--peer URI] [--seconds S] [--block N]
//                      [--rate R] [--rounds K]

#include "engine/KernelCpuFeatures.h"
#include "tools/PluginLoading.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace
{
double processCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double> (ts.tv_sec) + 1.0e-9 * static_cast<double> (ts.tv_nsec);
}

std::string loadAverage()
{
    std::ifstream f ("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

/** Stereo pink noise (Paul Kellet's refined filter on seeded white noise), about -15 dBFS RMS. */
juce::AudioBuffer<float> pinkNoise (int length)
{
    juce::AudioBuffer<float> b (2, length);
    std::mt19937 rng (41);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (int i = 0; i < length; ++i)
        {
            const float w = white (rng);
            b0 = 0.99886f * b0 + w * 0.0555179f;
            b1 = 0.99332f * b1 + w * 0.0750759f;
            b2 = 0.96900f * b2 + w * 0.1538520f;
            b3 = 0.86650f * b3 + w * 0.3104856f;
            b4 = 0.55000f * b4 - w * 0.5329522f;
            b5 = -0.7616f * b5 - w * 0.0168980f;
            b.setSample (ch, i, 0.05f * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f));
            b6 = w * 0.115926f;
        }
    }
    return b;
}

struct Figures
{
    double cpu = 0.0, wall = 0.0;
};

/** Renders the noise through the instance after a second of warm-up; CPU and wall seconds of
    the timed part. */
Figures render (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& noise, double rate, int block)
{
    instance.setRateAndBufferSizeDetails (rate, block);
    instance.prepareToPlay (rate, block);
    const int channels = std::max (2, std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()));
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;

    auto run = [&] (int position)
    {
        buffer.clear();
        buffer.copyFrom (0, 0, noise, 0, position, block);
        buffer.copyFrom (1, 0, noise, 1, position, block);
        instance.processBlock (buffer, midi);
    };

    const int warmup = static_cast<int> (rate) / block;
    for (int i = 0; i < warmup; ++i)
        run (0);

    Figures f;
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (int position = 0; position + block <= noise.getNumSamples(); position += block)
        run (position);
    f.wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wall0).count();
    f.cpu = processCpuSeconds() - cpu0;
    instance.releaseResources();
    return f;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::String pluginPath = KESTRIMON_BUILT_BUNDLE;
    juce::String peerUri = "urn:zamaudio:ZamVerb";
    double seconds = 30.0, rate = 48000.0;
    int block = 256, rounds = 2;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a = argv[i];
        const juce::String v = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();
        if (a == "--plugin") pluginPath = v;
        else if (a == "--peer") peerUri = v;
        else if (a == "--seconds") seconds = v.getDoubleValue();
        else if (a == "--block") block = v.getIntValue();
        else if (a == "--rate") rate = v.getDoubleValue();
        else if (a == "--rounds") rounds = v.getIntValue();
        else
        {
            std::fprintf (stderr, "usage: kestrimon-peer-cpu [--plugin Kestrimon.vst3] [--peer URI] [--seconds S] [--block N]"
                                  " [--rate R] [--rounds K]\n");
            return 2;
        }
        ++i;
    }
    if (seconds <= 0.0 || block < 1 || block > 8192 || rate < 8000.0 || rounds < 1)
    {
        std::fprintf (stderr, "seconds, block, rate or rounds out of range\n");
        return 2;
    }

    kestrimon::tools::PluginLoader loader;
    juce::String error;
    auto kestrimon = loader.createInstance (kestrimon::tools::PluginLoader::resolvePath (pluginPath), rate, block, error);
    if (kestrimon == nullptr)
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 1;
    }

    juce::LV2PluginFormat lv2;
    juce::OwnedArray<juce::PluginDescription> types;
    lv2.findAllTypesForFile (types, peerUri);
    if (types.isEmpty())
    {
        std::fprintf (stderr, "The LV2 plug-in %s was not found (Debian's zam-plugins holds ZamVerb)\n", peerUri.toRawUTF8());
        return 1;
    }
    juce::String peerError;
    auto peer = lv2.createInstanceFromDescription (*types[0], rate, block, peerError);
    if (peer == nullptr)
    {
        std::fprintf (stderr, "Could not create %s: %s\n", peerUri.toRawUTF8(), peerError.toRawUTF8());
        return 1;
    }

    const auto noise = pinkNoise (static_cast<int> (seconds * rate));
    std::printf ("%.0f s of pink noise at %.0f Hz in blocks of %d; load average %s\n", seconds, rate, block, loadAverage().c_str());
    // The plug-in reads the same variable and processor, so this is the level it runs at.
    std::printf ("Kestrimon's CPU dispatch level: %s\n", KernelCpuFeatures::describeCurrent());
    std::printf ("%-6s %-22s %14s %14s\n", "round", "plug-in", "cpu/audio s", "wall/audio s");
    Figures ours, theirs;
    for (int r = 1; r <= rounds; ++r)
    {
        const auto a = render (*kestrimon, noise, rate, block);
        const auto b = render (*peer, noise, rate, block);
        std::printf ("%-6d %-22s %14.4f %14.4f\n", r, kestrimon->getName().toRawUTF8(), a.cpu / seconds, a.wall / seconds);
        std::printf ("%-6d %-22s %14.4f %14.4f\n", r, peer->getName().toRawUTF8(), b.cpu / seconds, b.wall / seconds);
        ours.cpu += a.cpu; ours.wall += a.wall;
        theirs.cpu += b.cpu; theirs.wall += b.wall;
    }
    std::printf ("Kestrimon over %s, CPU: %.2fx (%.2f s vs %.2f s for %.0f s of audio); load average %s\n",
                 peer->getName().toRawUTF8(), ours.cpu / theirs.cpu, ours.cpu / rounds, theirs.cpu / rounds, seconds,
                 loadAverage().c_str());
    return 0;
}
