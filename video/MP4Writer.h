#pragma once

#include "video/VideoTakeSettings.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace kestrimon
{
namespace media { class SinkWriter; class MediaBuffer; }

/** A failed media step: what the user reads as the take's status is what(), the step's text
    followed by " (0x", the result code in lowercase hexadecimal and ").". */
class MediaStepError : public std::runtime_error
{
public:
    MediaStepError (const char* step, std::int32_t code);
    std::int32_t getCode() const noexcept { return code; }

private:
    std::int32_t code;
};

/** The one error path of every media call: throws a MediaStepError naming the step when the
    result code is negative, else returns. Any thread. */
void checkMediaResult (std::int32_t result, const char* step);

/** One take's MP4 file: an H.264 video stream (High profile, BT.709, limited range, frame size
    from the take's format, the take's frame rate, 32 Mbit/s at 30 fps and 50 Mbit/s at 60)
    fed by RGB32 frames, and an AAC stereo stream at 192 kbit/s fed by 16-bit PCM at the audio
    rate (44,100 or 48,000 Hz).

    Thread: the video encoder thread only, which keeps the writer on its stack for one take.
    Every call allocates and may block on file I/O; failures throw MediaStepError. */
class MP4Writer
{
public:
    /** Opens (creates or truncates) the file and configures both streams. Throws on any failure
        after undoing what it started. */
    MP4Writer (const juce::File& file, const VideoTakeSettings& settings, int audioRate);
    /** Closes the file without finishing it if finish was not called. */
    ~MP4Writer();

    /** Wraps a filled buffer in a sample (byteLength bytes, time and duration in 100-ns units)
        and writes it to the stream. */
    void writeSample (std::uint32_t streamIndex, const std::shared_ptr<media::MediaBuffer>& buffer,
                      std::uint32_t byteLength, std::int64_t time, std::int64_t duration);

    /** Writes count interleaved left/right 16-bit frames as one audio sample at time, lasting
        duration (100-ns units). */
    void writeAudio (const std::int16_t* interleaved, int count, std::int64_t time, std::int64_t duration);

    /** Writes one frame: the image's rows top to bottom as RGB32. An ARGB image of the frame
        size is copied row by row; any other image is converted pixel by pixel (blue, green,
        red, 255), its part outside the frame left out and the frame's rest black. */
    void writeVideo (const juce::Image& frame, std::int64_t time, std::int64_t duration);

    /** Encodes what is still pending, writes the file's index and closes it ("Finish MP4 file");
        the sink writer is released. */
    void finish();

    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }
    int getFps() const noexcept { return fps; }
    int getAudioRate() const noexcept { return audioRate; }
    std::uint32_t getVideoStreamIndex() const noexcept { return videoStreamIndex; }
    std::uint32_t getAudioStreamIndex() const noexcept { return audioStreamIndex; }

private:
    void configure (const juce::File& file, const VideoTakeSettings& settings);
    void release() noexcept;

    std::unique_ptr<media::SinkWriter> sinkWriter;
    std::shared_ptr<media::MediaBuffer> videoBuffer; // reused from frame to frame
    std::uint32_t videoStreamIndex = 0, audioStreamIndex = 0;
    int width = 1080, height = 1920, fps = 30, audioRate = 48000;
    bool mediaThreadStarted = false, mediaStarted = false;

    JUCE_DECLARE_NON_COPYABLE (MP4Writer)
};
} // namespace kestrimon
