/*
 * Builds one take's MP4 over the sink writer: the constructor starts media services, then
 * configures an H.264 and an AAC stream in the order the sink writer needs (output type,
 * addStream, input type, for each stream, then beginWriting). writeAudio and writeVideo fill a
 * memory buffer and pass it to writeSample, which wraps it in a timed sample. Every media call
 * goes through checkMediaResult, so a negative result becomes a MediaStepError with the step's
 * text and code. release undoes start-up in reverse, guided by two flags, so a half-built writer
 * tears down only what it began.
 */
#include "video/MP4Writer.h"

#include "video/FFmpegSinkWriter.h"

#include <cstdio>
#include <cstring>

namespace kestrimon
{
namespace
{
std::string stepMessage (const char* step, std::int32_t code)
{
    char text[256];
    // A negative code prints as its two's-complement bits: step "Create MP4 file" with code −2
    // gives "Create MP4 file (0xfffffffe)."; text past 255 characters is cut off.
    std::snprintf (text, sizeof (text), "%s (0x%08x).", step, (unsigned int) code);
    return text;
}

constexpr std::uint64_t packed (std::uint32_t high, std::uint32_t low) noexcept
{
    // Two 32-bit values in one 64-bit attribute, high first: packed(1920, 1080) = 1920 << 32 |
    // 1080.
    return ((std::uint64_t) high << 32) | low;
}
} // namespace

using namespace media;

MediaStepError::MediaStepError (const char* step, std::int32_t c) : std::runtime_error (stepMessage (step, c)), code (c) {}

void checkMediaResult (std::int32_t result, const char* step)
{
    // Zero and positive results pass; only negative ones throw.
    if (result < 0)
        throw MediaStepError (step, result);
}

MP4Writer::MP4Writer (const juce::File& file, const VideoTakeSettings& settings, int rate)
{
    width = settings.getFrameWidth();
    height = settings.getFrameHeight();
    fps = settings.fps;
    audioRate = rate;

    checkMediaResult (initializeMediaThread(), "Initialize video recording");
    // Set only after success, so release undoes only what started; the destructor does not run for
    // a constructor that throws, hence the explicit release before rethrowing.
    mediaThreadStarted = true;
    try
    {
        configure (file, settings);
    }
    catch (...)
    {
        release();
        throw;
    }
}

void MP4Writer::configure (const juce::File& file, const VideoTakeSettings&)
{
    checkMediaResult (startupMedia(), "Start Windows media services");
    mediaStarted = true;

    std::unique_ptr<MediaAttributes> attributes;
    checkMediaResult (createAttributes (attributes, 3), "Create MP4 settings");
    checkMediaResult (attributes->setUInt32 (MediaKey::enableHardwareTransforms, 1), "Enable video encoders");
    checkMediaResult (attributes->setUInt32 (MediaKey::disableThrottling, 1), "Set encoder pacing");

    checkMediaResult (SinkWriter::createFromUrl (file, attributes.get(), sinkWriter), "Create MP4 file");

    std::unique_ptr<MediaType> videoOut;
    checkMediaResult (createMediaType (videoOut), "Create video type");
    checkMediaResult (videoOut->setGuid (MediaKey::majorType, MediaGuid::video), "Set video type");
    checkMediaResult (videoOut->setGuid (MediaKey::subtype, MediaGuid::h264), "Choose H.264");
    // 50 Mbit/s only for exactly 60 fps; every other rate gets 32 Mbit/s.
    checkMediaResult (videoOut->setUInt32 (MediaKey::avgBitrate, fps == 60 ? 50000000u : 32000000u), "Set video quality");
    checkMediaResult (videoOut->setUInt32 (MediaKey::interlaceMode, 2), "Set progressive video");
    checkMediaResult (videoOut->setUInt32 (MediaKey::mpeg2Profile, 100), "Set H.264 profile");
    checkMediaResult (videoOut->setUInt32 (MediaKey::videoPrimaries, 2), "Set HD video primaries");
    checkMediaResult (videoOut->setUInt32 (MediaKey::transferFunction, 5), "Set HD video transfer");
    checkMediaResult (videoOut->setUInt32 (MediaKey::yuvMatrix, 1), "Set HD video color matrix");
    checkMediaResult (videoOut->setUInt32 (MediaKey::videoNominalRange, 2), "Set video color range");
    checkMediaResult (videoOut->setUInt64 (MediaKey::frameSize, packed ((std::uint32_t) width, (std::uint32_t) height)), "Set video size");
    checkMediaResult (videoOut->setUInt64 (MediaKey::frameRate, packed ((std::uint32_t) fps, 1)), "Set frame rate");
    checkMediaResult (videoOut->setUInt64 (MediaKey::pixelAspectRatio, packed (1, 1)), "Set square pixels");
    checkMediaResult (sinkWriter->addStream (*videoOut, videoStreamIndex), "Add H.264 stream");

    std::unique_ptr<MediaType> videoIn;
    checkMediaResult (createMediaType (videoIn), "Create video input");
    // The input type starts as a copy of the output type (major type, size, rate, colour tags) and
    // then overrides subtype, range and stride; a positive stride of width × 4 means top-down
    // rows, the order writeVideo fills.
    checkMediaResult (videoOut->copyAllItems (*videoIn), "Set video input geometry");
    checkMediaResult (videoIn->setGuid (MediaKey::subtype, MediaGuid::rgb32), "Set video pixels");
    checkMediaResult (videoIn->setUInt32 (MediaKey::videoNominalRange, 1), "Set full-range RGB input");
    checkMediaResult (videoIn->setUInt32 (MediaKey::defaultStride, (std::uint32_t) (width * 4)), "Set video orientation");
    checkMediaResult (sinkWriter->setInputMediaType (videoStreamIndex, *videoIn, nullptr), "Connect video encoder");

    std::unique_ptr<MediaType> audioOut;
    checkMediaResult (createMediaType (audioOut), "Create audio type");
    checkMediaResult (audioOut->setGuid (MediaKey::majorType, MediaGuid::audio), "Set audio type");
    checkMediaResult (audioOut->setGuid (MediaKey::subtype, MediaGuid::aac), "Choose AAC audio");
    checkMediaResult (audioOut->setUInt32 (MediaKey::audioNumChannels, 2), "Set stereo audio");
    checkMediaResult (audioOut->setUInt32 (MediaKey::audioSamplesPerSecond, (std::uint32_t) audioRate), "Set audio rate");
    checkMediaResult (audioOut->setUInt32 (MediaKey::audioBitsPerSample, 16), "Set audio precision");
    // 24,000 bytes per second is 192 kbit/s.
    checkMediaResult (audioOut->setUInt32 (MediaKey::audioAvgBytesPerSecond, 24000), "Set audio quality");
    checkMediaResult (audioOut->setUInt32 (MediaKey::aacPayloadType, 0), "Set AAC payload");
    checkMediaResult (sinkWriter->addStream (*audioOut, audioStreamIndex), "Add AAC stream");

    std::unique_ptr<MediaType> audioIn;
    checkMediaResult (createMediaType (audioIn), "Create audio input");
    checkMediaResult (audioIn->setGuid (MediaKey::majorType, MediaGuid::audio), "Set PCM media type");
    checkMediaResult (audioIn->setGuid (MediaKey::subtype, MediaGuid::pcm), "Set audio input");
    checkMediaResult (audioIn->setUInt32 (MediaKey::audioNumChannels, 2), "Set PCM stereo");
    checkMediaResult (audioIn->setUInt32 (MediaKey::audioSamplesPerSecond, (std::uint32_t) audioRate), "Set PCM sample rate");
    checkMediaResult (audioIn->setUInt32 (MediaKey::audioBitsPerSample, 16), "Set PCM precision");
    // A PCM frame is 2 channels × 2 bytes = 4, so 48,000 Hz gives 192,000 bytes per second.
    checkMediaResult (audioIn->setUInt32 (MediaKey::audioBlockAlignment, 4), "Set audio alignment");
    checkMediaResult (audioIn->setUInt32 (MediaKey::audioAvgBytesPerSecond, (std::uint32_t) audioRate * 4), "Set PCM rate");
    checkMediaResult (sinkWriter->setInputMediaType (audioStreamIndex, *audioIn, nullptr), "Connect audio encoder");

    // Must follow both setInputMediaType calls; beginWriting fails while a stream lacks its input
    // type.
    checkMediaResult (sinkWriter->beginWriting(), "Start MP4 encoding");
}

MP4Writer::~MP4Writer()
{
    release();
}

void MP4Writer::release() noexcept
{
    // The sink writer goes first so its file is closed before media services are shut down, the
    // reverse of start-up.
    sinkWriter.reset();
    if (mediaStarted)
        shutdownMedia();
    if (mediaThreadStarted)
        uninitializeMediaThread();
    mediaStarted = mediaThreadStarted = false;
}

void MP4Writer::writeSample (std::uint32_t streamIndex, const std::shared_ptr<MediaBuffer>& buffer,
                             std::uint32_t byteLength, std::int64_t time, std::int64_t duration)
{
    // Fails when byteLength exceeds the buffer's size.
    checkMediaResult (buffer->setCurrentLength (byteLength), "Set encoder sample length");
    std::unique_ptr<MediaSample> sample;
    checkMediaResult (createSample (sample), "Create encoder sample");
    checkMediaResult (sample->addBuffer (buffer), "Attach encoder sample");
    checkMediaResult (sample->setSampleTime (time), "Set recording timestamp");
    checkMediaResult (sample->setSampleDuration (duration), "Set recording duration");
    // After finish the sink writer is null, so a later write throws "Write MP4 sample" with
    // invalidCall's code.
    checkMediaResult (sinkWriter != nullptr ? sinkWriter->writeSample (streamIndex, *sample) : invalidCall(),
                      "Write MP4 sample");
}

void MP4Writer::writeAudio (const std::int16_t* interleaved, int count, std::int64_t time, std::int64_t duration)
{
    // Four bytes per stereo 16-bit frame: 480 frames make 1,920 bytes, in a fresh buffer for each
    // audio sample.
    const auto bytes = (std::uint32_t) count * 4;
    std::shared_ptr<MediaBuffer> buffer;
    checkMediaResult (createMemoryBuffer (bytes, buffer), "Allocate encoder sample");
    std::uint8_t* data = nullptr;
    checkMediaResult (buffer->lock (data, nullptr, nullptr), "Access encoder sample");
    std::memcpy (data, interleaved, bytes);
    checkMediaResult (buffer->unlock(), "Release encoder sample");
    writeSample (audioStreamIndex, buffer, bytes, time, duration);
}

void MP4Writer::writeVideo (const juce::Image& frame, std::int64_t time, std::int64_t duration)
{
    const auto rowBytes = (size_t) width * 4;
    const auto bytes = (std::uint32_t) (rowBytes * (size_t) height);
    // The sink writer is done with a sample when writeSample returns, so a frame's buffer
    // serves the next frame too: 8 MB fewer to map and clear per frame.
    if (videoBuffer == nullptr || videoBuffer.use_count() != 1)
        checkMediaResult (createMemoryBuffer (bytes, videoBuffer), "Allocate video sample");
    // A new buffer is made only when none exists or another owner still holds the old one; this
    // local copy is a second reference that ends with the call.
    const auto buffer = videoBuffer;
    std::uint8_t* data = nullptr;
    checkMediaResult (buffer->lock (data, nullptr, nullptr), "Access video sample");

    const juce::Image::BitmapData pixels (frame, juce::Image::BitmapData::readOnly);
    // The fast path needs ARGB, 4-byte pixels and the exact frame size; rows go through line
    // pointers because the image's own line stride may differ from rowBytes.
    if (frame.getFormat() == juce::Image::ARGB && pixels.pixelStride == 4 && frame.getWidth() == width && frame.getHeight() == height)
    {
        // In memory an ARGB pixel is blue, green, red, alpha: the byte order RGB32 wants.
        for (int y = 0; y < height; ++y)
            std::memcpy (data + (size_t) y * rowBytes, pixels.getLinePointer (y), rowBytes);
    }
    else
    {
        // Cleared first so any part of the frame the image does not cover stays black; converted
        // pixels get alpha 255.
        std::memset (data, 0, bytes);
        const int w = juce::jmin (width, frame.getWidth()), h = juce::jmin (height, frame.getHeight());
        for (int y = 0; y < h; ++y)
        {
            auto* row = data + (size_t) y * rowBytes;
            for (int x = 0; x < w; ++x)
            {
                const auto c = pixels.getPixelColour (x, y);
                row[4 * x] = c.getBlue();
                row[4 * x + 1] = c.getGreen();
                row[4 * x + 2] = c.getRed();
                row[4 * x + 3] = 255;
            }
        }
    }
    // Unlocked before writing; lock fails on a locked buffer, so a buffer left locked would fail
    // the next frame that reuses it.
    checkMediaResult (buffer->unlock(), "Release video sample");
    writeSample (videoStreamIndex, buffer, bytes, time, duration);
}

void MP4Writer::finish()
{
    // The reset runs only when finalize succeeded; on failure the throw skips it and the
    // destructor closes the file as it stands.
    checkMediaResult (sinkWriter != nullptr ? sinkWriter->finalize() : invalidCall(), "Finish MP4 file");
    sinkWriter.reset();
}
} // namespace kestrimon
