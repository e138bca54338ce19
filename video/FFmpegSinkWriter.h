#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

/*  A small media sink writer with the shape of the operating-system media framework's one
    (attribute stores, media types, memory buffers, samples, a sink writer with add-stream,
    set-input-type, begin, write-sample and finalize) over FFmpeg's libraries: libavformat's
    mp4 muxer, H.264 through libx264 and FFmpeg's native AAC encoder, RGB to YUV 4:2:0 through
    libswscale.

    What it accepts: an output video type H.264 with frame size and rate (bitrate, profile,
    BT.709 colour tags, nominal range, interlace mode and pixel aspect optional) fed by RGB32
    frames (bytes blue, green, red, unused; rows top-down for a positive stride); an output
    audio type AAC of 1 or 2 channels fed by interleaved 16-bit PCM at the same rate. Attributes
    about hardware encoders and writer pacing are accepted and ignored: the writer encodes each
    sample before writeSample returns, so it never needs pacing.

    Every call returns a MediaResult: zero on success, FFmpeg's negative error code (AVERROR)
    on failure, so a failing result reads the same way as the framework's failure codes.

    Threads: every object belongs to the thread that made it (the video encoder thread); none
    is safe for concurrent use. All calls allocate and may block on file I/O; never call them
    from the audio thread. No FFmpeg header reaches the includers of this one. */
namespace kestrimon::media
{
using MediaResult = std::int32_t;
inline bool failed (MediaResult r) noexcept { return r < 0; }
/** The failure of a call made in the wrong order or with an argument the writer refuses. */
MediaResult invalidCall() noexcept;

/** The attribute keys the writer understands. */
enum class MediaKey
{
    majorType,                  // guid: video or audio
    subtype,                    // guid: h264, rgb32, aac or pcm
    avgBitrate,                 // uint32, bits per second (video)
    interlaceMode,              // uint32, 2 = progressive (the only mode accepted)
    mpeg2Profile,               // uint32, H.264 profile_idc: 66 baseline, 77 main, 100 high
    videoPrimaries,             // uint32, 2 = BT.709
    transferFunction,           // uint32, 5 = BT.709
    yuvMatrix,                  // uint32, 1 = BT.709, 2 = BT.601
    videoNominalRange,          // uint32, 1 = 0-255, 2 = 16-235
    frameSize,                  // uint64, width << 32 | height
    frameRate,                  // uint64, numerator << 32 | denominator
    pixelAspectRatio,           // uint64, numerator << 32 | denominator
    defaultStride,              // uint32 holding a signed int32: bytes per row, negative = bottom-up
    audioNumChannels,           // uint32
    audioSamplesPerSecond,      // uint32
    audioBitsPerSample,         // uint32, 16
    audioAvgBytesPerSecond,     // uint32, bytes per second (AAC: bitrate ÷ 8)
    aacPayloadType,             // uint32, 0 = raw AAC (the only payload accepted)
    audioBlockAlignment,        // uint32, bytes per PCM frame
    enableHardwareTransforms,   // uint32, accepted and ignored
    disableThrottling           // uint32, accepted and ignored
};

enum class MediaGuid : std::uint32_t { video = 1, audio, h264, rgb32, aac, pcm };

/** A store of typed values by key. Reading a missing key, or one of another type, fails. */
class MediaAttributes
{
public:
    virtual ~MediaAttributes() = default;

    MediaResult setUInt32 (MediaKey key, std::uint32_t value);
    MediaResult setUInt64 (MediaKey key, std::uint64_t value);
    MediaResult setGuid (MediaKey key, MediaGuid value);
    MediaResult getUInt32 (MediaKey key, std::uint32_t& value) const;
    MediaResult getUInt64 (MediaKey key, std::uint64_t& value) const;
    MediaResult getGuid (MediaKey key, MediaGuid& value) const;
    bool has (MediaKey key) const { return items.count (key) != 0; }

    /** Copies every item into destination, replacing its items of the same keys. */
    MediaResult copyAllItems (MediaAttributes& destination) const;

private:
    enum class Kind { uint32, uint64, guid };
    struct Item { Kind kind; std::uint64_t value; };
    MediaResult get (MediaKey key, Kind kind, std::uint64_t& value) const;
    std::map<MediaKey, Item> items;
};

/** The description of one stream's data: an attribute store by another name. */
class MediaType : public MediaAttributes {};

/** A block of memory with a current length, locked while the caller writes into it. */
class MediaBuffer
{
public:
    explicit MediaBuffer (std::uint32_t maxLength);

    /** data points at the bytes until unlock; maxLength and currentLength may be null. Fails
        when the buffer is already locked. */
    MediaResult lock (std::uint8_t*& data, std::uint32_t* maxLength, std::uint32_t* currentLength);
    MediaResult unlock();
    /** Fails when length exceeds the buffer's size. */
    MediaResult setCurrentLength (std::uint32_t length);

    std::uint32_t getMaxLength() const noexcept { return maxLength; }
    std::uint32_t getCurrentLength() const noexcept { return currentLength; }
    const std::uint8_t* getData() const noexcept { return bytes.get(); }

private:
    std::unique_ptr<std::uint8_t[]> bytes; // not cleared: the caller fills it
    std::uint32_t maxLength, currentLength = 0;
    bool locked = false;
};

/** One buffer of one stream with its time and duration in 100-ns units. */
class MediaSample
{
public:
    /** A sample carries exactly one buffer; adding a second fails. The sample keeps a
        reference until it is destroyed. */
    MediaResult addBuffer (std::shared_ptr<MediaBuffer> buffer);
    MediaResult setSampleTime (std::int64_t hundredNanoseconds);
    MediaResult setSampleDuration (std::int64_t hundredNanoseconds);

    const MediaBuffer* getBuffer() const noexcept { return buffer.get(); }
    std::int64_t getSampleTime() const noexcept { return time; }
    std::int64_t getSampleDuration() const noexcept { return duration; }

private:
    std::shared_ptr<MediaBuffer> buffer;
    std::int64_t time = 0, duration = 0;
};

MediaResult createAttributes (std::unique_ptr<MediaAttributes>& attributes, std::uint32_t initialSize);
MediaResult createMediaType (std::unique_ptr<MediaType>& type);
MediaResult createMemoryBuffer (std::uint32_t maxLength, std::shared_ptr<MediaBuffer>& buffer);
MediaResult createSample (std::unique_ptr<MediaSample>& sample);

/** Per-thread and per-process start-up and shut-down of the media framework. FFmpeg needs
    neither: they succeed and do nothing, kept so that the writer's set-up and tear-down read
    the same on every system. */
MediaResult initializeMediaThread();
void uninitializeMediaThread();
MediaResult startupMedia();
MediaResult shutdownMedia();

/** Writes one MP4 file. Call order: createFromUrl, addStream per stream, setInputMediaType
    per stream, beginWriting, writeSample any number of times, finalize. Destroying the writer
    without finalize closes the file as it stands (not a playable MP4; the caller deletes it). */
class SinkWriter
{
public:
    /** Creates (or truncates) the file. attributes may be null. */
    static MediaResult createFromUrl (const juce::File& file, const MediaAttributes* attributes, std::unique_ptr<SinkWriter>& writer);
    ~SinkWriter();

    /** Adds an output stream and configures its encoder from outputType; the index of the new
        stream goes to streamIndex. Fails for a type the writer does not handle. */
    MediaResult addStream (const MediaType& outputType, std::uint32_t& streamIndex);
    /** Connects the stream's input format and opens its encoder. */
    MediaResult setInputMediaType (std::uint32_t streamIndex, const MediaType& inputType, const MediaAttributes* encodingParameters);
    /** Writes the file header; every stream needs its input type first. */
    MediaResult beginWriting();
    /** Encodes the sample (one RGB32 frame, or any number of whole PCM frames) and writes the
        packets the encoder gives. Video times must grow; a time that does not is moved one
        frame past the previous one. */
    MediaResult writeSample (std::uint32_t streamIndex, const MediaSample& sample);
    /** Encodes what the encoders still hold, writes the index and closes the file. */
    MediaResult finalize();

    /** The x264 speed preset every H.264 stream uses. */
    static const char* videoPreset() noexcept;

private:
    SinkWriter();
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (SinkWriter)
};
} // namespace kestrimon::media
