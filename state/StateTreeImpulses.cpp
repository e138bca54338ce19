// The "IR" children of the state tree: the eight corners' sources, embedded or by reference.

#include "state/StateTree.h"
#include "core/KestrimonProcessor.h"
#include "builder/ContentLocations.h"
#include "builder/FactoryImpulses.h"

#include <cmath>
#include <functional>
#include <memory>

namespace
{
using StateTreeTypes::irType;
using StateTreeTypes::envType;
constexpr int maxShapePoints = 16;
constexpr const char* missingImpulseText = "Missing impulse / locate its audio file";

/** A path a state names is only ever opened when it is absolute and names a regular file: a
    project must not point the builder at a FIFO or a device. */
bool isReadableFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && CornerSourceLoader::isRegularFile (path);
}

std::vector<IRShapePoint> readShape (const juce::ValueTree& entry)
{
    std::vector<IRShapePoint> shape;
    const int count = std::min (entry.getNumChildren(), maxShapePoints);
    for (int i = 0; i < count; ++i)
    {
        const auto point = entry.getChild (i);
        const auto x = (float) (double) point.getProperty ("x", 0.0);
        const auto gain = (float) (double) point.getProperty ("gain", 0.0);
        const auto width = (float) (double) point.getProperty ("width", 0.0);
        if (std::isfinite (x) && std::isfinite (gain) && std::isfinite (width))
            shape.push_back ({ juce::jlimit (0.0f, 1.0f, x), juce::jlimit (0.0f, 2.0f, gain), juce::jlimit (0.02f, 0.5f, width) });
    }
    return shape;
}

/** The file a reference entry names, re-rooted onto the installed expansion when the stored
    one is gone and the expansion holds it. */
juce::String resolveReferencePath (const juce::String& path, const juce::File& expansion)
{
    return resolveSampleFolderPath (path, expansion);
}

bool sameAudio (const juce::AudioBuffer<float>& a, double rateA, const juce::AudioBuffer<float>& b, double rateB)
{
    if (rateA != rateB || a.getNumSamples() != b.getNumSamples() || a.getNumChannels() < 2 || b.getNumChannels() < 2)
        return false;
    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

using SharedAudio = std::shared_ptr<const juce::AudioBuffer<float>>;

/** One decoded "IR" child, ready to be applied under the corners lock. */
struct ImpulseEntry
{
    enum class Kind { drop, reference, embedded } kind = Kind::drop;
    int corner = -1;
    juce::String name, path;
    std::vector<IRShapePoint> shape;
    int factoryVersion = 0;
    bool fileExists = false;
    double rate = 0.0;
    SharedAudio audio;
    EmbeddedAudioKey key;
};

/** findKnownAudio: the audio a text with this key stands for, when a corner already holds it. */
ImpulseEntry decodeEntry (const juce::ValueTree& child, const juce::File& expansion, EmbeddedAudioKeyCache& keys,
                          const std::function<SharedAudio (const EmbeddedAudioKey&)>& findKnownAudio)
{
    ImpulseEntry entry;
    entry.corner = child.getProperty ("corner", -1);
    if (entry.corner < 0 || entry.corner >= KestrimonProcessor::numCorners)
        return entry;

    entry.name = child["name"].toString();
    entry.shape = readShape (child);

    if ((bool) child.getProperty ("referenceOnly", false))
    {
        entry.kind = ImpulseEntry::Kind::reference;
        entry.factoryVersion = readFactoryImpulseVersion (child);
        if (entry.factoryVersion == 0)
        {
            entry.path = resolveReferencePath (child["path"].toString(), expansion);
            entry.fileExists = isReadableFile (entry.path);
        }
        return entry;
    }

    // A text the corners already hold passed the check and decodes to audio they share.
    entry.key = keys.of (child);
    entry.audio = findKnownAudio (entry.key);
    if (entry.audio == nullptr)
    {
        juce::MemoryBlock block;
        if (! readEmbeddedImpulse (child, block))
            return entry;

        const int n = (int) (double) child["samples"];
        auto audio = std::make_shared<juce::AudioBuffer<float>> (2, n);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* samples = audio->getWritePointer (ch);
            copyLittleEndianFloats (block, (size_t) ch * (size_t) n, samples, n);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (samples[i]))
                    samples[i] = 0.0f;
        }
        entry.audio = std::move (audio);
    }

    entry.kind = ImpulseEntry::Kind::embedded;
    entry.rate = (double) child["rate"];

    if (child.hasProperty ("factory"))
    {
        entry.factoryVersion = readFactoryImpulseVersion (child);
    }
    else
    {
        // Older states embedded the built-in rooms: recognise them so they stay references.
        CornerSource room;
        synthesiseFactoryImpulse (entry.corner, FactoryImpulses::roomVersion, room);
        entry.factoryVersion = sameAudio (room.getAudio(), room.sampleRate, *entry.audio, entry.rate) ? FactoryImpulses::roomVersion : 0;
    }
    entry.path = resolveSampleFolderPath (child["path"].toString(), expansion);
    return entry;
}
} // namespace

//==============================================================================
void KestrimonProcessor::writeImpulseEntries (juce::ValueTree& tree, bool embedAudio)
{
    // The copies share the slots' audio (moved into the shared form on this first copy), so
    // neither copying nor encoding (up to 147 MB of audio) holds the builder off the corners.
    std::array<CornerSource, numCorners> sources;
    {
        const juce::ScopedLock sl (cornersLock);
        for (int c = 0; c < numCorners; ++c)
        {
            auto& slot = corners[(size_t) c];
            if (slot.sharedAudio == nullptr && slot.audio.getNumSamples() > 0)
            {
                slot.sharedAudio = std::make_shared<const juce::AudioBuffer<float>> (std::move (slot.audio));
                slot.audio = {};
            }
            sources[(size_t) c] = slot;
        }
    }

    for (int c = 0; c < numCorners; ++c)
    {
        const auto& source = sources[(size_t) c];
        const auto& audio = source.getAudio();
        const int n = audio.getNumSamples();
        // A corner without audio (a failed or missing file) stays a reference to its path:
        // embedding nothing would make the whole state unreadable.
        const bool embed = embedAudio && n > 0 && audio.getNumChannels() > 0;

        juce::ValueTree entry (irType);
        entry.setProperty ("corner", c, nullptr);
        entry.setProperty ("rate", source.sampleRate, nullptr);
        entry.setProperty ("name", source.name, nullptr);
        entry.setProperty ("samples", n, nullptr);
        entry.setProperty ("path", embed || source.pendingPath.isEmpty() ? source.path : source.pendingPath, nullptr);
        const bool factory = source.factoryVersion != 0 && (embed || source.pendingPath.isEmpty());
        entry.setProperty ("factory", factory, nullptr);
        if (factory)
            entry.setProperty ("factoryVersion", (int) source.factoryVersion, nullptr);
        entry.setProperty ("referenceOnly", ! embed, nullptr);
        if (embed)
        {
            const auto* left = audio.getReadPointer (0);
            const auto* right = audio.getReadPointer (std::min (1, audio.getNumChannels() - 1));
            const auto text = encodeFloatBlock ({ left, right }, n);
            entry.setProperty ("audio", text, nullptr);
            // A host reading this state back meets the same text: it need not be decoded again.
            if (source.sharedAudio != nullptr && embeddedImpulseWouldRead (audio, source.sampleRate))
            {
                const auto key = EmbeddedAudioKey::of (text, (double) n, source.sampleRate);
                const juce::ScopedLock sl (cornersLock);
                embeddedTexts.remember (c, key, source.sharedAudio);
            }
        }
        for (const auto& point : source.shape)
        {
            juce::ValueTree env (envType);
            env.setProperty ("x", (double) point.x, nullptr);
            env.setProperty ("gain", (double) point.gain, nullptr);
            env.setProperty ("width", (double) point.width, nullptr);
            entry.appendChild (env, nullptr);
        }
        tree.appendChild (entry, nullptr);
    }
}

void KestrimonProcessor::readImpulseEntries (juce::ValueTree& tree, const juce::File& expansion, EmbeddedAudioKeyCache& keys)
{
    auto findKnownAudio = [this] (const EmbeddedAudioKey& key)
    {
        const juce::ScopedLock sl (cornersLock);
        return embeddedTexts.findAudio (key);
    };

    // Decoded from the last child to the first, like every child list the reader consumes, so
    // that the first entry of a corner is the one that stays.
    std::vector<ImpulseEntry> entries;
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        if (! child.hasType (irType))
            continue;
        entries.push_back (decodeEntry (child, expansion, keys, findKnownAudio));
        tree.removeChild (i, nullptr);
    }

    // Freed after the lock is released.
    std::vector<juce::AudioBuffer<float>> replaced;
    std::vector<SharedAudio> replacedShared;
    {
        const juce::ScopedLock sl (cornersLock);
        for (auto& entry : entries)
        {
            if (entry.kind == ImpulseEntry::Kind::drop)
                continue;
            auto& slot = corners[(size_t) entry.corner];

            if (entry.kind == ImpulseEntry::Kind::reference)
            {
                if (entry.factoryVersion != 0)
                {
                    synthesiseFactoryImpulse (entry.corner, entry.factoryVersion, slot);
                }
                else
                {
                    slot.pendingPath = entry.path;
                    slot.path = entry.path;
                    slot.factoryVersion = 0;
                    slot.name = entry.name;
                    slot.loadPending = entry.fileExists;
                    slot.statusText.clear();
                    if (! entry.fileExists)
                    {
                        slot.pendingPath.clear();
                        replaced.push_back (std::move (slot.audio));
                        slot.audio = {};
                        slot.sharedAudio.reset();
                        slot.statusText = missingImpulseText;
                        slot.computeOverview();
                    }
                    ++slot.requestCounter;
                }
                slot.shape = std::move (entry.shape);
                continue;
            }

            // The same buffer at the same rate keeps its overview.
            const bool sameOverview = slot.sharedAudio == entry.audio && slot.sampleRate == entry.rate;
            replaced.push_back (std::move (slot.audio));
            slot.audio = {};
            replacedShared.push_back (std::move (slot.sharedAudio));
            slot.sharedAudio = entry.audio;
            slot.factoryVersion = entry.factoryVersion;
            slot.path = entry.path;
            slot.shape = std::move (entry.shape);
            slot.sampleRate = entry.rate;
            slot.name = entry.name;
            slot.pendingPath.clear();
            slot.loadPending = false;
            slot.statusText.clear();
            ++slot.requestCounter;
            if (! sameOverview)
                slot.computeOverview();
            embeddedTexts.remember (entry.corner, entry.key, slot.sharedAudio);
        }
    }
}

bool KestrimonProcessor::resolveImpulseFiles (juce::ValueTree& tree, juce::String& error, const juce::Array<juce::File>& scannedFiles)
{
    const auto expansion = locateExpansionFolder();
    for (auto child : tree)
    {
        if (! child.hasType (irType) || (bool) child.getProperty ("factory", false))
            continue;
        const int corner = juce::jlimit (0, numCorners - 1, (int) child.getProperty ("corner", 0));
        const auto stored = child["path"].toString();

        if (stored.isNotEmpty())
        {
            const auto path = resolveReferencePath (stored, expansion);
            if (! isReadableFile (path))
            {
                error = "Missing impulse file: " + stored.fromLastOccurrenceOf ("/", false, false);
                return false;
            }
            if (path != stored)
            {
                child.setProperty ("path", path, nullptr);
                const juce::ScopedLock sl (cornersLock);
                corners[(size_t) corner].path = path;
            }
            continue;
        }

        // The audio came from no file (an older state): find the scanned file it was read from.
        CornerSource source;
        {
            const juce::ScopedLock sl (cornersLock);
            source = corners[(size_t) corner];
        }
        const auto& audio = source.getAudio();
        juce::String found;
        for (const auto& file : scannedFiles)
        {
            if (file.getFileNameWithoutExtension() != child["name"].toString() || ! isReadableFile (file.getFullPathName()))
                continue;
            auto result = CornerSourceLoader::readSourceFile (file.getFullPathName(), formatManager);
            if (result.error.isEmpty() && sameAudio (result.source.audio, result.source.sampleRate, audio, source.sampleRate))
            {
                found = file.getFullPathName();
                break;
            }
        }
        if (found.isEmpty())
        {
            error = "Reload impulse " + juce::String (corner + 1) + " from its file once to save a path preset";
            return false;
        }
        child.setProperty ("path", found, nullptr);
        const juce::ScopedLock sl (cornersLock);
        corners[(size_t) corner].path = found;
    }
    return true;
}
