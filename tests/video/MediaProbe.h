#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace kestrimon::test
{
/** FFmpeg's own command-line tools, found when the build was configured (the ffmpeg package;
    scripts/install-deps.sh installs it). Empty when they were not found. */
inline juce::String ffprobeTool() { return KESTRIMON_FFPROBE; }
inline juce::String ffmpegTool() { return KESTRIMON_FFMPEG; }

/** Runs a command and returns its exit code (-1 when it could not start or hung for ten
    minutes, a hang guard only), with its output in `output`. */
inline int runCommand (const juce::StringArray& command, juce::String& output)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return -1;
    output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (600000))
    {
        process.kill();
        return -1;
    }
    return (int) process.getExitCode();
}

using StreamFields = std::map<juce::String, juce::String>;

/** The streams of a media file as ffprobe lists them, with these entries:
    codec_name, profile, width, height, r_frame_rate, pix_fmt, color_range, color_primaries,
    sample_rate, channels, nb_frames. Empty when ffprobe failed (its words in `error`). */
inline std::vector<StreamFields> probeStreams (const juce::File& file, juce::String& error)
{
    juce::String output;
    const int code = runCommand ({ ffprobeTool(), "-v", "error", "-show_entries",
                                   "stream=codec_name,profile,width,height,r_frame_rate,pix_fmt,color_range,"
                                   "color_primaries,sample_rate,channels,nb_frames",
                                   "-of", "compact", file.getFullPathName() }, output);
    std::vector<StreamFields> streams;
    if (code != 0)
    {
        error = output;
        return streams;
    }
    for (const auto& line : juce::StringArray::fromLines (output))
    {
        if (! line.startsWith ("stream|"))
            continue;
        StreamFields fields;
        for (const auto& item : juce::StringArray::fromTokens (line.fromFirstOccurrenceOf ("|", false, false), "|", ""))
            fields[item.upToFirstOccurrenceOf ("=", false, false)] = item.fromFirstOccurrenceOf ("=", false, false);
        streams.push_back (fields);
    }
    return streams;
}

/** The first stream whose codec_name is `codec`, or an empty set. */
inline StreamFields findStream (const std::vector<StreamFields>& streams, const juce::String& codec)
{
    for (const auto& s : streams)
        if (s.count ("codec_name") != 0 && s.at ("codec_name") == codec)
            return s;
    return {};
}

/** Decodes video frame `index` (0-based, in presentation order) to 8-bit RGB rows, converting
    with the BT.709 limited-range matrix the files are tagged with. Empty on failure. */
inline std::vector<juce::uint8> decodeFrameRgb (const juce::File& file, int index, int width, int height, juce::String& error)
{
    const auto raw = file.getSiblingFile (file.getFileNameWithoutExtension() + "-frame" + juce::String (index) + ".rgb");
    juce::String output;
    const int code = runCommand ({ ffmpegTool(), "-v", "error", "-y", "-i", file.getFullPathName(),
                                   "-vf", "select=eq(n\\," + juce::String (index) + "),scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24",
                                   "-frames:v", "1", "-f", "rawvideo", raw.getFullPathName() }, output);
    std::vector<juce::uint8> pixels;
    juce::MemoryBlock bytes;
    if (code != 0 || ! raw.loadFileAsData (bytes) || bytes.getSize() != (size_t) width * (size_t) height * 3)
    {
        error = output + " (" + juce::String ((juce::int64) bytes.getSize()) + " bytes)";
        return pixels;
    }
    raw.deleteFile();
    pixels.assign ((const juce::uint8*) bytes.getData(), (const juce::uint8*) bytes.getData() + bytes.getSize());
    return pixels;
}
} // namespace kestrimon::test
