/*
 * Writes an MP4 file through FFmpeg behind a small attribute, buffer and sample interface: callers
 * describe each stream with MediaType keys, push MediaSample buffers, then finalize. SinkWriter's
 * flags enforce the order createFromUrl, addStream for each stream, setInputMediaType for each
 * stream, beginWriting, writeSample any number of times, then finalize. Video arrives as RGB32
 * rows, is converted by swscale to YUV420P and encoded with libx264. Audio arrives as interleaved
 * 16-bit PCM, is turned into planar float, queued in a FIFO and encoded by the aac encoder in
 * frames of its fixed size. Sample times are in 100-nanosecond units and are rescaled to each
 * encoder's time base, and packets go to the muxer as soon as an encoder yields them.
 */
#include "video/FFmpegSinkWriter.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace kestrimon::media
{
namespace
{
// The unit of every time passed to writeSample; writeVideo and writeAudio rescale from it.
constexpr AVRational hundredNanoseconds { 1, 10000000 };

// superfast is the fastest preset that keeps CABAC and the 8 × 8 transform, so the stream
// stays High profile (ultrafast drops both: Constrained Baseline). It needs about a quarter
// less CPU per frame than veryfast at the take's bitrates (the encoder benchmark); a 1080 ×
// 1920 frame still takes about 45 ms of CPU over all threads on a busy machine here.
constexpr const char* x264Preset = "superfast";

// Results follow FFmpeg's convention: 0 for success, a negative error code otherwise.
MediaResult invalid() noexcept { return AVERROR (EINVAL); }

// FFmpeg logs to stderr at its default level; the plug-in reports through its status text
// instead. A host that chose a level of its own keeps it.
void quietFFmpegLogs()
{
    // A function-local static, so the level check runs once per process, on the first writer
    // created.
    static const bool quietened = []
    {
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level (AV_LOG_QUIET);
        return true;
    }();
    juce::ignoreUnused (quietened);
}
} // namespace

// Gives code outside this file the same EINVAL result, since invalid lives in an anonymous
// namespace.
MediaResult invalidCall() noexcept { return invalid(); }

//==============================================================================
MediaResult MediaAttributes::setUInt32 (MediaKey key, std::uint32_t value)
{
    // Setting a key again replaces both its value and its kind.
    items[key] = { Kind::uint32, value };
    return 0;
}

MediaResult MediaAttributes::setUInt64 (MediaKey key, std::uint64_t value)
{
    items[key] = { Kind::uint64, value };
    return 0;
}

MediaResult MediaAttributes::setGuid (MediaKey key, MediaGuid value)
{
    // A GUID is stored as its underlying integer and cast back in getGuid.
    items[key] = { Kind::guid, (std::uint64_t) value };
    return 0;
}

// Returns ENOENT for an absent key and EINVAL for a key stored under another kind, so reading a
// uint64 key as uint32 fails instead of truncating; value is left untouched on either failure.
MediaResult MediaAttributes::get (MediaKey key, Kind kind, std::uint64_t& value) const
{
    const auto found = items.find (key);
    if (found == items.end())
        return AVERROR (ENOENT);
    if (found->second.kind != kind)
        return invalid();
    value = found->second.value;
    return 0;
}

MediaResult MediaAttributes::getUInt32 (MediaKey key, std::uint32_t& value) const
{
    std::uint64_t v = 0;
    const auto r = get (key, Kind::uint32, v);
    // Only a success writes value, which lets callers such as connectVideo preset a default and
    // ignore the result.
    if (! failed (r))
        value = (std::uint32_t) v;
    return r;
}

MediaResult MediaAttributes::getUInt64 (MediaKey key, std::uint64_t& value) const
{
    return get (key, Kind::uint64, value);
}

MediaResult MediaAttributes::getGuid (MediaKey key, MediaGuid& value) const
{
    std::uint64_t v = 0;
    const auto r = get (key, Kind::guid, v);
    if (! failed (r))
        value = (MediaGuid) v;
    return r;
}

// Merges into destination: keys present in both take this object's item, and destination's other
// keys stay.
MediaResult MediaAttributes::copyAllItems (MediaAttributes& destination) const
{
    for (const auto& [key, item] : items)
        destination.items[key] = item;
    return 0;
}

//==============================================================================
MediaBuffer::MediaBuffer (std::uint32_t size) : bytes (new std::uint8_t[size == 0 ? 1 : size]), maxLength (size) {}

// A second lock before unlock fails; the pointer handed out is the buffer's own storage, with
// capacity and current length reported when asked for.
MediaResult MediaBuffer::lock (std::uint8_t*& data, std::uint32_t* maxLengthOut, std::uint32_t* currentLengthOut)
{
    if (locked)
        return invalid();
    locked = true;
    data = bytes.get();
    if (maxLengthOut != nullptr)
        *maxLengthOut = maxLength;
    if (currentLengthOut != nullptr)
        *currentLengthOut = currentLength;
    return 0;
}

// Unlocking a buffer that is not locked fails.
MediaResult MediaBuffer::unlock()
{
    if (! locked)
        return invalid();
    locked = false;
    return 0;
}

// Any length up to the capacity is accepted, including 0; writeVideo and writeAudio read only this
// many bytes.
MediaResult MediaBuffer::setCurrentLength (std::uint32_t length)
{
    if (length > maxLength)
        return invalid();
    currentLength = length;
    return 0;
}

// A sample takes exactly one buffer: a null buffer or a second one is rejected.
MediaResult MediaSample::addBuffer (std::shared_ptr<MediaBuffer> b)
{
    if (b == nullptr || buffer != nullptr)
        return invalid();
    buffer = std::move (b);
    return 0;
}

MediaResult MediaSample::setSampleTime (std::int64_t t)
{
    time = t;
    return 0;
}

// Negative durations are rejected; any time, negative included, is accepted by setSampleTime.
MediaResult MediaSample::setSampleDuration (std::int64_t d)
{
    if (d < 0)
        return invalid();
    duration = d;
    return 0;
}

// Always succeeds with an empty set; the size hint is not used.
MediaResult createAttributes (std::unique_ptr<MediaAttributes>& attributes, std::uint32_t)
{
    attributes = std::make_unique<MediaAttributes>();
    return 0;
}

MediaResult createMediaType (std::unique_ptr<MediaType>& type)
{
    type = std::make_unique<MediaType>();
    return 0;
}

MediaResult createMemoryBuffer (std::uint32_t maxLength, std::shared_ptr<MediaBuffer>& buffer)
{
    buffer = std::make_shared<MediaBuffer> (maxLength);
    return 0;
}

MediaResult createSample (std::unique_ptr<MediaSample>& sample)
{
    sample = std::make_unique<MediaSample>();
    return 0;
}

// This back end needs no per-thread or global set-up, so these succeed without doing anything.
MediaResult initializeMediaThread() { return 0; }
void uninitializeMediaThread() {}
MediaResult startupMedia() { return 0; }
MediaResult shutdownMedia() { return 0; }

//==============================================================================
namespace
{
// One output stream's encoder state; it owns the codec context, frame, scaler and FIFO and frees
// them on destruction.
struct Stream
{
    // Chooses between the video and audio paths in setInputMediaType and writeSample.
    MediaGuid major = MediaGuid::video;
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    // Set once setInputMediaType has opened the encoder; beginWriting refuses until every stream
    // has it.
    bool connected = false;

    // Video: the RGB32 rows' conversion.
    SwsContext* scaler = nullptr;
    // Bytes from one source row to the next; a negative value means rows are stored bottom-up.
    int sourceStride = 0;
    // The last video pts handed to the encoder, used to keep pts strictly increasing.
    std::int64_t lastPts = AV_NOPTS_VALUE;

    // Audio: the encoder takes frames of exactly frame_size samples.
    AVAudioFifo* fifo = nullptr;
    // The pts, in samples, of the next audio frame; seeded from the first audio sample's time.
    std::int64_t nextPts = AV_NOPTS_VALUE;
    // Scratch space for deinterleaved float samples, kept between calls so it is not reallocated
    // each time.
    std::vector<float> planar;

    // The FIFO is checked before freeing; the other free calls accept null members, so a stream
    // can be destroyed at any stage of its set-up.
    ~Stream()
    {
        sws_freeContext (scaler);
        if (fifo != nullptr)
            av_audio_fifo_free (fifo);
        av_frame_free (&frame);
        avcodec_free_context (&context);
    }
};

// Each colour key is optional, but a present key must hold an accepted value or the whole type is
// rejected; range defaults to limited (MPEG) when its key is absent, 1 selects full range and 2
// limited.
MediaResult readVideoColour (const MediaType& type, AVCodecContext& c)
{
    std::uint32_t v = 0;
    if (! failed (type.getUInt32 (MediaKey::videoPrimaries, v)))
    {
        if (v != 2)
            return invalid();
        c.color_primaries = AVCOL_PRI_BT709;
    }
    if (! failed (type.getUInt32 (MediaKey::transferFunction, v)))
    {
        if (v != 5)
            return invalid();
        c.color_trc = AVCOL_TRC_BT709;
    }
    if (! failed (type.getUInt32 (MediaKey::yuvMatrix, v)))
    {
        if (v != 1 && v != 2)
            return invalid();
        c.colorspace = v == 1 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
    c.color_range = AVCOL_RANGE_MPEG;
    if (! failed (type.getUInt32 (MediaKey::videoNominalRange, v)))
    {
        if (v != 1 && v != 2)
            return invalid();
        c.color_range = v == 1 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    }
    return 0;
}

// Turns a profile number into the name libx264's profile option takes; any other number gives
// null, which addVideo rejects.
const char* profileName (std::uint32_t profileIdc) noexcept
{
    switch (profileIdc)
    {
        case 66: return "baseline";
        case 77: return "main";
        case 100: return "high";
        default: return nullptr;
    }
}
} // namespace

struct SinkWriter::Impl
{
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    std::vector<std::unique_ptr<Stream>> streams;
    // writing is set by beginWriting and finished by finalize; together they refuse calls made out
    // of order.
    bool writing = false, finished = false;

    ~Impl()
    {
        // Streams go first so their codec contexts are freed before the format context; pb is
        // still open here only when finalize did not reach its close.
        streams.clear();
        av_packet_free (&packet);
        if (format != nullptr)
        {
            if (format->pb != nullptr)
                avio_closep (&format->pb);
            avformat_free_context (format);
        }
    }

    Stream* find (std::uint32_t index) const noexcept
    {
        // The index is a stream's position in streams, as returned by addStream; anything past the
        // end gives null.
        return index < streams.size() ? streams[index].get() : nullptr;
    }

    // Writes every packet the encoder has ready.
    MediaResult drain (Stream& s)
    {
        for (;;)
        {
            auto r = avcodec_receive_packet (s.context, packet);
            // EAGAIN means the encoder wants more input and EOF means a flush has finished; both
            // end the loop successfully.
            if (r == AVERROR (EAGAIN) || r == AVERROR_EOF)
                return 0;
            if (failed (r))
                return r;
            packet->stream_index = s.stream->index;
            // Packets come out in the encoder's time base and the muxer expects the stream's,
            // which avformat_write_header may have changed.
            av_packet_rescale_ts (packet, s.context->time_base, s.stream->time_base);
            r = av_interleaved_write_frame (format, packet); // takes the packet's reference
            if (failed (r))
                return r;
        }
    }

    MediaResult encode (Stream& s, const AVFrame* frame)
    {
        // A null frame puts the encoder into draining mode, which finalize relies on to get the
        // last packets out.
        const auto r = avcodec_send_frame (s.context, frame);
        return failed (r) ? r : drain (s);
    }

    static MediaResult makeEncoder (Stream& s, const char* name)
    {
        s.codec = avcodec_find_encoder_by_name (name);
        // Fails with ENCODER_NOT_FOUND when the linked FFmpeg has no encoder of that name.
        if (s.codec == nullptr)
            return AVERROR_ENCODER_NOT_FOUND;
        s.context = avcodec_alloc_context3 (s.codec);
        return s.context != nullptr ? 0 : AVERROR (ENOMEM);
    }

    MediaResult addVideo (Stream& s, const MediaType& type)
    {
        MediaGuid subtype {};
        if (failed (type.getGuid (MediaKey::subtype, subtype)) || subtype != MediaGuid::h264)
            return invalid();
        if (const auto r = makeEncoder (s, "libx264"); failed (r))
            return r;
        auto& c = *s.context;

        std::uint64_t size = 0, rate = 0, aspect = 0;
        if (failed (type.getUInt64 (MediaKey::frameSize, size)) || failed (type.getUInt64 (MediaKey::frameRate, rate)))
            return invalid();
        // The frame size is packed with width in the high 32 bits and height in the low ones, so
        // 1080 × 1920 arrives as (1080 << 32) | 1920.
        c.width = (int) (size >> 32);
        c.height = (int) (size & 0xffffffffu);
        // The frame rate is packed the same way, numerator high and denominator low: 30 fps is (30
        // << 32) | 1.
        const AVRational frameRate { (int) (rate >> 32), (int) (rate & 0xffffffffu) };
        // Odd dimensions are refused because YUV420P halves the chroma planes in both directions.
        if (c.width <= 0 || c.height <= 0 || (c.width & 1) != 0 || (c.height & 1) != 0 || frameRate.num <= 0 || frameRate.den <= 0)
            return invalid();
        c.framerate = frameRate;
        // The time base is one frame period, so pts counts frames: 30/1 fps gives 1/30.
        c.time_base = av_inv_q (frameRate);
        c.pix_fmt = AV_PIX_FMT_YUV420P;
        c.sample_aspect_ratio = { 1, 1 };
        if (! failed (type.getUInt64 (MediaKey::pixelAspectRatio, aspect)))
            c.sample_aspect_ratio = { (int) (aspect >> 32), (int) (aspect & 0xffffffffu) };
        // A keyframe every two seconds: players and editors seek within a take quickly.
        c.gop_size = juce::jmax (1, 2 * frameRate.num / frameRate.den);

        std::uint32_t v = 0;
        // Only interlace mode 2 is accepted when the key is present; output is always progressive.
        if (! failed (type.getUInt32 (MediaKey::interlaceMode, v)) && v != 2)
            return invalid();
        c.field_order = AV_FIELD_PROGRESSIVE;
        // The average bitrate, in bits per second, is used only when given; otherwise the
        // encoder's default applies.
        if (! failed (type.getUInt32 (MediaKey::avgBitrate, v)))
            c.bit_rate = v;
        if (const auto r = readVideoColour (type, c); failed (r))
            return r;

        av_opt_set (c.priv_data, "preset", x264Preset, 0);
        // The profile is optional, but an unknown profile number rejects the type.
        if (! failed (type.getUInt32 (MediaKey::mpeg2Profile, v)))
        {
            const auto* name = profileName (v);
            if (name == nullptr)
                return invalid();
            av_opt_set (c.priv_data, "profile", name, 0);
        }
        return 0;
    }

    // Needs subtype aac, one or two channels and a non-zero rate; payload type 0 and 16 bits per
    // sample are required only when those keys are present.
    MediaResult addAudio (Stream& s, const MediaType& type)
    {
        MediaGuid subtype {};
        if (failed (type.getGuid (MediaKey::subtype, subtype)) || subtype != MediaGuid::aac)
            return invalid();
        std::uint32_t channels = 0, rate = 0, v = 0;
        if (failed (type.getUInt32 (MediaKey::audioNumChannels, channels)) || channels < 1 || channels > 2
            || failed (type.getUInt32 (MediaKey::audioSamplesPerSecond, rate)) || rate == 0)
            return invalid();
        if (! failed (type.getUInt32 (MediaKey::aacPayloadType, v)) && v != 0)
            return invalid();
        if (! failed (type.getUInt32 (MediaKey::audioBitsPerSample, v)) && v != 16)
            return invalid();

        if (const auto r = makeEncoder (s, "aac"); failed (r))
            return r;
        auto& c = *s.context;
        // Planar float is the format the aac encoder takes, which is why writeAudio converts to
        // it.
        c.sample_fmt = AV_SAMPLE_FMT_FLTP;
        c.sample_rate = (int) rate;
        // A time base of one sample makes audio pts a running sample count.
        c.time_base = { 1, (int) rate };
        av_channel_layout_default (&c.ch_layout, (int) channels);
        c.bit_rate = 192000;
        // Bytes per second override the 192000 default: 24000 bytes per second gives 192000 bits
        // per second.
        if (! failed (type.getUInt32 (MediaKey::audioAvgBytesPerSecond, v)))
            c.bit_rate = (std::int64_t) v * 8;
        return 0;
    }

    MediaResult connectVideo (Stream& s, const MediaType& type)
    {
        auto& c = *s.context;
        MediaGuid subtype {};
        std::uint64_t size = 0;
        // The input must be RGB32 at exactly the output size set by addVideo, since the scaler
        // does not resize.
        if (failed (type.getGuid (MediaKey::subtype, subtype)) || subtype != MediaGuid::rgb32
            || failed (type.getUInt64 (MediaKey::frameSize, size))
            || (int) (size >> 32) != c.width || (int) (size & 0xffffffffu) != c.height)
            return invalid();

        // The default stride is four packed bytes per pixel; the key is read as uint32 and
        // reinterpreted as signed, so a negative stride arrives as its two's-complement value.
        std::uint32_t v = (std::uint32_t) (c.width * 4);
        type.getUInt32 (MediaKey::defaultStride, v);
        s.sourceStride = (std::int32_t) v;
        // In either direction a row step must cover a full row of four-byte pixels.
        if (std::abs (s.sourceStride) < c.width * 4)
            return invalid();
        std::uint32_t range = 1;
        // The source range defaults to 1, which the scaler below treats as full-range input.
        type.getUInt32 (MediaKey::videoNominalRange, range);

        // The encoder is opened only here, so all its output settings come from addStream;
        // frame_size and extradata exist only after this call.
        if (const auto r = avcodec_open2 (s.context, s.codec, nullptr); failed (r))
            return r;
        // The input is read as BGR0: blue, green and red bytes, then one byte that is ignored.
        s.scaler = sws_getContext (c.width, c.height, AV_PIX_FMT_BGR0, c.width, c.height, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (s.scaler == nullptr)
            return AVERROR (ENOMEM);
        // The same matrix serves source and destination, BT.601 for SMPTE 170M and BT.709
        // otherwise; 1 << 16 stands for contrast and saturation of 1.0 in 16.16 fixed point, with
        // brightness 0.
        const int* matrix = sws_getCoefficients (c.colorspace == AVCOL_SPC_SMPTE170M ? SWS_CS_ITU601 : SWS_CS_ITU709);
        sws_setColorspaceDetails (s.scaler, matrix, range == 1 ? 1 : 0, matrix,
                                  c.color_range == AVCOL_RANGE_JPEG ? 1 : 0, 0, 1 << 16, 1 << 16);

        // One frame is allocated here and reused for every sample; writeVideo makes it writable
        // again each time in case the encoder still holds it.
        s.frame = av_frame_alloc();
        if (s.frame == nullptr)
            return AVERROR (ENOMEM);
        s.frame->format = c.pix_fmt;
        s.frame->width = c.width;
        s.frame->height = c.height;
        return av_frame_get_buffer (s.frame, 0);
    }

    MediaResult connectAudio (Stream& s, const MediaType& type)
    {
        auto& c = *s.context;
        MediaGuid subtype {};
        std::uint32_t channels = 0, rate = 0, bits = 16, align = 0;
        // The input must be PCM with the same channel count and rate as the output, since no
        // resampling is done here.
        if (failed (type.getGuid (MediaKey::subtype, subtype)) || subtype != MediaGuid::pcm
            || failed (type.getUInt32 (MediaKey::audioNumChannels, channels)) || (int) channels != c.ch_layout.nb_channels
            || failed (type.getUInt32 (MediaKey::audioSamplesPerSecond, rate)) || (int) rate != c.sample_rate)
            return invalid();
        type.getUInt32 (MediaKey::audioBitsPerSample, bits);
        align = channels * 2;
        type.getUInt32 (MediaKey::audioBlockAlignment, align);
        // Only interleaved 16-bit samples are accepted, so a block is two bytes per channel: 4 for
        // stereo.
        if (bits != 16 || align != channels * 2)
            return invalid();

        if (const auto r = avcodec_open2 (s.context, s.codec, nullptr); failed (r))
            return r;
        // Sized for one frame at first; av_audio_fifo_write grows it as more samples queue up.
        s.fifo = av_audio_fifo_alloc (c.sample_fmt, c.ch_layout.nb_channels, c.frame_size);
        s.frame = av_frame_alloc();
        if (s.fifo == nullptr || s.frame == nullptr)
            return AVERROR (ENOMEM);
        s.frame->format = c.sample_fmt;
        s.frame->sample_rate = c.sample_rate;
        s.frame->nb_samples = c.frame_size;
        if (const auto r = av_channel_layout_copy (&s.frame->ch_layout, &c.ch_layout); failed (r))
            return r;
        return av_frame_get_buffer (s.frame, 0);
    }

    MediaResult writeVideo (Stream& s, const MediaSample& sample)
    {
        const auto& c = *s.context;
        const auto* buffer = sample.getBuffer();
        const auto rowBytes = std::abs (s.sourceStride);
        // Every row but the last needs a full stride and the last only its pixels: 1080 × 1920
        // with stride 4320 needs 4320 × 1919 + 4320 = 8,294,400 bytes.
        if ((std::int64_t) buffer->getCurrentLength() < (std::int64_t) rowBytes * (c.height - 1) + c.width * 4)
            return invalid();

        if (const auto r = av_frame_make_writable (s.frame); failed (r))
            return r;
        const std::uint8_t* top = buffer->getData();
        // For bottom-up rows the top row is the last one in memory, and the negative stride then
        // walks upward from it.
        if (s.sourceStride < 0)
            top += (std::ptrdiff_t) rowBytes * (c.height - 1);
        const std::uint8_t* planes[4] = { top, nullptr, nullptr, nullptr };
        const int strides[4] = { s.sourceStride, 0, 0, 0 };
        sws_scale (s.scaler, planes, strides, 0, c.height, s.frame->data, s.frame->linesize);

        // At 30 fps a time of 333,333 units is 0.99999 frames and rounds to pts 1; PASS_MINMAX
        // leaves INT64_MIN and INT64_MAX as they are.
        auto pts = av_rescale_q_rnd (sample.getSampleTime(), hundredNanoseconds, c.time_base,
                                     (AVRounding) (AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        // The encoder needs strictly increasing pts, so a sample rounding to the same or an
        // earlier frame is kept and moved one frame after the last.
        if (s.lastPts != AV_NOPTS_VALUE && pts <= s.lastPts)
            pts = s.lastPts + 1;
        s.lastPts = pts;
        s.frame->pts = pts;
        return encode (s, s.frame);
    }

    // Sends every full frame queued in the FIFO and, when flushing, the remainder as a final
    // shorter frame.
    MediaResult encodeAudioFrames (Stream& s, bool flush)
    {
        const auto frameSize = s.context->frame_size;
        // Encoders without this capability need full frames, so a short remainder is padded with
        // silence instead.
        const bool shortLastFrame = (s.codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
        while (av_audio_fifo_size (s.fifo) >= frameSize || (flush && av_audio_fifo_size (s.fifo) > 0))
        {
            if (const auto r = av_frame_make_writable (s.frame); failed (r))
                return r;
            const auto count = juce::jmin (frameSize, av_audio_fifo_size (s.fifo));
            if (av_audio_fifo_read (s.fifo, (void**) s.frame->data, count) != count)
                return AVERROR (EIO);
            // Reset each pass because a short last frame may have lowered the count.
            s.frame->nb_samples = frameSize;
            if (count < frameSize)
            {
                if (shortLastFrame)
                    s.frame->nb_samples = count;
                else
                    for (int ch = 0; ch < s.context->ch_layout.nb_channels; ++ch)
                        std::memset (s.frame->data[ch] + (size_t) count * sizeof (float), 0, (size_t) (frameSize - count) * sizeof (float));
            }
            // pts advances by the samples actually sent, so audio time runs on from the first
            // sample's time whatever times later samples carry.
            s.frame->pts = s.nextPts;
            s.nextPts += s.frame->nb_samples;
            if (const auto r = encode (s, s.frame); failed (r))
                return r;
        }
        return 0;
    }

    MediaResult writeAudio (Stream& s, const MediaSample& sample)
    {
        const auto* buffer = sample.getBuffer();
        const int channels = s.context->ch_layout.nb_channels;
        const auto bytesPerFrame = (std::uint32_t) channels * 2;
        // The buffer must hold whole sample frames of two bytes per channel: a stereo buffer of
        // 4096 bytes gives 1024 frames, while 4098 bytes is rejected.
        if (buffer->getCurrentLength() % bytesPerFrame != 0)
            return invalid();
        const int frames = (int) (buffer->getCurrentLength() / bytesPerFrame);
        // Only the first audio sample's time is used; later times are ignored.
        if (s.nextPts == AV_NOPTS_VALUE)
            s.nextPts = av_rescale_q (sample.getSampleTime(), hundredNanoseconds, s.context->time_base);
        // An empty buffer is accepted, and it still seeds the start time when it comes first.
        if (frames == 0)
            return 0;

        // Laid out channel by channel: all of channel 0's samples, then all of channel 1's.
        s.planar.resize ((size_t) frames * (size_t) channels);
        const auto* pcm = reinterpret_cast<const std::int16_t*> (buffer->getData());
        void* planes[2] {};
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* out = s.planar.data() + (size_t) ch * (size_t) frames;
            for (int i = 0; i < frames; ++i)
                out[i] = (float) pcm[i * channels + ch] * (1.0f / 32768.0f);
            planes[ch] = out;
        }
        // The FIFO copies the samples, so planar can be overwritten on the next call.
        if (av_audio_fifo_write (s.fifo, planes, frames) != frames)
            return AVERROR (ENOMEM);
        return encodeAudioFrames (s, false);
    }
};

SinkWriter::SinkWriter() : impl (std::make_unique<Impl>()) {}
SinkWriter::~SinkWriter() = default;

// Exposes the x264 preset name to code outside this file.
const char* SinkWriter::videoPreset() noexcept { return x264Preset; }

MediaResult SinkWriter::createFromUrl (const juce::File& file, const MediaAttributes*, std::unique_ptr<SinkWriter>& writer)
{
    // The writer is handed out only on full success; on any failure w goes out of scope and its
    // Impl destructor frees whatever was set up, and the attributes argument is not read.
    quietFFmpegLogs();
    std::unique_ptr<SinkWriter> w (new SinkWriter());
    const auto path = file.getFullPathName();
    auto r = avformat_alloc_output_context2 (&w->impl->format, nullptr, "mp4", path.toRawUTF8());
    if (failed (r))
        return r;
    w->impl->packet = av_packet_alloc();
    if (w->impl->packet == nullptr)
        return AVERROR (ENOMEM);
    r = avio_open (&w->impl->format->pb, path.toRawUTF8(), AVIO_FLAG_WRITE);
    if (failed (r))
        return r;
    writer = std::move (w);
    return 0;
}

MediaResult SinkWriter::addStream (const MediaType& outputType, std::uint32_t& streamIndex)
{
    // Streams can only be added before beginWriting; the major type chooses the video or audio
    // set-up.
    if (impl->writing)
        return invalid();
    MediaGuid major {};
    if (const auto r = outputType.getGuid (MediaKey::majorType, major); failed (r))
        return r;

    auto s = std::make_unique<Stream>();
    s->major = major;
    auto r = major == MediaGuid::video ? impl->addVideo (*s, outputType)
           : major == MediaGuid::audio ? impl->addAudio (*s, outputType)
                                       : invalid();
    if (failed (r))
        return r;
    // The mp4 muxer keeps the decoder set-up in the stream's header, not in the packets.
    if ((impl->format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        s->context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    s->stream = avformat_new_stream (impl->format, nullptr);
    if (s->stream == nullptr)
        return AVERROR (ENOMEM);
    // An initial time base; the muxer may replace it when the header is written, which drain
    // allows for.
    s->stream->time_base = s->context->time_base;
    if (major == MediaGuid::video)
        s->stream->avg_frame_rate = s->context->framerate;
    // The index returned is this stream's position in streams, which setInputMediaType and
    // writeSample take.
    streamIndex = (std::uint32_t) impl->streams.size();
    impl->streams.push_back (std::move (s));
    return 0;
}

MediaResult SinkWriter::setInputMediaType (std::uint32_t streamIndex, const MediaType& inputType, const MediaAttributes*)
{
    auto* s = impl->find (streamIndex);
    // Each stream is connected once, before writing begins, and the input's major type must match
    // the output's.
    if (s == nullptr || s->connected || impl->writing)
        return invalid();
    MediaGuid major {};
    if (failed (inputType.getGuid (MediaKey::majorType, major)) || major != s->major)
        return invalid();
    auto r = major == MediaGuid::video ? impl->connectVideo (*s, inputType) : impl->connectAudio (*s, inputType);
    if (failed (r))
        return r;
    // Parameters are copied after the encoder is open so the muxer gets the global header
    // extradata.
    r = avcodec_parameters_from_context (s->stream->codecpar, s->context);
    if (failed (r))
        return r;
    s->connected = true;
    return 0;
}

MediaResult SinkWriter::beginWriting()
{
    // Refuses to start with no streams or with any stream not yet connected.
    if (impl->writing || impl->streams.empty())
        return invalid();
    for (const auto& s : impl->streams)
        if (! s->connected)
            return invalid();

    // The index goes to the front of the file once the take is complete, so a player or an
    // upload can start before the whole file has arrived.
    AVDictionary* options = nullptr;
    av_dict_set (&options, "movflags", "+faststart", 0);
    // The muxer takes the options it recognises; whatever is left is freed just below.
    const auto r = avformat_write_header (impl->format, &options);
    av_dict_free (&options);
    if (failed (r))
        return r;
    impl->writing = true;
    return 0;
}

MediaResult SinkWriter::writeSample (std::uint32_t streamIndex, const MediaSample& sample)
{
    auto* s = impl->find (streamIndex);
    // Fails before beginWriting, after finalize, for an unknown index, or for a sample without a
    // buffer.
    if (s == nullptr || ! impl->writing || impl->finished || sample.getBuffer() == nullptr)
        return invalid();
    return s->major == MediaGuid::video ? impl->writeVideo (*s, sample) : impl->writeAudio (*s, sample);
}

MediaResult SinkWriter::finalize()
{
    if (! impl->writing || impl->finished)
        return invalid();
    // For each stream in turn, the audio remainder is encoded first, then a null frame drains the
    // encoder.
    for (auto& s : impl->streams)
    {
        if (s->major == MediaGuid::audio)
            if (const auto r = impl->encodeAudioFrames (*s, true); failed (r))
                return r;
        if (const auto r = impl->encode (*s, nullptr); failed (r))
            return r;
    }
    if (const auto r = av_write_trailer (impl->format); failed (r))
        return r;
    // Set before the file is closed, so a failing close still prevents a second finalize.
    impl->finished = true;
    return avio_closep (&impl->format->pb);
}
} // namespace kestrimon::media
