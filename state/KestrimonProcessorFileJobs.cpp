// File jobs: the one pending load or save of a preset, a portable sound or an Evolve buffer.
// The message thread queues it; the builder thread runs it as the first step of each pass, in
// two phases around the audio thread (which fills or installs a buffer with captured audio),
// and leaves one status sentence for the editor.

#include "core/KestrimonProcessor.h"
#include "builder/FactoryImpulses.h"
#include "platform/InterProcessFileLock.h"
#include "state/BinaryTreeValidator.h"
#include "state/PresetContainer.h"
#include "state/PresetDescriptions.h"
#include "state/StateTree.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

namespace
{
constexpr int presetLockTimeoutMs = 3000;
constexpr const char* captureSentence = "Capture the Grain school or engage Spectral Hold before saving a buffer";
constexpr const char* writableCopySentence = "Choose Save as to save a writable copy.";
constexpr const char* cancelledSentence = "Buffer operation cancelled: audio configuration or capture changed";

/** The Evolve settings a buffer carries, in the container's order. */
constexpr const char* evolveSettingIds[EvolveBuffer::numSettings] = {
    "evolvemix",  "evolvevariation", "evolveschool", "evolvetuning", "evolvepan",      "evolveformant",
    "evolvechorus", "evolvedecay",   "evolverelease", "evolvemutation", "evolvedrift", "evolvesize",
    "evolvesingularity", "evolvecollapse", "evolvelisten", "evolvestepshuffle", "evolvefish", "evolvewash",
    "evolveengine", "evolvespectralhold"
};

using StateTreeTypes::irType;
using StateTreeTypes::fishType;

/** A state path is opened only when it is absolute and names a regular file: a preset must not
    point a load at a FIFO or a device. */
bool isRegularFilePath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && CornerSourceLoader::isRegularFile (path);
}

/** The overwrite target the active preset names (it may come from a host project): a preset or
    sound file that exists as a regular file (links followed) and may be written, or a missing
    file in an existing folder that may be written. */
bool isOverwritableTarget (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (! juce::File::isAbsolutePath (path) || ! (file.hasFileExtension (".ktpreset") || file.hasFileExtension (".ktsound")))
        return false;
    struct stat info {};
    if (::lstat (path.toRawUTF8(), &info) != 0)
    {
        const auto folder = file.getParentDirectory();
        return folder.isDirectory() && folder.hasWriteAccess();
    }
    return isRegularFilePath (path) && isWritablePresetFile (file);
}

/** The Freeze capture a preset file's load reads: the stored path while anything is there (so
    a preset that loads without the companion beside it loads the same), else the companion
    beside the preset, where it lies when the pair was moved or copied together. A portable
    sound keeps no capture beside it. */
juce::String presetCapturePath (const juce::String& storedPath, const juce::File& preset, bool portable)
{
    if (portable || (juce::File::isAbsolutePath (storedPath) && juce::File (storedPath).exists()))
        return storedPath;
    return KestrimonProcessor::companionCaptureFile (preset).getFullPathName();
}
} // namespace

//==============================================================================
juce::String KestrimonProcessor::presetFileLockName (const juce::File& file)
{
    uint64_t hash = 0;
    for (const auto c : file.getFullPathName().toLowerCase())
        hash = hash * 101u + (uint64_t) (uint32_t) c;
    char hex[17] {};
    std::snprintf (hex, sizeof hex, "%llx", (unsigned long long) hash);
    return "KestrimonPresetFile-" + juce::String (hex);
}

juce::File KestrimonProcessor::companionCaptureFile (const juce::File& preset)
{
    return preset.getSiblingFile (preset.getFileNameWithoutExtension() + ".Freeze.ktevolve");
}

bool KestrimonProcessor::requestFileJob (const juce::File& target, bool save, bool preset, bool portable,
                                         std::optional<juce::String> description)
{
    const juce::ScopedLock fl (fileLock);
    if (fileJobBusy.load())
        return false;

    // A bare buffer is only worth saving once every fish has its capture (or the hold is on).
    if (save && ! preset && ! portable && ! isSpectralHoldActive())
    {
        const auto stats = evolveEngine->collectRowStats();
        if (stats.completed != (int) getRawParameter ("evolvefish") || stats.capturing != 0 || stats.waiting != 0)
        {
            statusText = captureSentence;
            return false;
        }
    }

    fileJob = { target, save, preset || portable, portable, std::move (description) };
    statusText = save ? "Saving / waiting for audio processing" : "Loading / preparing captured school";
    fileJobBusy.exchange (true);
    wakeBuilder();
    return true;
}

bool KestrimonProcessor::overwriteActivePreset (const juce::File& file)
{
    const juce::ScopedLock fl (fileLock);
    if (fileJobBusy.load())
        return false;
    if (activePresetFile.isEmpty() || file.getFullPathName() != activePresetFile || ! isOverwritableTarget (file))
    {
        statusText = writableCopySentence;
        return false;
    }
    return requestFileJob (file, true, true, file.hasFileExtension (".ktsound"));
}

//==============================================================================
void KestrimonProcessor::finishFileJob (const juce::String& message)
{
    fileJobBuffer.reset();
    const juce::ScopedLock fl (fileLock);
    statusText = message;
    fileJobBusy.exchange (false);
}

void KestrimonProcessor::cancelPendingEvolveBuffer() noexcept
{
    // Sequentially consistent with the hand-over's store and its look at audioActive, so that a
    // buffer handed over while the audio stops is taken back by one side or the other.
    if (auto* buffer = evolveEngine->pendingBuffer.exchange (nullptr, std::memory_order_seq_cst))
        buffer->status.store (EvolveBuffer::failed, std::memory_order_release);
}

void KestrimonProcessor::runFileJob()
{
    if (! fileJobBusy.load (std::memory_order_acquire))
        return;

    FileJobRequest job;
    {
        const juce::ScopedLock fl (fileLock);
        job = fileJob;
    }

    try
    {
        if (fileJobBuffer == nullptr)
        {
            const bool ready = job.save ? assembleFileJob (job) : loadFileJob (job);
            if (! ready)
                return;

            // The hand-over: captured audio goes through the engine's slot and the job waits
            // (on later passes, never blocking this thread) for the audio side's answer.
            if (fileJobBuffer->hasAudio != 0)
            {
                auto* buffer = fileJobBuffer.get();
                evolveEngine->pendingBuffer.store (buffer, std::memory_order_seq_cst);
                // A host that has stopped the audio serves nothing: take it back at once.
                if (! audioActive.load (std::memory_order_seq_cst))
                    if (evolveEngine->pendingBuffer.compare_exchange_strong (buffer, nullptr, std::memory_order_acq_rel))
                        fileJobBuffer->status.store (EvolveBuffer::failed, std::memory_order_release);
            }
        }
        completeFileJob (job);
    }
    catch (const std::exception& e)
    {
        // Only reachable while the audio side holds nothing of the job (before the hand-over or
        // after its answer): the buffer may be freed.
        if (fileJobBuffer == nullptr || evolveEngine->pendingBuffer.load (std::memory_order_acquire) != fileJobBuffer.get())
            finishFileJob ("Could not complete the file operation: " + juce::String (e.what()));
    }
}

bool KestrimonProcessor::loadFileJob (const FileJobRequest& job)
{
    const double rate = currentSampleRate.load();
    const ScopedInterProcessFileLock lock (presetFileLockName (job.target), presetLockTimeoutMs);
    if (! lock.isLocked())
    {
        finishFileJob ("Another instance is saving this file. Try again.");
        return false;
    }

    juce::String error;
    fileJobBuffer = readPresetContainer (job.target, rate, error);
    if (fileJobBuffer == nullptr)
    {
        finishFileJob (error);
        return false;
    }

    if (job.preset)
    {
        const auto& state = fileJobBuffer->presetState;
        if (state.getSize() == 0)
        {
            finishFileJob ("Choose a Kestrimon preset file");
            return false;
        }

        juce::ValueTree tree;
        if (const auto length = BinaryTreeValidator::checkHostStateBlock (state.getData(), (int) state.getSize()))
            tree = juce::ValueTree::readFromData (state.getData(), *length);
        if (! tree.hasType ("KESTRIMON"))
        {
            finishFileJob ("Invalid Kestrimon preset");
            return false;
        }

        // Every impulse the preset names must be usable before anything of it is applied.
        for (const auto child : tree)
        {
            if (! child.hasType (irType))
                continue;
            const int corner = child.getProperty ("corner", -1);
            if (corner < 0 || corner >= numCorners)
            {
                finishFileJob ("Invalid impulse reference");
                return false;
            }
            const bool factory = child.getProperty ("factory", false);
            juce::MemoryBlock audio;
            if (! factory && ! (bool) child.getProperty ("referenceOnly", false) && ! readEmbeddedImpulse (child, audio))
            {
                finishFileJob ("Invalid embedded impulse audio");
                return false;
            }
            if (factory && readFactoryImpulseVersion (child) == 0)
            {
                finishFileJob ("Unsupported generated impulse version");
                return false;
            }
        }

        // The Freeze capture saved beside the preset carries its school.
        const auto storedPath = tree.getProperty ("evolveBufferPath", juce::String()).toString();
        if (storedPath.isNotEmpty())
        {
            const auto missing = "Missing or invalid Evolve buffer: " + storedPath.fromLastOccurrenceOf ("/", false, false);
            const auto capturePath = presetCapturePath (storedPath, job.target, job.portable);
            EvolveBufferPtr capture;
            if (isRegularFilePath (capturePath))
                capture = readPresetContainer (juce::File (capturePath), rate, error);
            if (capture == nullptr || capture->hasAudio == 0)
            {
                finishFileJob (missing);
                return false;
            }
            capture->presetState = fileJobBuffer->presetState;
            capture->generation = std::max (0, (int) tree.getProperty ("evolveGeneration", 0));
            for (const auto child : tree)
            {
                const int index = child.getProperty ("index", -1);
                if (! child.hasType (fishType) || index < 0 || index >= EvolveBuffer::maxFish)
                    continue;
                auto& slot = capture->slots[(size_t) index];
                slot.locked = (bool) child.getProperty ("locked", false) ? 1 : 0;
                slot.seed = child.hasProperty ("mutationSeed") ? (uint32_t) (juce::int64) child["mutationSeed"]
                                                               : EvolveEngine::defaultMutationSeed (index);
                for (int g = 0; g < EvolveEngine::numGenes; ++g)
                {
                    const auto gene = (float) (double) child.getProperty ("gene" + juce::String (g), 0.0);
                    slot.dna[g] = std::isfinite (gene) ? juce::jlimit (-1.0f, 1.0f, gene) : 0.0f;
                }
            }
            fileJobBuffer = std::move (capture);
            // The state names the file that was read, so the host's project and a later save
            // follow the capture to where it lies now.
            tree.setProperty ("evolveBufferPath", capturePath, nullptr);
        }

        const bool applySampleFolders = ! (bool) tree.getProperty ("factoryExpansionPreset", false)
                                        && (! tree.hasProperty ("factoryName") || tree.hasProperty ("sampleFolders")
                                            || tree.hasProperty ("sampleFolder") || (bool) tree.getProperty ("portableSound", false));
        readStateTree (tree, applySampleFolders, false);

        if (fileJobBuffer->hasAudio == 0 && getRawParameter ("evolve") > 0.5f && getRawParameter ("evolveengine") < 0.5f)
            evolveEngine->requestCapture(); // the Grain school captures anew
    }
    else
    {
        if (fileJobBuffer->hasAudio == 0)
        {
            finishFileJob ("This file has no captured school");
            return false;
        }
        for (int s = 0; s < EvolveBuffer::numSettings; ++s)
            if (parameters.getParameter (evolveSettingIds[s]) != nullptr)
                setParameterValue (evolveSettingIds[s], fileJobBuffer->settings[s]);
        setParameterValue ("evolve", 1.0f);
    }

    if (fileJobBuffer->hasAudio == 0)
        fileJobBuffer->status.store (EvolveBuffer::complete, std::memory_order_release);
    return true;
}

bool KestrimonProcessor::assembleFileJob (const FileJobRequest& job)
{
    // The fingerprint of the state that is written, not of the state at completion.
    saveFingerprint = computePresetFingerprint();

    const bool hasCapture = evolveEngine->collectRowStats().completed >= 1 || isSpectralHoldActive();
    if (! hasCapture && ! job.preset)
    {
        finishFileJob (captureSentence);
        return false;
    }

    fileJobBuffer.reset (new EvolveBuffer (currentSampleRate.load(), hasCapture, (int) getRawParameter ("evolvefish")));
    auto& buffer = *fileJobBuffer;
    buffer.hasAudio = hasCapture ? 1 : 0;
    const double tempo = hostTempo.load();
    buffer.tempo = std::isnan (tempo) ? 10.0 : juce::jlimit (10.0, 999.0, tempo);
    for (int s = 0; s < EvolveBuffer::numSettings; ++s)
        buffer.settings[s] = getRawParameter (evolveSettingIds[s]);

    if (! job.preset)
        return true; // a bare buffer: settings and captured school only

    auto tree = writeStateTree (job.portable);
    if (! hasCapture && getRawParameter ("evolveengine") > 0.5f && getRawParameter ("evolvespectralhold") < 0.5f)
        tree.removeProperty ("evolveBufferPath", nullptr);

    if (job.portable)
    {
        for (auto* name : { "sampleFolder", "sampleFolders", "evolveBufferPath" })
            tree.removeProperty (name, nullptr);
        tree.setProperty ("portableSound", true, nullptr);
        for (auto child : tree)
            if (child.hasType (irType))
                child.removeProperty ("path", nullptr);
    }
    else
    {
        juce::Array<juce::File> scanned;
        {
            const juce::ScopedLock cl (cornersLock);
            for (const auto& path : foundFiles)
                scanned.add (juce::File (path));
        }
        juce::String error;
        if (! resolveImpulseFiles (tree, error, scanned))
        {
            finishFileJob (error);
            return false;
        }
        addFactoryReferences (tree, job.target);
        if (hasCapture)
            tree.setProperty ("evolveBufferPath", companionCaptureFile (job.target).getFullPathName(), nullptr);
    }

    const auto capturePath = tree.getProperty ("evolveBufferPath", juce::String()).toString();
    if ((! hasCapture || job.portable) && capturePath.isNotEmpty() && ! isRegularFilePath (capturePath))
    {
        finishFileJob ("Missing saved Evolve buffer: " + capturePath.fromLastOccurrenceOf ("/", false, false));
        return false;
    }

    juce::MemoryOutputStream bytes (buffer.presetState, false);
    tree.writeToStream (bytes);
    bytes.flush();

    if (! hasCapture)
        buffer.status.store (EvolveBuffer::complete, std::memory_order_release);
    return true;
}

void KestrimonProcessor::completeFileJob (const FileJobRequest& job)
{
    const auto status = fileJobBuffer->status.load (std::memory_order_acquire);
    if (status == EvolveBuffer::pending)
        return; // the audio side has not answered yet: look again next pass
    if (status != EvolveBuffer::complete)
    {
        finishFileJob (cancelledSentence);
        return;
    }

    const auto name = job.target.getFileName();
    if (job.save)
    {
        const ScopedInterProcessFileLock lock (presetFileLockName (job.target), presetLockTimeoutMs);
        if (! lock.isLocked())
        {
            finishFileJob ("Another instance is using this file. Try again.");
            return;
        }
        juce::String error;
        if (job.preset && ! job.portable && fileJobBuffer->hasAudio != 0)
        {
            const auto capture = companionCaptureFile (job.target);
            if (! saveFreezeCapture (*fileJobBuffer, job.target, capture, error))
            {
                finishFileJob (error);
                return;
            }
            const juce::ScopedLock fl (fileLock);
            evolveBufferPath = capture.getFullPathName();
        }
        else if (! writePresetContainer (*fileJobBuffer, job.target, error))
        {
            finishFileJob (error);
            return;
        }
    }

    if (! job.preset)
    {
        const juce::ScopedLock fl (fileLock);
        evolveBufferPath = job.target.getFullPathName();
    }
    if (! job.save)
        updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    if (job.preset)
        setActivePresetFile (job.target, job.save ? saveFingerprint : computePresetFingerprint());
    if (job.save && job.preset && job.description.has_value())
    {
        const auto stored = savePresetDescription (job.target, *job.description);
        if (stored.failed())
        {
            finishFileJob ("Saved " + name + ". " + stored.getErrorMessage());
            return;
        }
    }
    finishFileJob ((job.save ? "Saved " : "Loaded ") + name);
}
