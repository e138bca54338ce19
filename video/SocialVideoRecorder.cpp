#include "video/SocialVideoRecorder.h"

#include "platform/FileDurability.h"
#include "platform/ThreadName.h"
#include "video/MP4Writer.h"
#include "video/TakeFrameComposition.h"
#include "video/TakeResampler.h"

#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kestrimon
{
namespace
{
constexpr const char* encoderThreadName = "Kestrimon video encoder";
constexpr int maxReadFrames = 4096;   // host frames per pass, so one picture is composed per pass
constexpr int maxAudioBlock = 1024;   // output frames per audio sample
constexpr std::int64_t second = 10000000; // 100-ns units

const char* const stillFinishing = "The previous video is still finishing.";
const char* const badTarget = "Choose an MP4 file and a working audio device.";
const char* const noAudio = "No host audio was received. Play your track while recording.";
const char* const noFrames = "No video frames were received. Keep the plugin window open while recording.";
const char* const notSaved = "Could not save the MP4 to the chosen location.";
const char* const abandoned = "The take was abandoned: the plugin closed while a video frame was still being captured.";

juce::String cutText (const juce::String& text)
{
    return text.trim().substring (0, 100);
}
} // namespace

SocialVideoRecorder::SocialVideoRecorder() : juce::Thread (encoderThreadName) {}

SocialVideoRecorder::~SocialVideoRecorder()
{
    ownerClosing.store (true);
    requestStop();
    notify();
    // Ends: a take drains and saves (or fails); a slot never answered is given up after
    // abandonTimeoutMs, and nothing else in the encoder's loop can wait for another thread.
    waitForThreadToExit (-1);
}

juce::String SocialVideoRecorder::stopReasonSentence (StopReason reason)
{
    switch (reason)
    {
        case encoderBehind: return ". Recording stopped because the encoder could not keep up.";
        case audioDeviceChanged: return ". Recording stopped when the audio device changed.";
        case rendererClosed: return ". Recording stopped when the video renderer closed.";
        case offlineRender: return ". Recording stopped for an offline audio render.";
        case none: break;
    }
    return {};
}

juce::File SocialVideoRecorder::temporaryFileFor (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileNameWithoutExtension() + "-" + juce::Uuid().toString() + ".mp4");
}

//==============================================================================
juce::Result SocialVideoRecorder::start (const VideoTakeSettings& settings, const juce::File& file, double rate)
{
    const auto current = state.load();
    if (current == preparing || current == recording || current == stopping || isThreadRunning() || framesInFlight.load() != 0)
        return juce::Result::fail (stillFinishing);

    const auto path = file.getFullPathName();
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0 || path.isEmpty() || ! juce::File::isAbsolutePath (path)
        || ! file.hasFileExtension ("mp4") || (settings.fps != 30 && settings.fps != 60))
        return juce::Result::fail (badTarget);

    if (const auto created = file.getParentDirectory().createDirectory(); created.failed())
        return created;

    // No take runs and no audio call can pass its state check: the FIFO is ours to reset.
    // audioCallsInFlight is not reset: it returns to zero by itself, and a late call of the
    // previous take (one that saw the old state just before it changed) may still be between
    // its increment and decrement.
    audioStore.resize ((size_t) fifoFrames);
    audioFifo.reset();
    samplesWritten.store (0);
    hostSampleRate.store (rate);
    takeFps.store (settings.fps);
    stopReason.store (none);
    repeatedFrames.store (0);
    lastClaimedFrame.store (-1);

    {
        const std::lock_guard lock (mutex);
        frameQueue.clear();
        takeSettings = settings;
        takeSettings.title = cutText (settings.title);
        takeSettings.subtitle = cutText (settings.subtitle);
        targetFile = file;
        statusText = "Preparing MP4 recorder...";
        previewImage = {};
    }

    state.store (preparing);
    if (! startThread (juce::Thread::Priority::low))
    {
        const std::lock_guard lock (mutex);
        statusText = "Could not start the video encoder.";
        frameQueue.clear();
        state.store (failed);
        return juce::Result::fail (statusText);
    }
    return juce::Result::ok();
}

SocialVideoRecorder::RecorderState SocialVideoRecorder::requestStop() noexcept
{
    // A loop, so that concurrent stops and the encoder's own step from preparing to recording
    // never overwrite each other.
    auto current = state.load();
    while (current == preparing || current == recording)
        if (state.compare_exchange_weak (current, stopping))
            break;
    return (RecorderState) current;
}

void SocialVideoRecorder::stopFor (StopReason reason) noexcept
{
    const auto current = state.load();
    if (current != preparing && current != recording && current != stopping)
        return;
    stopReason.store (reason);
    requestStop();
}

void SocialVideoRecorder::stopForAudioDeviceChange() noexcept
{
    stopFor (audioDeviceChanged);
}

void SocialVideoRecorder::stopForRendererClosed() noexcept
{
    stopFor (rendererClosed);
}

//==============================================================================
void SocialVideoRecorder::pushAudio (const juce::AudioBuffer<float>& buffer, bool nonRealtime) noexcept
{
    if (state.load() != recording)
        return;

    // Sequentially consistent with the encoder's final check: either this call sees the state
    // still recording and the encoder sees it in flight, or this call sees the stop and
    // appends nothing.
    audioCallsInFlight.fetch_add (1);
    if (state.load() == recording)
    {
        const int n = buffer.getNumSamples();
        const int channels = buffer.getNumChannels();
        if (nonRealtime)
            stopFor (offlineRender);
        else if (audioFifo.getFreeSpace() < n)
            stopFor (encoderBehind);
        else if (channels > 0 && n > 0)
        {
            const auto* left = buffer.getReadPointer (0);
            const auto* right = buffer.getReadPointer (juce::jmin (channels - 1, 1));
            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            audioFifo.prepareToWrite (n, start1, size1, start2, size2);
            auto* store = audioStore.data();
            for (int i = 0; i < size1; ++i)
                store[start1 + i] = { left[i], right[i] };
            for (int i = 0; i < size2; ++i)
                store[start2 + i] = { left[size1 + i], right[size1 + i] };
            audioFifo.finishedWrite (size1 + size2);
            samplesWritten.fetch_add (n);
        }
    }
    audioCallsInFlight.fetch_sub (1);
}

bool SocialVideoRecorder::claimFrameSlot (std::int64_t& index) noexcept
{
    if (state.load() != recording)
        return false;

    const auto due = (std::int64_t) std::floor ((double) (samplesWritten.load() * (std::int64_t) takeFps.load())
                                                / hostSampleRate.load());
    if (due <= lastClaimedFrame.load())
        return false;

    const std::unique_lock lock (mutex, std::try_to_lock);
    if (! lock.owns_lock())
        return false;
    if ((int) frameQueue.size() + framesInFlight.load() >= maxFramesInMemory)
        return false;
    index = due;
    lastClaimedFrame.store (due);
    framesInFlight.fetch_add (1);
    return true;
}

void SocialVideoRecorder::submitFrame (std::int64_t index, const juce::Image& image, float cursorX, float cursorY, float cursorAlpha)
{
    if (! image.isValid())
        stopFor (rendererClosed);

    {
        // The answer and the append are one step for the encoder, which reads the queue and
        // the slots in flight together: it can never see the slot answered but the frame not
        // yet queued.
        const std::lock_guard lock (mutex);
        const auto current = state.load();
        if (image.isValid() && (current == recording || current == stopping) && (int) frameQueue.size() < maxFramesInMemory)
            frameQueue.push_back ({ index, image, cursorX, cursorY, cursorAlpha });
        framesInFlight.fetch_sub (1);
    }
    notify();
}

//==============================================================================
VideoTakeSettings SocialVideoRecorder::getTakeSettings() const
{
    const std::lock_guard lock (mutex);
    return takeSettings;
}

juce::String SocialVideoRecorder::getStatusText() const
{
    const std::lock_guard lock (mutex);
    return statusText;
}

juce::File SocialVideoRecorder::getSavedFile() const
{
    const std::lock_guard lock (mutex);
    return state.load() == saved ? targetFile : juce::File();
}

juce::Image SocialVideoRecorder::getPreviewImage() const
{
    const std::lock_guard lock (mutex);
    return previewImage;
}

//==============================================================================
bool SocialVideoRecorder::isFinalPass() const noexcept
{
    // In this order: once the state is stopping, a call that enters later appends nothing, and
    // a call counted in flight may still append; only with none in flight is the FIFO complete.
    return state.load() == stopping && audioCallsInFlight.load() == 0 && audioFifo.getNumReady() == 0;
}

void SocialVideoRecorder::run()
{
    setCurrentThreadKernelName (encoderThreadName);

    VideoTakeSettings settings;
    juce::File target;
    {
        const std::lock_guard lock (mutex);
        settings = takeSettings;
        target = targetFile;
    }
    const auto temporary = temporaryFileFor (target);

    try
    {
        runTake (settings, target, temporary);
    }
    catch (const std::bad_alloc&)
    {
        failTake ("There was not enough memory to record the video.", temporary);
    }
    catch (const std::exception& e)
    {
        failTake (e.what(), temporary);
    }
}

void SocialVideoRecorder::failTake (const juce::String& message, const juce::File& temporary)
{
    requestStop();
    while (audioCallsInFlight.load() != 0)
        std::this_thread::yield();
    temporary.deleteFile();

    const std::lock_guard lock (mutex);
    statusText = message;
    frameQueue.clear();
    state.store (failed);
}

void SocialVideoRecorder::runTake (const VideoTakeSettings& settings, const juce::File& target, const juce::File& temporary)
{
    const double hostRate = hostSampleRate.load();
    const int outputRate = hostRate == 44100.0 ? 44100 : 48000;
    const int fps = settings.fps;

    MP4Writer writer (temporary, settings, outputRate);
    const TakeBrandPaths brand;
    TakeResampler resampler (hostRate, outputRate);

    {
        const std::lock_guard lock (mutex);
        statusText = "Waiting for host audio. Play your track to record.";
    }
    auto expected = (std::int32_t) preparing;
    state.compare_exchange_strong (expected, recording); // a stop meanwhile leaves it stopping

    std::array<std::int16_t, 2 * maxAudioBlock> audioBlock {};
    std::int64_t audioWritten = 0, clipped = 0, next = 0;
    juce::Image lastFrame;
    double abandonWaitStart = -1.0;

    auto writeFrame = [&] (const juce::Image& frame, std::int64_t k)
    {
        const auto start = k * second / fps;
        writer.writeVideo (frame, start, (k * second + second) / fps - start);
    };

    for (;;)
    {
        // Audio: drain up to one pass of the FIFO into the resampler.
        const int toRead = juce::jmin (audioFifo.getNumReady(), maxReadFrames);
        if (toRead > 0)
        {
            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            audioFifo.prepareToRead (toRead, start1, size1, start2, size2);
            for (int i = 0; i < size1; ++i)
                resampler.append (audioStore[(size_t) (start1 + i)].left, audioStore[(size_t) (start1 + i)].right);
            for (int i = 0; i < size2; ++i)
                resampler.append (audioStore[(size_t) (start2 + i)].left, audioStore[(size_t) (start2 + i)].right);
            audioFifo.finishedRead (size1 + size2);
        }
        const bool final = isFinalPass();

        for (;;)
        {
            const int count = resampler.render (audioBlock.data(), maxAudioBlock, final, clipped);
            if (count == 0)
                break;
            const auto start = audioWritten * second / outputRate;
            const auto end = (audioWritten + count) * second / outputRate;
            writer.writeAudio (audioBlock.data(), count, start, end - start);
            audioWritten += count;
        }

        // Video: one picture per pass, so the audio never waits behind a backlog of frames.
        std::optional<QueuedVideoFrame> taken;
        {
            const std::lock_guard lock (mutex);
            if (! frameQueue.empty())
            {
                taken = std::move (frameQueue.front());
                frameQueue.pop_front();
            }
        }
        if (taken.has_value())
        {
            const auto composed = renderTakeFrame (brand, settings, taken->image,
                                                   { taken->cursorX, taken->cursorY, taken->cursorAlpha });
            if (next == 0)
                lastFrame = composed;
            // Indices no picture arrived for show the previous picture; a picture whose index
            // was already written still goes in, at the next index.
            for (; next < taken->index; ++next)
            {
                writeFrame (lastFrame, next);
                repeatedFrames.fetch_add (1);
            }
            writeFrame (composed, next++);
            lastFrame = composed;

            if (next % fps == 1)
            {
                const auto size = settings.getPreviewSize();
                auto preview = composed.rescaled (size.x, size.y, juce::Graphics::mediumResamplingQuality);
                const std::lock_guard lock (mutex);
                previewImage = std::move (preview);
                statusText = "Recording stereo output";
            }
        }

        bool queueEmpty = false;
        int slotsOut = 0;
        {
            const std::lock_guard lock (mutex);
            queueEmpty = frameQueue.empty();
            slotsOut = framesInFlight.load();
        }
        if (final && queueEmpty)
        {
            if (slotsOut == 0)
                break;
            // Only a closing owner gives up on a slot: otherwise the renderer answers it.
            if (ownerClosing.load())
            {
                const auto now = juce::Time::getMillisecondCounterHiRes();
                if (abandonWaitStart < 0.0)
                    abandonWaitStart = now;
                else if (now - abandonWaitStart > abandonTimeoutMs)
                    throw std::runtime_error (abandoned);
            }
        }

        if (toRead == 0 && ! taken.has_value())
            wait (4);
    }

    // Finishing.
    if (audioWritten == 0)
        throw std::runtime_error (noAudio);
    if (next == 0)
        throw std::runtime_error (noFrames);

    // Video as long as the audio: the last picture holds to the end.
    const auto paddedFrames = (fps * audioWritten + outputRate - 1) / outputRate;
    for (; next < paddedFrames; ++next)
    {
        writeFrame (lastFrame, next);
        repeatedFrames.fetch_add (1);
    }
    writer.finish();

    if (! renameFileOver (temporary, target))
        throw std::runtime_error (notSaved);

    auto status = "Saved " + target.getFileName() + stopReasonSentence (getStopReason());
    if (clipped > 0)
        status << " Audio exceeded 0 dBFS; lower Output for a clean next take.";
    if (repeatedFrames.load() > fps / 4)
        status << " Some video frames were repeated while capture caught up.";

    const std::lock_guard lock (mutex);
    statusText = status;
    frameQueue.clear();
    state.store (saved);
}
} // namespace kestrimon
