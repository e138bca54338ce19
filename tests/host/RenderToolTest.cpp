// Runs the built kestrimon-render as a user would, on files in a temporary folder: the
// output's format and length for each way of giving input, and the exit code, message and
// absence of output for each kind of error.

#include "host/AudioCompare.h"
#include "host/PluginHost.h"
#include "tools/TestSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

using kestrimon::test::PluginHost;
using kestrimon::test::countNonFinite;
using kestrimon::test::delayedResidualDb;
using kestrimon::tools::TestSignal;

namespace render_tool_test
{
struct RunResult
{
    int exitCode = -1;
    juce::String output;   ///< stdout and stderr together
};

RunResult runRenderTool (const juce::StringArray& arguments)
{
    juce::StringArray command;
    command.add (KESTRIMON_RENDER_TOOL);
    command.addArray (arguments);

    juce::ChildProcess process;
    RunResult result;

    if (! process.start (command))
    {
        result.output = "could not start " + command[0];
        return result;
    }

    result.output = process.readAllProcessOutput();

    // Generous: most renders here take about a second, the demo's Evolve render some more.
    if (process.waitForProcessToFinish (300000))
        result.exitCode = (int) process.getExitCode();
    else
        process.kill();

    return result;
}

void writeAudioFile (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                     double rate, int bits, int quality = 0)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), bits, {}, quality));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

struct WavContents
{
    bool readable = false;
    double rate = 0;
    int channels = 0;
    int bits = 0;
    juce::AudioBuffer<float> audio;
};

WavContents readWav (const juce::File& file)
{
    WavContents contents;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return contents;

    contents.readable = true;
    contents.rate = reader->sampleRate;
    contents.channels = (int) reader->numChannels;
    contents.bits = (int) reader->bitsPerSample;
    contents.audio.setSize (contents.channels, (int) reader->lengthInSamples);
    reader->read (&contents.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return contents;
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kestrimon-render-test", {});
        ASSERT_TRUE (folder.createDirectory());

        // 0.3 s of in-band noise: a mono file at 44.1 kHz and a stereo one at 48 kHz.
        monoInput = kestrimon::test::makeBandLimitedNoise (1, 13230, 44100.0, 0.25f, 21);
        stereoInput = kestrimon::test::makeBandLimitedNoise (2, 14400, 48000.0, 0.25f, 22);
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        juce::FlacAudioFormat flac;
        juce::OggVorbisAudioFormat ogg;
        writeAudioFile (wav, folder.getChildFile ("mono44k.wav"), monoInput, 44100.0, 24);
        writeAudioFile (wav, folder.getChildFile ("stereo48k.wav"), stereoInput, 48000.0, 24);
        writeAudioFile (aiff, folder.getChildFile ("stereo48k.aiff"), stereoInput, 48000.0, 24);
        writeAudioFile (flac, folder.getChildFile ("mono44k.flac"), monoInput, 44100.0, 24);
        writeAudioFile (ogg, folder.getChildFile ("stereo48k.ogg"), stereoInput, 48000.0, 16, 5);
        folder.getChildFile ("not-audio.wav").replaceWithText ("this is not a WAV file\n");
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    /** Bypassed, the output is the input delayed by the latency the tool compensates. */
    juce::StringArray dryArguments() const
    {
        return { "--set", "Bypass=1" };
    }

    juce::File folder;
    juce::AudioBuffer<float> monoInput, stereoInput;
};

double peakOf (const juce::AudioBuffer<float>& audio, int from, int to)
{
    double peak = 0.0;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int n = from; n < to; ++n)
            peak = juce::jmax (peak, (double) std::abs (audio.getSample (ch, n)));

    return peak;
}

double rmsOf (const juce::AudioBuffer<float>& audio, int from, int to)
{
    double energy = 0.0;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int n = from; n < to; ++n)
            energy += (double) audio.getSample (ch, n) * audio.getSample (ch, n);

    return std::sqrt (energy / juce::jmax (1.0, (double) audio.getNumChannels() * (to - from)));
}

TEST_F (RenderTool, RendersFilesAndSignalsToStereo24BitWavOfTheExpectedLength)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        double rate;
        int length;                              ///< input + tail samples
        const juce::AudioBuffer<float>* input;   ///< compared after latency compensation, or null
    };

    // The generated phrase as --signal phrase makes it, at its default length.
    const auto phraseLength = (int) std::llround (TestSignal::phraseSeconds * 48000.0);
    juce::AudioBuffer<float> phraseInput (2, phraseLength);
    TestSignal (TestSignal::Kind::phrase, 48000.0, phraseLength).fill (phraseInput, phraseLength, 0);

    const Case cases[] = {
        { "mono file, rate taken from the file",
          { "--in", path ("mono44k.wav"), "--block", "256" }, 44100.0, 13230, &monoInput },
        { "stereo file, matching --rate, block 1",
          { "--in", path ("stereo48k.wav"), "--rate", "48000", "--block", "1" }, 48000.0, 14400, &stereoInput },
        { "stereo file, variable blocks and a tail",
          { "--in", path ("stereo48k.wav"), "--block", "300", "--variable-blocks", "--tail", "0.25" }, 48000.0, 14400 + 12000, &stereoInput },
        { "stereo file, latency not compensated",
          { "--in", path ("stereo48k.wav"), "--no-latency-compensation", "--tail", "0.1" }, 48000.0, 14400 + 4800, nullptr },
        { "AIFF file",
          { "--in", path ("stereo48k.aiff") }, 48000.0, 14400, &stereoInput },
        { "FLAC file",
          { "--in", path ("mono44k.flac"), "--block", "1000" }, 44100.0, 13230, &monoInput },
        // Lossy: only the format and length are checked.
        { "Ogg Vorbis file",
          { "--in", path ("stereo48k.ogg") }, 48000.0, 14400, nullptr },
        { "clicks at 48 kHz",
          { "--signal", "clicks", "--seconds", "0.5", "--rate", "48000", "--block", "256" }, 48000.0, 24000, nullptr },
        { "noise at 96 kHz with a tail",
          { "--signal", "noise", "--seconds", "0.25", "--rate", "96000", "--tail", "0.125" }, 96000.0, 36000, nullptr },
        { "sine at the default rate, --opt=value forms",
          { "--signal=sine", "--seconds=0.2", "--block=128" }, 48000.0, 9600, nullptr },
        { "phrase at its default length of one phrase",
          { "--signal", "phrase", "--block", "256" }, 48000.0, 384000, &phraseInput },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = folder.getChildFile ("out.wav");
        out.deleteFile();

        auto arguments = c.arguments;
        arguments.addArray ({ "--out", out.getFullPathName() });
        arguments.addArray (dryArguments());

        const auto run = runRenderTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto wav = readWav (out);
        ASSERT_TRUE (wav.readable);
        EXPECT_EQ (wav.rate, c.rate);
        EXPECT_EQ (wav.channels, 2);
        EXPECT_EQ (wav.bits, 24);
        EXPECT_EQ (wav.audio.getNumSamples(), c.length);
        EXPECT_EQ (countNonFinite (wav.audio), 0);

        if (c.input != nullptr)
        {
            // A mono input reaches both channels.
            juce::AudioBuffer<float> reference (2, c.input->getNumSamples());

            for (int ch = 0; ch < 2; ++ch)
                reference.copyFrom (ch, 0, *c.input, juce::jmin (ch, c.input->getNumChannels() - 1), 0, c.input->getNumSamples());

            // Latency compensated and bypassed: the output lines up with the input. 24-bit
            // output rounding is about −140 dB; −60 dB is the allowance of the host tests.
            const auto skip = (int) (0.1 * c.rate);
            EXPECT_LT (delayedResidualDb (reference, wav.audio, 0, skip), -60.0);
        }
    }
}

TEST_F (RenderTool, FadeOutEndsTheOutputInSilence)
{
    // Bypassed, so the output is the sine itself until the fade's first sample, then the sine
    // under a raised cosine falling to 0 at the last sample; longer than the output, the fade
    // covers all of it.
    struct Case
    {
        const char* name;
        const char* fadeSeconds;
        int fadeLength;
    };

    const Case cases[] = { { "the last 0.2 s of 0.5 s", "0.2", 9600 }, { "longer than the output", "2", 24000 } };
    const TestSignal sine (TestSignal::Kind::sine, 48000.0, 24000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = folder.getChildFile ("faded.wav");
        out.deleteFile();

        const auto run = runRenderTool ({ "--signal", "sine", "--seconds", "0.5", "--block", "300", "--fade-out", c.fadeSeconds,
                                          "--set", "Bypass=1", "--out", out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto wav = readWav (out);
        ASSERT_EQ (wav.audio.getNumSamples(), 24000);
        const auto fadeStart = 24000 - c.fadeLength;
        double worst = 0.0;

        // From 0.1 s on, as in the comparisons above: the bypassed plug-in's first samples are
        // its own business, not the fade's.
        for (int n = 4800; n < 24000; ++n)
        {
            const auto step = n - fadeStart;
            const auto gain = step < 0 ? 1.0 : 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * (step + 1) / c.fadeLength);

            for (int ch = 0; ch < 2; ++ch)
                worst = juce::jmax (worst, std::abs (wav.audio.getSample (ch, n) - gain * sine.sampleAt (ch, n)));
        }

        // Bypassed, the sine comes back within 24-bit rounding and the float sine's own error.
        EXPECT_LT (worst, 1.0e-5);
        EXPECT_EQ (wav.audio.getSample (0, 23999), 0.0f);
        EXPECT_EQ (wav.audio.getSample (1, 23999), 0.0f);
    }
}

/** The render tool's arguments of scripts/run-demo.sh, without the tool, --plugin and --out:
    the command joined across its continued lines, split on blanks. Empty when not found. */
juce::StringArray demoRenderArguments()
{
    juce::StringArray script;
    juce::File (KESTRIMON_SCRIPTS_DIR).getChildFile ("run-demo.sh").readLines (script);
    juce::String command;
    bool inCommand = false;
    for (const auto& line : script)
    {
        inCommand = inCommand || line.contains ("kestrimon-render\" --plugin");
        if (! inCommand)
            continue;
        command << line.trimEnd().trimCharactersAtEnd ("\\") << " ";
        if (! line.trimEnd().endsWithChar ('\\'))
            break;
    }
    auto tokens = juce::StringArray::fromTokens (command, " ", "");
    tokens.removeEmptyStrings();
    juce::StringArray arguments;
    for (int i = 1; i < tokens.size(); ++i)
    {
        if (tokens[i] == "--plugin" || tokens[i] == "--out")
            ++i; // and its value
        else
            arguments.add (tokens[i]);
    }
    return arguments;
}

// The demo's render, with the arguments scripts/run-demo.sh gives: the phrase through the
// plug-in with the vector moving along its path and Evolve on. It must sound all through the
// phrase, keep a tail after it, give the same file every time, and keep the levels README.md
// quotes (measured from this render: peak -1.9 dBFS, RMS -19.1 dBFS over the whole file and
// -16.4 dBFS over the phrase), so that a change of sound or of the script shows here first.
// Half a decibel: the dispatch levels' float rounding moves them by hundredths.
TEST_F (RenderTool, DemoRenderIsAudibleRepeatableAndAtTheLevelsTheReadmeQuotes)
{
    const auto settings = demoRenderArguments();
    ASSERT_TRUE (settings.contains ("phrase") && settings.contains ("48000")) << "run-demo.sh's render not found: "
                                                                              << settings.joinIntoString (" ");
    constexpr int rate = 48000, phraseSeconds = 8, totalSeconds = 15;
    const auto dB = [] (double gain) { return 20.0 * std::log10 (gain); };
    juce::MemoryBlock first;

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        SCOPED_TRACE (attempt);
        const auto out = folder.getChildFile ("demo" + juce::String (attempt) + ".wav");
        auto arguments = settings;
        arguments.addArray ({ "--out", out.getFullPathName() });

        const auto run = runRenderTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_FALSE (run.output.contains ("warning")) << run.output;

        const auto wav = readWav (out);
        ASSERT_EQ (wav.audio.getNumSamples(), totalSeconds * rate);
        EXPECT_EQ (countNonFinite (wav.audio), 0);

        // Every second of the phrase sounds, and so does the second after it: the reverb and
        // Evolve's tail.
        for (int second = 0; second <= phraseSeconds; ++second)
        {
            SCOPED_TRACE (second);
            EXPECT_GT (rmsOf (wav.audio, second * rate, (second + 1) * rate), 0.001);   // -60 dBFS
        }

        const auto all = wav.audio.getNumSamples();
        EXPECT_NEAR (dB (peakOf (wav.audio, 0, all)), -1.9, 0.5);
        EXPECT_NEAR (dB (rmsOf (wav.audio, 0, all)), -19.1, 0.5);
        EXPECT_NEAR (dB (rmsOf (wav.audio, 0, phraseSeconds * rate)), -16.4, 0.5);

        if (attempt == 0)
            out.loadFileAsData (first);
        else
        {
            juce::MemoryBlock second;
            out.loadFileAsData (second);
            EXPECT_TRUE (first == second) << "two renders with the same arguments differ";
        }
    }
}

TEST_F (RenderTool, ReplacesAnExistingOutputFile)
{
    const auto out = folder.getChildFile ("existing.wav");
    out.replaceWithText ("old contents");

    const auto run = runRenderTool ({ "--signal", "clicks", "--seconds", "0.1", "--out", out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (readWav (out).audio.getNumSamples(), 4800);
}

TEST_F (RenderTool, RefusesBadInputWithExitCode2AndWritesNothing)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;   ///< "--out OUT" is added
        const char* messagePart;
    };

    const Case cases[] = {
        { "missing input file",      { "--in", path ("missing.wav") },                                   "not found" },
        { "unreadable input file",   { "--in", path ("not-audio.wav") },                                 "cannot read" },
        { "input at another rate",   { "--in", path ("mono44k.wav"), "--rate", "48000" },                "44100" },
        { "unknown argument",        { "--signal", "noise", "--loudness", "11" },                        "unknown argument" },
        { "unknown signal",          { "--signal", "pink" },                                             "--signal" },
        { "block size 0",            { "--signal", "noise", "--block", "0" },                            "--block" },
        { "rate not a number",       { "--signal", "noise", "--rate", "fast" },                          "--rate" },
        { "negative tail",           { "--signal", "noise", "--tail", "-1" },                            "--tail" },
        { "negative fade-out",       { "--signal", "noise", "--fade-out", "-1" },                        "--fade-out" },
        { "option without value",    { "--signal", "noise", "--seconds" },                               "needs a value" },
        { "both input kinds",        { "--signal", "noise", "--in", path ("mono44k.wav") },              "either" },
        { "no input",                { "--rate", "48000" },                                              "either" },
        { "--seconds with a file",   { "--in", path ("mono44k.wav"), "--seconds", "2" },                 "--seconds" },
        { "--set without a value",   { "--signal", "noise", "--set", "mix" },                            "ID=VALUE" },
        { "--set of an unknown ID",  { "--signal", "noise", "--set", "nosuchparameter=1" },              "nosuchparameter" },
        { "missing plug-in",         { "--signal", "noise", "--plugin", path ("Nowhere.vst3") },         "Plug-in not found" },
        { "plug-in path not a VST3", { "--signal", "noise", "--plugin", path ("mono44k.wav") },          "VST3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = folder.getChildFile ("refused.wav");
        out.deleteFile();

        auto arguments = c.arguments;
        arguments.addArray ({ "--out", out.getFullPathName() });

        const auto run = runRenderTool (arguments);
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains (c.messagePart)) << run.output;
        EXPECT_FALSE (out.exists());
    }

    // No output file named at all.
    const auto run = runRenderTool ({ "--signal", "noise" });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.output.contains ("--out")) << run.output;
}

TEST_F (RenderTool, HelpPrintsTheUsageAndSucceeds)
{
    for (const char* flag : { "--help", "-h" })
    {
        SCOPED_TRACE (flag);
        const auto run = runRenderTool ({ flag });
        EXPECT_EQ (run.exitCode, 0);
        EXPECT_TRUE (run.output.startsWith ("Usage: kestrimon-render")) << run.output;

        for (const char* option : { "--plugin", "--in", "--signal", "--seconds", "--out", "--rate", "--block",
                                    "--variable-blocks", "--set", "--tail", "--fade-out", "--no-latency-compensation" })
            EXPECT_TRUE (run.output.contains (option)) << option;
    }
}

} // namespace render_tool_test
