// kestrimon-render: renders an audio file or a generated test signal through a Kestrimon.vst3
// (or any stereo VST3 effect) loaded through JUCE's VST3 hosting, into a 24-bit stereo WAV.
// Runs without a display. Exit codes: 0 done, 1 the render or the output file failed,
// 2 a bad argument, a missing or unloadable plug-in, or an unreadable input.

#include "tools/HostedParameters.h"
#include "tools/OfflineRenderer.h"
#include "tools/PluginLoading.h"
#include "tools/TestSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

#ifndef KESTRIMON_BUILT_BUNDLE
 // With no bundle built in, the default path is empty: parseArguments then insists on --plugin,
 // and the help text shows an empty default.
 #define KESTRIMON_BUILT_BUNDLE ""
#endif

namespace
{
using kestrimon::tools::HostedParameters;
using kestrimon::tools::OfflineRenderer;
using kestrimon::tools::PluginLoader;
using kestrimon::tools::TestSignal;

// Exit codes for failures, matching the help text; success returns 0 directly.
constexpr int exitRenderFailed = 1;
constexpr int exitBadInput = 2;

// Two raw string literals joined around the KESTRIMON_BUILT_BUNDLE macro, so the help prints the
// bundle path this build was given.
const char* const usageText =
R"(Usage: kestrimon-render [--plugin PATH] (--in FILE | --signal clicks|noise|sine|phrase [--seconds N])
                        --out FILE [options]

Renders an audio file or a generated test signal through a VST3 effect into a 24-bit stereo
WAV file. Works without a display.

Input and output:
  --plugin PATH          the VST3 bundle (default: the bundle this tool was built with,
                         )" KESTRIMON_BUILT_BUNDLE R"()
  --in FILE              input audio: WAV, AIFF, FLAC, Ogg Vorbis or MP3; mono is duplicated
                         to both channels; more than two channels is refused
  --signal KIND          a generated input instead of --in:
                           clicks  a single-sample impulse of 0.5 at the start of every second
                           noise   white noise in +-0.25, independent per channel
                           sine    440 Hz at 0.25 amplitude with 5 ms fades at both ends
                           phrase  an 8-second piano-like phrase of chords and a melody in
                                   A minor at 90 BPM, peaking near 0.5, repeated every 8 s
  --seconds N            length of the generated signal in seconds (default 4; 8, one
                         phrase, for --signal phrase)
  --out FILE             the output WAV file (24-bit, stereo); written to a temporary file
                         first and moved over FILE when the render succeeded

Rendering:
  --rate HZ              sample rate (default: the input file's rate, or 48000 for --signal);
                         an input file at another rate is refused, not resampled
  --block N              host block size, 1..65536 (default 512)
  --variable-blocks      vary the block size randomly in 1..N (the plug-in is prepared for N)
  --seed N               seed of the random block sizes and of the noise signal (default 1)
  --tail S               seconds of silence rendered after the input (default 0)
  --fade-out S           fade the last S seconds of the output (at most all of it) to
                         silence (raised cosine; default 0, no fade): for effects that keep
                         sounding after the input, such as Kestrimon with Evolve on
  --no-latency-compensation
                         keep the plug-in's reported latency in the output; by default the
                         first getLatencySamples() output samples are dropped and as many
                         extra samples are rendered at the end, so the output has exactly the
                         length of input + tail and lines up with the input
  --set ID=VALUE         set a parameter to a plain value (in its own units, e.g. --set mix=0.6
                         --set decay=4); repeatable. ID is the parameter's ID as the plug-in
                         declares it ("mix"), its numeric VST3 ID, or else its name ("Bypass").
                         Through VST3 only normalised values are visible, so VALUE goes through
                         the plug-in's own text-to-value conversion and is accepted when the
                         plug-in's text for the result reads back as the same name or as a
                         number; a value the plug-in clamped to its range is accepted with a
                         note. On a parameter shown by names (a choice, on/off), an integer k
                         picks its step k (0-based): a choice takes its name or its index.
                         Parameters are set before the plug-in is prepared.
  -h, --help             this text

Exit codes: 0 done; 1 the render or the output file failed; 2 a bad argument, a missing or
unloadable plug-in, or an unreadable input.
)";

// Thrown by the parsers and caught in main, which prints the message with a pointer to --help and
// exits with exitBadInput.
struct UsageError
{
    juce::String message;
};

struct Arguments
{
    juce::String pluginPath = KESTRIMON_BUILT_BUNDLE;
    juce::String inPath, outPath;
    // Set only by --signal; parseArguments requires exactly one of this and inPath.
    std::optional<TestSignal::Kind> signal;
    // Optional so the default can depend on the signal (8 s for phrase, 4 s otherwise) and so
    // --seconds with --in can be refused.
    std::optional<double> seconds;
    // Absent means the input file's own rate, or 48000 for a generated signal.
    std::optional<double> rate;
    int block = 512;
    bool variableBlocks = false;
    juce::int64 seed = 1;
    double tailSeconds = 0.0;
    double fadeOutSeconds = 0.0;
    bool compensateLatency = true;
    // Holds the last value given for each ID; parameterOrder keeps the order in which IDs first
    // appeared, so settings are applied in that order.
    juce::StringPairArray parameterSettings;
    juce::StringArray parameterOrder;
    bool help = false;
};

// The whole trimmed text must be a finite number in minimum..maximum, both included. "48k" stops
// strtod at 'k' and is refused; "inf" and "nan" fail the finite test. Empty text skips strtod, and
// the s.empty() test comes first, so the null end pointer is never compared.
double parseReal (const juce::String& option, const juce::String& text, double minimum, double maximum)
{
    const auto s = text.trim().toStdString();
    char* end = nullptr;
    const auto value = s.empty() ? 0.0 : std::strtod (s.c_str(), &end);

    if (s.empty() || end != s.c_str() + s.size() || ! std::isfinite (value) || value < minimum || value > maximum)
        throw UsageError { option + " needs a number in " + juce::String (minimum) + ".." + juce::String (maximum)
                           + ", not \"" + text + "\"" };

    return value;
}

// Base-10 only, so "1.5" stops at the dot and is refused. On overflow strtoll saturates to the
// long long limits, which every range used here excludes, so a huge number is refused as well.
juce::int64 parseInteger (const juce::String& option, const juce::String& text, juce::int64 minimum, juce::int64 maximum)
{
    const auto s = text.trim().toStdString();
    char* end = nullptr;
    const auto value = s.empty() ? 0LL : std::strtoll (s.c_str(), &end, 10);

    if (s.empty() || end != s.c_str() + s.size() || value < minimum || value > maximum)
        throw UsageError { option + " needs a whole number in " + juce::String (minimum) + ".." + juce::String (maximum)
                           + ", not \"" + text + "\"" };

    return value;
}

// Reads the options left to right into Arguments, then checks how they combine. A problem is
// thrown as UsageError and never returned.
Arguments parseArguments (const juce::StringArray& args)
{
    Arguments a;

    for (int i = 0; i < args.size(); ++i)
    {
        auto option = args[i];
        juce::String inlineValue;
        bool hasInlineValue = false;

        // Accept "--rate=48000" as well as "--rate 48000".
        if (option.startsWith ("--") && option.containsChar ('='))
        {
            // Splits at the first '=', so "--set=mix=0.6" becomes option "--set" with value
            // "mix=0.6".
            inlineValue = option.fromFirstOccurrenceOf ("=", false, false);
            option = option.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        // Takes the inline value, or consumes the next argument by advancing i. A value that
        // itself starts with "--" can therefore only be given inline.
        auto value = [&]() -> juce::String
        {
            if (hasInlineValue)
                return inlineValue;

            // "--seconds --out x.wav" is a forgotten value, not a length of "--out".
            if (i + 1 >= args.size() || args[i + 1].startsWith ("--"))
                throw UsageError { option + " needs a value" };

            return args[++i];
        };

        // Flags refuse an inline value, e.g. "--variable-blocks=1".
        auto noValue = [&]
        {
            if (hasInlineValue)
                throw UsageError { option + " takes no value" };
        };

        // --help only sets a flag, so arguments after it are still parsed and an unknown one still
        // fails.
        if (option == "-h" || option == "--help")                { noValue(); a.help = true; }
        else if (option == "--plugin")                          a.pluginPath = value();
        else if (option == "--in")                              a.inPath = value();
        else if (option == "--out")                             a.outPath = value();
        else if (option == "--signal")
        {
            const auto name = value();
            a.signal = TestSignal::kindFromName (name);

            if (! a.signal.has_value())
                throw UsageError { "--signal must be clicks, noise, sine or phrase, not \"" + name + "\"" };
        }
        else if (option == "--seconds")                         a.seconds = parseReal (option, value(), 1.0e-3, 24.0 * 3600.0);
        else if (option == "--rate")                            a.rate = parseReal (option, value(), 8000.0, 768000.0);
        else if (option == "--block")                           a.block = (int) parseInteger (option, value(), 1, 65536);
        else if (option == "--variable-blocks")                 { noValue(); a.variableBlocks = true; }
        else if (option == "--seed")                            a.seed = parseInteger (option, value(), 0, std::numeric_limits<juce::int32>::max());
        else if (option == "--tail")                            a.tailSeconds = parseReal (option, value(), 0.0, 24.0 * 3600.0);
        else if (option == "--fade-out")                        a.fadeOutSeconds = parseReal (option, value(), 0.0, 24.0 * 3600.0);
        else if (option == "--no-latency-compensation")         { noValue(); a.compensateLatency = false; }
        else if (option == "--set")
        {
            const auto setting = value();
            // The ID is the text before the first '='. The value keeps any later '=', so "a=b=c"
            // sets "a" to "b=c".
            const auto id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto plain = setting.fromFirstOccurrenceOf ("=", false, false).trim();

            // Refuses "mix", "=0.6" and "mix=": each setting needs both a non-empty ID and a
            // non-empty value.
            if (! setting.containsChar ('=') || id.isEmpty() || plain.isEmpty())
                throw UsageError { "--set needs ID=VALUE, not \"" + setting + "\"" };

            // A repeated ID keeps its first position; only its value is replaced.
            if (! a.parameterOrder.contains (id))
                a.parameterOrder.add (id);

            a.parameterSettings.set (id, plain);   // the last setting of an ID wins
        }
        else
            throw UsageError { "unknown argument \"" + args[i] + "\"" };
    }

    // Help skips the checks below, so "--help" alone needs no --out.
    if (a.help)
        return a;

    // The equality test fails both when neither --in nor --signal is given and when both are.
    if (a.inPath.isNotEmpty() == a.signal.has_value())
        throw UsageError { "give either --in FILE or --signal clicks|noise|sine|phrase" };

    if (a.seconds.has_value() && ! a.signal.has_value())
        throw UsageError { "--seconds goes with --signal; an input file has its own length" };

    if (a.outPath.isEmpty())
        throw UsageError { "--out FILE is required" };

    if (a.pluginPath.isEmpty())
        throw UsageError { "--plugin PATH is required (this build has no default bundle)" };

    return a;
}

// Prints the message with the tool's prefix and returns the code, so callers can write "return
// fail (...)".
int fail (int code, const juce::String& message)
{
    std::cerr << "kestrimon-render: " << message << std::endl;
    return code;
}

// The order is input, plug-in, parameters, output file, prepare, render, then moving the file into
// place. The output writer exists before prepare, so an unwritable target fails before any audio
// is processed.
int render (const Arguments& a)
{
    // ---- input
    juce::AudioFormatManager audioFormats;
    audioFormats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;
    double rate = a.rate.value_or (48000.0);
    juce::int64 inputLength = 0;

    if (a.inPath.isNotEmpty())
    {
        const auto inFile = PluginLoader::resolvePath (a.inPath);

        if (! inFile.existsAsFile())
            return fail (exitBadInput, "input file not found: " + inFile.getFullPathName());

        // The reader is null when no registered format recognises the file.
        reader.reset (audioFormats.createReaderFor (inFile));

        if (reader == nullptr)
            return fail (exitBadInput, "cannot read " + inFile.getFullPathName()
                                         + " as audio (WAV, AIFF, FLAC, Ogg Vorbis or MP3)");

        if (reader->numChannels < 1 || reader->numChannels > 2)
            return fail (exitBadInput, inFile.getFullPathName() + " has " + juce::String (reader->numChannels)
                                         + " channels; only mono and stereo input is supported");

        // Compares the rates with a tiny tolerance: a 44100 Hz file with --rate 44100 passes,
        // while a 48000 Hz file with --rate 44100 is refused.
        if (a.rate.has_value() && std::abs (*a.rate - reader->sampleRate) > 1.0e-6)
            return fail (exitBadInput, inFile.getFullPathName() + " is at " + juce::String (reader->sampleRate)
                                         + " Hz, not the " + juce::String (*a.rate) + " Hz asked for with --rate; "
                                         "resample it first or leave out --rate");

        rate = reader->sampleRate;
        inputLength = reader->lengthInSamples;
    }
    else
    {
        const auto defaultSeconds = a.signal == TestSignal::Kind::phrase ? TestSignal::phraseSeconds : 4.0;
        // Rounds to whole samples: the default 4 s at 48000 Hz gives 192000 samples.
        inputLength = (juce::int64) std::llround (a.seconds.value_or (defaultSeconds) * rate);
    }

    // For example, --tail 2.5 at 44100 Hz gives 110250 samples of silence.
    const auto tailLength = (juce::int64) std::llround (a.tailSeconds * rate);
    // Built in every case, with clicks standing in when no kind was given, but only the source
    // lambda reads it, and only when there is no reader.
    const TestSignal signal (a.signal.value_or (TestSignal::Kind::clicks), rate, inputLength, (juce::uint32) a.seed);

    // ---- plug-in
    PluginLoader loader;
    juce::String error;
    juce::PluginDescription description;
    auto plugin = loader.createInstance (PluginLoader::resolvePath (a.pluginPath), rate, a.block, error, &description);

    if (plugin == nullptr)
        return fail (exitBadInput, error);

    const auto stereo = juce::AudioChannelSet::stereo();

    // If the main bus is not already stereo both ways, asks for stereo on the first input and
    // output buses. A plug-in without an input bus passes as long as its output takes stereo.
    if (plugin->getMainBusNumInputChannels() != 2 || plugin->getMainBusNumOutputChannels() != 2)
    {
        juce::AudioProcessor::BusesLayout layout = plugin->getBusesLayout();

        if (! layout.inputBuses.isEmpty())  layout.inputBuses.getReference (0) = stereo;
        if (! layout.outputBuses.isEmpty()) layout.outputBuses.getReference (0) = stereo;

        if (layout.outputBuses.isEmpty() || ! plugin->setBusesLayout (layout))
            return fail (exitBadInput, description.name + " does not accept a stereo input and output");
    }

    // Tells the plug-in it runs offline.
    plugin->setNonRealtime (true);

    // Before prepare, so the plug-in starts at these values instead of ramping to them.
    for (const auto& id : a.parameterOrder)
    {
        juce::String note;

        // setPlain overwrites error, which still holds the text from plug-in creation, only when
        // it fails.
        if (! HostedParameters::setPlain (*plugin, id, a.parameterSettings[id], error, note))
            return fail (exitBadInput, "--set " + id + "=" + a.parameterSettings[id] + ": " + error);

        if (note.isNotEmpty())
            std::cerr << "kestrimon-render: note: " << note << std::endl;
    }

    // ---- output
    const auto outFile = PluginLoader::resolvePath (a.outPath);

    // Checked before the temporary file is made next to the target.
    if (! outFile.getParentDirectory().isDirectory())
        return fail (exitRenderFailed, "the output folder does not exist: " + outFile.getParentDirectory().getFullPathName());

    // The render goes to a temporary sibling of the output. The target is only replaced by
    // overwriteTargetFileWithTemporary, so any earlier return leaves it untouched.
    juce::TemporaryFile temporary (outFile);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

        if (stream->failedToOpen())
            return fail (exitRenderFailed, "cannot write " + temporary.getFile().getFullPathName());

        // Two channels, 24 bits, no metadata, quality index 0. Until the writer exists, the
        // unique_ptr still owns the stream.
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), rate, 2, 24, {}, 0));

        if (writer == nullptr)
            return fail (exitRenderFailed, "cannot create a 24-bit stereo WAV writer at " + juce::String (rate) + " Hz");

        stream.release();   // the writer owns it now
    }

    // ---- render
    plugin->prepareToPlay (rate, a.block);
    // Must come after prepare and before the render, because OfflineRenderer reads
    // getLatencySamples() once at its start to decide how much to drop.
    PluginLoader::refreshLatency (*plugin);

    juce::AudioBuffer<float> readBuffer (2, a.block);

    // Copies the parsed options. The seed drives the random block sizes here and, through
    // TestSignal, the noise signal.
    OfflineRenderer::Options options;
    options.maximumBlockSize = a.block;
    options.variableBlocks = a.variableBlocks;
    options.seed = a.seed;
    options.compensateLatency = a.compensateLatency;

    // Set by the source instead of stopping the render, and checked once rendering is done.
    bool readFailed = false;

    // OfflineRenderer calls this only inside the input and caps numSamples at what remains, so the
    // reader never reads past the file's length.
    auto source = [&] (juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
    {
        if (reader == nullptr)
        {
            signal.fill (block, numSamples, position);
            return;
        }

        // Through a two-channel view: the reader duplicates a mono file into both channels.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, numSamples);

        if (! reader->read (&view, 0, numSamples, position, true, true))
            readFailed = true;
    };

    // The output is exactly input + tail long, so the fade's first sample is known up front.
    const auto outputLength = inputLength + tailLength;
    // The fade is capped at the whole output: a 2 s fade at 48000 Hz over a 1 s output fades all
    // 48000 samples.
    const auto fadeLength = juce::jmin (outputLength, (juce::int64) std::llround (a.fadeOutSeconds * rate));
    // Large enough for any block, since the renderer never passes more than the block size.
    juce::AudioBuffer<float> faded (2, a.block);
    juce::int64 delivered = 0;

    // delivered counts the output samples written before this block. Blocks that end before the
    // fade starts are written untouched.
    auto sink = [&] (const juce::AudioBuffer<float>& block, int start, int numSamples)
    {
        const auto first = delivered;
        delivered += numSamples;

        if (fadeLength <= 0 || delivered <= outputLength - fadeLength)
            return writer->writeFromAudioSampleBuffer (block, start, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            // Falls from just under 1 at the fade's first sample to exactly 0 at the output's last.
            const auto step = first + i - (outputLength - fadeLength);
            const auto gain = step < 0 ? 1.0
                                       : 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * (double) (step + 1) / (double) fadeLength);

            for (int ch = 0; ch < 2; ++ch)
                faded.setSample (ch, i, (float) gain * block.getSample (ch, start + i));
        }

        return writer->writeFromAudioSampleBuffer (faded, 0, numSamples);
    };

    // The sink returns the writer's result, so a failed write stops the render with completed
    // false.
    auto result = OfflineRenderer::render (*plugin, options, inputLength, tailLength, source, sink);
    // The latency is read again after the last block, so a change made during the render shows in
    // the warning below.
    result.latencySamplesAtEnd = PluginLoader::refreshLatency (*plugin);
    plugin->releaseResources();
    // Flushes, then destroys the writer, which also owns the stream, so the file is complete and
    // closed before it is moved.
    const bool flushed = writer->flush();
    writer.reset();

    if (! result.completed || ! flushed)
        return fail (exitRenderFailed, "writing " + temporary.getFile().getFullPathName() + " failed (disk full?)");

    // A partial read leaves the target file as it was, even though the render itself finished.
    if (readFailed)
        return fail (exitRenderFailed, "reading the input failed part-way");

    if (! temporary.overwriteTargetFileWithTemporary())
        return fail (exitRenderFailed, "cannot move the render to " + outFile.getFullPathName());

    // Warnings come only once the file is in place; they do not change the exit code.
    if (result.nonFiniteSamples > 0)
        std::cerr << "kestrimon-render: warning: the plug-in produced " << result.nonFiniteSamples
                  << " NaN or infinite samples" << std::endl;

    if (result.latencySamplesAtEnd != result.latencySamples)
        std::cerr << "kestrimon-render: warning: the plug-in changed its latency from " << result.latencySamples
                  << " to " << result.latencySamplesAtEnd << " samples during the render" << std::endl;

    // Seconds are delivered samples over the rate, shown with three decimals.
    std::cout << "Rendered " << result.samplesDelivered << " samples ("
              << juce::String ((double) result.samplesDelivered / rate, 3) << " s) at " << rate << " Hz through "
              << description.name << " " << description.version << " into " << outFile.getFullPathName()
              << " (latency " << result.latencySamples << " samples"
              << (a.compensateLatency ? ", compensated)" : ", not compensated)") << std::endl;
    return 0;
}
} // namespace

// Parses before starting JUCE, so usage errors and --help return without creating a message
// manager.
int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Arguments arguments;

    try
    {
        arguments = parseArguments (args);
    }
    catch (const UsageError& e)
    {
        std::cerr << "kestrimon-render: " << e.message << "\nRun kestrimon-render --help for the usage." << std::endl;
        // Any usage error, including an unknown argument, exits with 2.
        return exitBadInput;
    }

    if (arguments.help)
    {
        std::cout << usageText;
        return 0;
    }

    // The message manager that VST3 hosting needs; no window is ever opened.
    juce::ScopedJuceInitialiser_GUI juce;
    // The initialiser lives for the whole render: plug-in loading, parameter setting and
    // processing all run on this thread as the message thread.
    return render (arguments);
}
