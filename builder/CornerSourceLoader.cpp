#include "builder/CornerSourceLoader.h"

#include <algorithm>
#include <cmath>
#include <memory>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
/** A pool job that runs one loader worker; its name lets the builder remove exactly these. */
class LoaderJob final : public juce::ThreadPoolJob
{
public:
    static constexpr const char* jobName = "Kestrimon source loader";

    LoaderJob (const CornerSourceLoader& l, std::atomic<int>& counter)
        : juce::ThreadPoolJob (jobName), loader (l), nextCorner (counter) {}

    JobStatus runJob() override
    {
        loader.loadCornerSources (nextCorner);
        return jobHasFinished;
    }

private:
    const CornerSourceLoader& loader;
    std::atomic<int>& nextCorner;
};

struct LoaderJobSelector final : public juce::ThreadPool::JobSelector
{
    bool isJobSuitable (juce::ThreadPoolJob* job) override { return dynamic_cast<LoaderJob*> (job) != nullptr; }
};

/** The file stream under a reader, remembering whether a read came back short of what was
    asked. The WAV and AIFF readers ask only for the bytes their header declares and pad what
    the file lacks with silence, reporting success: a short read is how a cut-off file shows. */
class ShortReadWatch final : public juce::InputStream
{
public:
    explicit ShortReadWatch (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

    juce::int64 getTotalLength() override    { return source->getTotalLength(); }
    bool isExhausted() override              { return source->isExhausted(); }
    juce::int64 getPosition() override       { return source->getPosition(); }
    bool setPosition (juce::int64 p) override { return source->setPosition (p); }

    int read (void* destination, int bytes) override
    {
        const int got = source->read (destination, bytes);
        if (got < bytes)
            cameShort = true;
        return got;
    }

    bool cameShort = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

/** AudioFormatManager::createReaderFor (File), the formats asked in the same order, but each
    reading through a ShortReadWatch, returned in `watch` (owned by the reader). */
std::unique_ptr<juce::AudioFormatReader> createWatchedReader (const juce::File& file, juce::AudioFormatManager& formats,
                                                              ShortReadWatch*& watch)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
        auto stream = file.createInputStream();
        if (stream == nullptr)
            continue;
        auto* watched = new ShortReadWatch (std::move (stream));
        if (auto* reader = format->createReaderFor (watched, true)) // deletes the stream on failure
        {
            watch = watched;
            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }
    }
    return nullptr;
}

/** Whether a short read of this reader means missing samples: the uncompressed formats read
    exactly the declared sample bytes (a decoder may ask past the end of a complete file). */
bool readsDeclaredBytes (const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    return name == juce::WavAudioFormat().getFormatName() || name == juce::AiffAudioFormat().getFormatName();
}

bool hasInvalidSample (const juce::AudioBuffer<float>& audio) noexcept
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* data = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (data[i]) || std::abs (data[i]) > CornerSourceLoader::maxMagnitude)
                return true;
    }
    return false;
}
} // namespace

CornerSourceLoader::CornerSourceLoader (CornerSource* cornerSlots,
                                        juce::CriticalSection& lock,
                                        juce::AudioFormatManager& formatManager,
                                        std::function<bool()> exitTest)
    : corners (cornerSlots), cornersLock (lock), formats (formatManager), shouldExit (std::move (exitTest))
{
    jassert (corners != nullptr);
}

bool CornerSourceLoader::isSupportedFormat (double sampleRate, juce::int64 lengthInSamples, int numChannels) noexcept
{
    return lengthInSamples >= 1
        && std::isfinite (sampleRate) && sampleRate >= minSampleRate && sampleRate <= maxSampleRate
        && numChannels >= 1 && numChannels <= maxChannels;
}

int CornerSourceLoader::getSamplesToRead (double sampleRate, juce::int64 lengthInSamples) noexcept
{
    const auto limit = (juce::int64) std::trunc (maxSeconds * sampleRate);
    return (int) std::max<juce::int64> (0, std::min (lengthInSamples, limit));
}

bool CornerSourceLoader::isRegularFile (const juce::String& path)
{
   #if JUCE_WINDOWS
    return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
   #else
    struct stat info {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

CornerSourceLoader::FileResult CornerSourceLoader::readSourceFile (const juce::String& path, juce::AudioFormatManager& formatManager)
{
    FileResult result;

    // Opening a FIFO or a device can block forever, and a state or preset may name one; only
    // regular files reach the readers. juce::File also needs an absolute path.
    if (! juce::File::isAbsolutePath (path) || ! isRegularFile (path))
    {
        result.error = unsupportedFileText;
        return result;
    }

    auto& source = result.source;
    int channelsToRead = 0;

    try
    {
        ShortReadWatch* watch = nullptr;
        const auto reader = createWatchedReader (juce::File (path), formatManager, watch);

        if (reader == nullptr || ! isSupportedFormat (reader->sampleRate, reader->lengthInSamples, (int) reader->numChannels))
        {
            result.error = unsupportedFileText;
            return result;
        }

        source.sampleRate = reader->sampleRate;
        const int numSamples = getSamplesToRead (reader->sampleRate, reader->lengthInSamples);
        channelsToRead = std::min (2, (int) reader->numChannels);

        // No clearing: the reader writes every sample, and a failed read is discarded.
        source.audio.setSize (2, numSamples, false, false, true);

        watch->cameShort = false; // what opening read does not count
        if (! reader->read (source.audio.getArrayOfWritePointers(), channelsToRead, 0, numSamples))
            result.error = readFailedText;
        else if (watch->cameShort && readsDeclaredBytes (*reader))
            result.error = readFailedText; // the file ends before the samples its header declares
    }
    catch (const std::exception&)
    {
        // A failed allocation or a decoder that throws must not escape a pool thread.
        result.error = readFailedText;
    }

    if (result.error.isEmpty() && channelsToRead == 1)
        source.audio.copyFrom (1, 0, source.audio, 0, 0, source.audio.getNumSamples());

    if (result.error.isEmpty() && hasInvalidSample (source.audio))
        result.error = invalidSamplesText;

    if (result.error.isEmpty())
        source.computeOverview();
    else
        source.audio.setSize (0, 0);

    return result;
}

void CornerSourceLoader::loadCornerSources (std::atomic<int>& nextCorner) const
{
    const juce::ScopedNoDenormals noDenormals;

    for (;;)
    {
        const int corner = nextCorner.fetch_add (1);
        if (corner >= numCorners || exitRequested())
            return;

        loadCorner (corner);
    }
}

void CornerSourceLoader::loadCorner (int corner) const
{
    juce::String requestedPath;
    uint64_t requestSeen = 0;

    {
        const juce::ScopedLock sl (cornersLock);
        requestedPath = corners[corner].pendingPath;
        requestSeen = corners[corner].requestCounter;
    }

    if (requestedPath.isEmpty())
        return;

    auto result = readSourceFile (requestedPath, formats);

    // The replaced audio is freed after the lock is released, not under it.
    juce::AudioBuffer<float> replacedAudio;
    std::shared_ptr<const juce::AudioBuffer<float>> replacedShared;

    {
        const juce::ScopedLock sl (cornersLock);
        auto& slot = corners[corner];

        if (slot.requestCounter != requestSeen)
            return; // a newer request arrived while reading; it stays pending

        slot.pendingPath.clear();
        slot.loadPending = false;
        slot.statusText = result.error;

        if (result.error.isEmpty())
        {
            std::swap (replacedAudio, slot.audio);
            std::swap (replacedShared, slot.sharedAudio);
            slot.audio = std::move (result.source.audio);
            slot.path = requestedPath;
            slot.factoryVersion = 0;
            slot.sampleRate = result.source.sampleRate;
            slot.name = juce::File (requestedPath).getFileNameWithoutExtension();
            slot.duration = result.source.duration;
            slot.overview = result.source.overview;
            ++slot.requestCounter;
        }
    }
}

bool CornerSourceLoader::hasPendingRequests() const
{
    const juce::ScopedLock sl (cornersLock);
    for (int c = 0; c < numCorners; ++c)
        if (corners[c].pendingPath.isNotEmpty())
            return true;
    return false;
}

void CornerSourceLoader::loadPendingSources (juce::ThreadPool* pool, int workerCount) const
{
    std::atomic<int> nextCorner { 0 };
    const int jobs = pool != nullptr ? std::max (0, std::min (workerCount, maxLoaders) - 1) : 0;

    for (int j = 0; j < jobs; ++j)
        pool->addJob (new LoaderJob (*this, nextCorner), true);

    loadCornerSources (nextCorner);

    if (pool != nullptr)
    {
        // By now the counter has handed out every corner: unstarted jobs would find nothing.
        LoaderJobSelector loaderJobs;
        pool->removeAllJobs (false, -1, &loaderJobs);
    }
}
