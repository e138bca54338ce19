#include "state/StateTree.h"
#include "core/KestrimonProcessor.h"
#include "state/ModulationDestinations.h"
#include "evolve/Hashes.h"
#include "builder/ContentLocations.h"
#include "builder/FactoryImpulses.h"
#include <juce_cryptography/juce_cryptography.h>

#include <array>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

namespace
{
using StateTreeTypes::paramType;
using StateTreeTypes::fishType;
using StateTreeTypes::lfoCurveType;
using StateTreeTypes::lfoNodesType;
using StateTreeTypes::irType;
using StateTreeTypes::stepFxType;
const juce::Identifier idProp ("id"), valueProp ("value");
const char* const base64Alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

juce::ValueTree findParam (const juce::ValueTree& tree, const juce::String& id)
{
    for (auto child : tree)
        if (child.hasType (paramType) && child[idProp].toString() == id)
            return child;
    return {};
}

/** The "PARAM" children of a tree by "id", each the first of its ID (what findParam finds):
    a state read looks up some fifty IDs among several thousand children. Children appended
    through add() join; no "PARAM" child may be removed while it is in use. */
class ParamIndex
{
public:
    explicit ParamIndex (const juce::ValueTree& tree)
    {
        byId.reserve ((size_t) tree.getNumChildren());
        for (auto child : tree)
            if (child.hasType (paramType))
                byId.emplace (child[idProp].toString(), child);
    }

    juce::ValueTree find (const juce::String& id) const
    {
        const auto found = byId.find (id);
        return found != byId.end() ? found->second : juce::ValueTree();
    }

    void add (const juce::ValueTree& child) { byId.emplace (child[idProp].toString(), child); }

private:
    std::unordered_map<juce::String, juce::ValueTree> byId;
};

float readFloatLE (const char* bytes) noexcept
{
    auto bits = juce::ByteOrder::littleEndianInt (bytes);
    float v;
    std::memcpy (&v, &bits, 4);
    return v;
}

/** The "FISH" children's gene property names: each write and read of a state visits 2,816 of
    them, and an identifier made from a string is looked up in the shared string pool. */
const juce::Identifier& geneProperty (int gene)
{
    static const auto names = []
    {
        std::array<juce::Identifier, EvolveEngine::numGenes> ids;
        for (int g = 0; g < EvolveEngine::numGenes; ++g)
            ids[(size_t) g] = juce::Identifier ("gene" + juce::String (g));
        return ids;
    }();
    return names[(size_t) gene];
}

bool isFiniteNumber (const juce::var& v)
{
    if (v.isInt() || v.isInt64() || v.isBool())
        return true;
    return v.isDouble() && std::isfinite ((double) v);
}
} // namespace

bool decodeBase64Block (const juce::String& text, size_t count, juce::MemoryBlock& out)
{
    if (count > 18432000) // 12 s of stereo float audio at 192 kHz
        return false;
    // Checked on the raw bytes: embedded audio makes texts of up to 24.6 million characters.
    const auto prefix = std::to_string (count) + ".";
    // The held UTF-8 bytes and their strlen: counting them as code points would be a second
    // slow pass over the text.
    const char* bytes = text.toRawUTF8();
    const auto size = text.getCharPointer().sizeInBytes() - 1;
    if (size != prefix.size() + (8 * count + 5) / 6 || std::memcmp (bytes, prefix.data(), prefix.size()) != 0)
        return false;
    static const auto inAlphabet = []
    {
        std::array<bool, 256> table {};
        for (const char* c = base64Alphabet; *c != 0; ++c)
            table[(uint8_t) *c] = true;
        return table;
    }();
    for (size_t i = prefix.size(); i < size; ++i)
        if (! inAlphabet[(uint8_t) bytes[i]])
            return false;
    // The framework's bit order: character i holds bits 6i..6i+5 of the block, least
    // significant first, so three bytes make four characters.
    static const auto valueOf = []
    {
        std::array<uint8_t, 256> table {};
        for (int i = 0; i < 64; ++i)
            table[(uint8_t) base64Alphabet[i]] = (uint8_t) i;
        return table;
    }();
    juce::MemoryBlock block (count);
    auto* dest = static_cast<uint8_t*> (block.getData());
    const auto* chars = reinterpret_cast<const uint8_t*> (bytes) + prefix.size();
    for (size_t at = 0; at < count; at += 3, chars += 4)
    {
        uint32_t v = 0;
        const auto available = std::min<size_t> (4, size - (size_t) (chars - reinterpret_cast<const uint8_t*> (bytes)));
        for (size_t k = 0; k < available; ++k)
            v |= (uint32_t) valueOf[chars[k]] << (6 * k);
        for (size_t k = 0; k < 3 && at + k < count; ++k)
            dest[at + k] = (uint8_t) (v >> (8 * k));
    }
    out = std::move (block);
    return true;
}

juce::String encodeBase64Block (const void* data, size_t count)
{
    // The same text as MemoryBlock::toBase64Encoding, written without its per-bit reads.
    const auto prefix = std::to_string (count) + ".";
    const auto numChars = (8 * count + 5) / 6;
    std::string text (prefix.size() + numChars, '.');
    std::memcpy (text.data(), prefix.data(), prefix.size());
    auto* d = text.data() + prefix.size();
    const auto* src = static_cast<const uint8_t*> (data);
    size_t written = 0;
    for (size_t at = 0; at < count; at += 3)
    {
        uint32_t v = 0;
        for (size_t k = 0; k < 3 && at + k < count; ++k)
            v |= (uint32_t) src[at + k] << (8 * k);
        for (size_t k = 0; k < 4 && written < numChars; ++k, ++written)
            *d++ = base64Alphabet[(v >> (6 * k)) & 63];
    }
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

bool checkPresetTree (const juce::ValueTree& tree)
{
    return checkPresetTree (tree, {});
}

bool checkPresetTree (const juce::ValueTree& tree, const std::function<bool (const juce::ValueTree&)>& isKnownImpulse)
{
    for (auto child : tree)
    {
        if (child.hasType (paramType))
        {
            if (! isFiniteNumber (child[valueProp]))
                return false;
        }
        else if (child.hasType (lfoCurveType))
        {
            juce::MemoryBlock block;
            if (! decodeBase64Block (child["points"].toString(), 256, block))
                return false;
        }
        else if (child.hasType (irType) && ! (bool) child.getProperty ("referenceOnly", false)
                 && ! (isKnownImpulse && isKnownImpulse (child)))
        {
            juce::MemoryBlock block;
            if (! readEmbeddedImpulse (child, block))
                return false;
        }
    }
    return true;
}

namespace
{
bool isEmbeddableLength (double samples, double rate) noexcept
{
    return std::isfinite (samples) && std::isfinite (rate) && rate >= 8000.0 && rate <= 192000.0 && samples >= 1.0
        && samples <= 12.0 * rate && samples == std::floor (samples);
}

bool isEmbeddableSample (float v) noexcept
{
    return std::isfinite (v) && std::abs (v) <= 1024.0f;
}
} // namespace

bool readEmbeddedImpulse (const juce::ValueTree& entry, juce::MemoryBlock& out)
{
    const auto samples = (double) entry.getProperty ("samples", 0.0);
    const auto rate = (double) entry.getProperty ("rate", 0.0);
    if (! isEmbeddableLength (samples, rate))
        return false;

    const auto n = (size_t) samples;
    juce::MemoryBlock block;
    if (! decodeBase64Block (entry["audio"].toString(), 8 * n, block))
        return false;
    for (size_t i = 0; i < 2 * n; ++i)
        if (! isEmbeddableSample (readFloatLE (static_cast<const char*> (block.getData()) + 4 * i)))
            return false;
    out = std::move (block);
    return true;
}

bool embeddedImpulseWouldRead (const juce::AudioBuffer<float>& audio, double rate)
{
    const int n = audio.getNumSamples();
    if (audio.getNumChannels() != 2 || ! isEmbeddableLength ((double) n, rate))
        return false;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* samples = audio.getReadPointer (ch);
        if (! std::all_of (samples, samples + n, isEmbeddableSample))
            return false;
    }
    return true;
}

void copyLittleEndianFloats (const juce::MemoryBlock& block, size_t first, float* dest, int n) noexcept
{
    const auto* bytes = static_cast<const char*> (block.getData()) + 4 * first;
    for (int i = 0; i < n; ++i)
        dest[i] = readFloatLE (bytes + 4 * i);
}

juce::String encodeFloatBlock (std::initializer_list<const float*> channels, int n)
{
    juce::MemoryBlock block (channels.size() * (size_t) n * 4);
    auto* bytes = static_cast<char*> (block.getData());
    for (const auto* channel : channels)
        for (int i = 0; i < n; ++i, bytes += 4)
        {
            uint32_t bits;
            std::memcpy (&bits, channel + i, 4);
            bits = juce::ByteOrder::swapIfBigEndian (bits);
            std::memcpy (bytes, &bits, 4);
        }
    return encodeBase64Block (block.getData(), block.getSize());
}

//==============================================================================
void KestrimonProcessor::writeSchoolState (juce::ValueTree& tree)
{
    const auto snapshot = schoolState.readStepSnapshot();
    tree.setProperty ("schoolFormat", 4, nullptr);
    tree.setProperty ("schoolEpoch", (juce::int64) snapshot.epoch, nullptr);
    tree.setProperty ("schoolBars", (int) snapshot.bars, nullptr);
    for (int i = 0; i < SchoolSequencerState::numFish; ++i)
        tree.setProperty ("schoolPattern" + juce::String (i), (int) snapshot.pattern[(size_t) i], nullptr);
    tree.setProperty ("editorEvolveTab", editorEvolveTab.load(), nullptr);
}

juce::ValueTree KestrimonProcessor::writeStateTree (bool embedAudio)
{
    auto tree = copyParameterState();
    writeSchoolState (tree);

    if (auto evolveMode = findParam (tree, "evolvemode"); evolveMode.isValid())
        evolveMode.setProperty (valueProp, 0.0, nullptr);

    tree.setProperty ("randomModulationEnabled", randomModulationEnabled.load(), nullptr);
    tree.setProperty ("randomModulationRoutes", randomModulationRoutes.load(), nullptr);
    tree.setProperty ("randomModulationSections", randomModulationSections.load(), nullptr);

    {
        const juce::ScopedLock sl (fileLock);
        tree.setProperty ("evolveBufferPath", evolveBufferPath, nullptr);
    }

    tree.setProperty ("schema", 25, nullptr);
    tree.setProperty ("editorWidth", editorWidth.load(), nullptr);
    tree.setProperty ("editorHeight", editorHeight.load(), nullptr);
    tree.setProperty ("editorZoom", (double) editorZoom.load(), nullptr);
    tree.setProperty ("editorCorner", editorCorner.load(), nullptr);

    // Gene values live in the Evolve engine's table, not in the parameter state.
    for (auto child : tree)
    {
        if (! child.hasType (paramType))
            continue;
        const auto id = child[idProp].toString();
        if (! id.startsWith ("dna"))
            continue;
        if (auto* cell = parameterValues.find (idView (id)))
            child.setProperty (valueProp, (double) loadCell (*cell), nullptr);
    }

    tree.setProperty ("evolveGeneration", (int) evolveEngine->evolveGeneration.load(), nullptr);
    for (int f = 0; f < EvolveEngine::numFish; ++f)
    {
        juce::ValueTree fish (fishType);
        fish.setProperty ("index", f, nullptr);
        fish.setProperty ("locked", evolveEngine->locks[(size_t) f].load() != 0, nullptr);
        fish.setProperty ("mutationSeed", (juce::int64) evolveEngine->mutationSeeds[(size_t) f].load(), nullptr);
        for (int g = 0; g < EvolveEngine::numGenes; ++g)
            fish.setProperty (geneProperty (g), (double) evolveEngine->getGene (f, g), nullptr);
        tree.appendChild (fish, nullptr);
    }

    tree.setProperty ("editorLFOTab", editorLFOTab.load(), nullptr);
    for (int l = 0; l < numLfos; ++l)
        tree.setProperty ("lfoSnap" + juce::String (l + 1), lfoSnap[(size_t) l].load(), nullptr);

    writeLfoCurves (tree);

    {
        const juce::ScopedLock sl (cornersLock);
        tree.setProperty ("sampleFolder", firstFolder, nullptr);
        juce::Array<juce::var> folders;
        for (const auto& f : folderList)
            folders.add (f);
        tree.setProperty ("sampleFolders", folders, nullptr);
        tree.setProperty ("useInstalledExpansion", defaultFoldersInUse, nullptr);
    }
    writeImpulseEntries (tree, embedAudio);
    return tree;
}

juce::String KestrimonProcessor::computePresetFingerprint()
{
    auto tree = writeStateTree (false);
    for (int i = tree.getNumProperties(); --i >= 0;)
    {
        const auto name = tree.getPropertyName (i).toString();
        if (name.startsWith ("editor") || name == "selectedFish" || name == "evolveBufferPath" || name == "schoolBars")
            tree.removeProperty (name, nullptr);
    }
    juce::MemoryOutputStream bytes;
    tree.writeToStream (bytes);
    return juce::SHA256 (bytes.getData(), bytes.getDataSize()).toHexString();
}

void KestrimonProcessor::writeLfoCurves (juce::ValueTree& tree)
{
    std::array<float, LFOShape::tableSize> table {};
    for (int l = 0; l < numLfos; ++l)
    {
        lfoShapes[(size_t) l].fillTable (4, table.data());
        juce::ValueTree curve (lfoCurveType);
        curve.setProperty ("index", l, nullptr);
        curve.setProperty ("points", encodeFloatBlock ({ table.data() }, LFOShape::tableSize), nullptr);
        tree.appendChild (curve, nullptr);
    }
    for (int l = 0; l < numLfos; ++l)
    {
        const auto points = lfoShapes[(size_t) l].getCustomPoints();
        if (points.empty())
            continue;
        juce::ValueTree nodes (lfoNodesType);
        nodes.setProperty ("index", l, nullptr);
        for (const auto& point : points)
        {
            juce::ValueTree node ("NODE");
            node.setProperty ("x", (double) point.x, nullptr);
            node.setProperty ("y", (double) point.y, nullptr);
            node.setProperty ("bend", (double) point.bend, nullptr);
            nodes.appendChild (node, nullptr);
        }
        tree.appendChild (nodes, nullptr);
    }
}

void KestrimonProcessor::readLfoCurves (juce::ValueTree& tree)
{
    std::array<bool, numLfos> read {};
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (! child.hasType (lfoCurveType))
            continue;
        const int index = child.getProperty ("index", -1);
        juce::MemoryBlock block;
        if (index >= 0 && index < numLfos && decodeBase64Block (child["points"].toString(), 4 * LFOShape::tableSize, block))
        {
            std::array<float, LFOShape::tableSize> table {};
            copyLittleEndianFloats (block, 0, table.data(), LFOShape::tableSize);
            lfoShapes[(size_t) index].setTableValues (table.data());
            read[(size_t) index] = true;
        }
        tree.removeChild (i, nullptr);
    }
    for (int l = 0; l < numLfos; ++l)
    {
        if (read[(size_t) l])
            continue;
        std::array<float, LFOShape::tableSize> sine {};
        lfoShapes[(size_t) l].fillTable (0, sine.data());
        lfoShapes[(size_t) l].setTableValues (sine.data());
    }

    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (! child.hasType (lfoNodesType))
            continue;
        const int index = child.getProperty ("index", -1);
        const int count = child.getNumChildren();
        if (index >= 0 && index < numLfos && count >= 2 && count <= LFOShape::maxCustomPoints)
        {
            std::vector<LfoNode> points;
            points.reserve ((size_t) count);
            for (auto node : child)
                points.push_back ({ (float) (double) node.getProperty ("x", 0.0), (float) (double) node.getProperty ("y", 0.0),
                                    (float) (double) node.getProperty ("bend", 0.0) });
            lfoShapes[(size_t) index].setCustomPoints (points);
        }
        tree.removeChild (i, nullptr);
    }
}

void KestrimonProcessor::readSchoolState (const juce::ValueTree& tree)
{
    randomModulationEnabled.store ((bool) tree.getProperty ("randomModulationEnabled", false));
    randomModulationRoutes.store (juce::jlimit (1, 8, (int) tree.getProperty ("randomModulationRoutes", 4)));
    randomModulationSections.store ((int) tree.getProperty ("randomModulationSections", 3) & 31);

    std::array<uint16_t, SchoolSequencerState::numFish> pattern {};
    for (int i = 0; i < SchoolSequencerState::numFish; ++i)
        pattern[(size_t) i] = (uint16_t) (int) tree.getProperty ("schoolPattern" + juce::String (i), (int) schoolState.getDefaultPattern (i));
    const auto epoch = (uint32_t) (juce::int64) tree.getProperty ("schoolEpoch", 0);
    const auto bars = juce::jlimit (0, 16, (int) tree.getProperty ("schoolBars", 0));
    schoolState.writePattern (pattern, epoch, bars);

    editorEvolveTab.store ((bool) tree.getProperty ("editorEvolveTab", false));
}

void KestrimonProcessor::readStateTree (juce::ValueTree tree, bool applySampleFolders, bool fromHost)
{
    // The builder takes no snapshot of a half-read state (new audio, old trims): it would build
    // or keep impulses the read is about to replace. The read's end wakes it (the destructor below).
    struct ReadInProgress
    {
        explicit ReadInProgress (KestrimonProcessor& p) : owner (p) { owner.stateReadsInProgress.fetch_add (1, std::memory_order_acq_rel); }
        ~ReadInProgress()
        {
            owner.stateReadsInProgress.fetch_sub (1, std::memory_order_acq_rel);
            owner.wakeBuilderThread();
        }
        KestrimonProcessor& owner;
    } readInProgress (*this);

    // A tree that is not ours, or fails the whole-tree check, changes nothing. Impulse texts
    // the corners hold already passed the check.
    EmbeddedAudioKeyCache impulseKeys;
    auto isKnownImpulse = [this, &impulseKeys] (const juce::ValueTree& entry)
    {
        const auto key = impulseKeys.of (entry);
        const juce::ScopedLock sl (cornersLock);
        return embeddedTexts.isKnown (key);
    };
    if (! tree.hasType ("KESTRIMON") || ! checkPresetTree (tree, isKnownImpulse))
        return;

    // A reference to a built-in impulse of a version this build does not know refuses the
    // tree before anything is applied, so that the undo history survives it too.
    for (auto child : tree)
        if (child.hasType (irType) && (bool) child.getProperty ("referenceOnly", false) && (bool) child.getProperty ("factory", false)
            && readFactoryImpulseVersion (child) == 0)
            return;

    tree = tree.createCopy();

    // The old state's undo steps would bring back values of a state that is gone.
    clearUndoHistory();

    // The active preset comes only from the host's blob, and only a preset or sound file.
    if (fromHost)
    {
        const juce::ScopedLock sl (fileLock);
        const auto path = tree.getProperty ("activePresetFile").toString();
        const bool absolute = path.startsWithChar ('/');
        const juce::File file = absolute ? juce::File (path) : juce::File();
        if (absolute && (file.hasFileExtension (".ktpreset") || file.hasFileExtension (".ktsound")))
        {
            activePresetFile = file.getFullPathName();
            cleanPresetFingerprint = tree.getProperty ("cleanPresetFingerprint").toString();
        }
        else
        {
            activePresetFile.clear();
            cleanPresetFingerprint.clear();
        }
        statusText.clear();
    }
    tree.removeProperty ("activePresetFile", nullptr);
    tree.removeProperty ("cleanPresetFingerprint", nullptr);

    // A parameter that no longer exists.
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType (paramType) && tree.getChild (i)[idProp].toString() == "stretchpreservepitch")
            tree.removeChild (i, nullptr);

    ParamIndex params (tree); // kept up to date by appendParam below

    // Every known value snapped onto its parameter's legal grid.
    for (auto child : tree)
    {
        if (! child.hasType (paramType))
            continue;
        const auto id = child[idProp].toString();
        if (const auto found = rangedParametersById.find (idView (id)); found != rangedParametersById.end())
        {
            auto* p = found->second;
            const auto& range = p->getNormalisableRange();
            const float legal = range.snapToLegalValue ((float) (double) child[valueProp]);
            child.setProperty (valueProp, (double) legal, nullptr);
        }
    }

    // The folders the tree names, re-rooted onto the expansion installed here.
    const auto expansion = locateExpansionFolder();
    std::vector<juce::String> namedFolders;
    bool namesFolders = false;
    if (applySampleFolders)
    {
        namedFolders = collectPresetSampleFolders (tree, expansion);
        namesFolders = tree.hasProperty ("sampleFolders") || tree.hasProperty ("sampleFolder") || ! namedFolders.empty();
    }

    // The factory bank's marks have served the file job's choice of folders; a state keeps none.
    for (auto* name : { "factoryExpansionPreset", "factoryName", "factoryCategory", "factoryDescription", "factoryBankVersion" })
        tree.removeProperty (name, nullptr);

    // Parameters older states lack.
    auto appendParam = [&tree, &params] (const juce::String& id, const juce::var& value)
    {
        juce::ValueTree child (paramType);
        child.setProperty (idProp, id, nullptr);
        child.setProperty (valueProp, value, nullptr);
        tree.appendChild (child, nullptr);
        params.add (child);
        return child;
    };
    const std::pair<const char*, double> laterParameters[] = { { "globalbpmsync", 0.0 }, { "evolvespectralhold", 0.0 },
                                                               { "evolveengine", 0.0 },  { "wetoffset", 0.0 },
                                                               { "wetoffsetsync", 0.0 }, { "wetoffsetdivision", 4.0 } };
    for (const auto& [id, value] : laterParameters)
        if (! params.find (id).isValid())
            appendParam (id, value);
    {
        auto evolveMode = params.find ("evolvemode");
        if (! evolveMode.isValid())
            evolveMode = appendParam ("evolvemode", 0.0);
        evolveMode.setProperty (valueProp, 0.0, nullptr);
    }

    // Leftovers of the step effects this build no longer has, and of their editor tab.
    tree.removeChild (tree.getChildWithName (stepFxType), nullptr);
    tree.removeProperty ("editorFXTab", nullptr);
    tree.removeProperty ("editorFXStep", nullptr);

    // Evolve generation and the fish.
    evolveEngine->evolveGeneration.store (std::max (0, (int) tree.getProperty ("evolveGeneration", 0)));
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (! child.hasType (fishType))
            continue;
        const int index = child.getProperty ("index", -1);
        if (index >= 0 && index < EvolveEngine::numFish)
        {
            evolveEngine->locks[(size_t) index].store ((bool) child.getProperty ("locked", false) ? 1 : 0);
            const auto seed = child.hasProperty ("mutationSeed")
                                  ? (uint32_t) (juce::int64) child["mutationSeed"]
                                  : EvolveEngine::defaultMutationSeed (index);
            evolveEngine->mutationSeeds[(size_t) index].store (seed);
            for (int g = 0; g < EvolveEngine::numGenes; ++g)
            {
                auto gene = (float) (double) child.getProperty (geneProperty (g), 0.0);
                gene = std::isfinite (gene) ? juce::jlimit (-1.0f, 1.0f, gene) : 0.0f;
                evolveEngine->setGene (index, g, gene);
            }
        }
        tree.removeChild (i, nullptr);
    }

    // LFO curves and nodes, then the corners' impulses (their paths re-rooted onto the
    // expansion found above).
    readLfoCurves (tree);
    readImpulseEntries (tree, expansion, impulseKeys);

    // Older states get what they sounded with, not today's defaults (which the fill below
    // would give them): no Z axis before schema 2, and no low soothe or wet unity where the
    // state lacks them.
    const int schema = tree.getProperty ("schema", 1);
    if (schema < 2)
        appendParam ("z", 0.0);
    if (! params.find ("lowsoothe").isValid())
        appendParam ("lowsoothe", 0.0);
    if (! params.find ("wetunity").isValid())
        appendParam ("wetunity", 0.0);

    // Every parameter the tree lacks: genes from the table, the rest at their defaults.
    {
        for (auto* p : getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (ranged == nullptr || params.find (ranged->paramID).isValid())
                continue;
            double value;
            if (ranged->paramID.startsWith ("dna"))
            {
                auto* cell = parameterValues.find (idView (ranged->paramID));
                value = cell != nullptr ? (double) loadCell (*cell) : 0.0;
            }
            else
            {
                value = ranged->convertFrom0to1 (ranged->getDefaultValue());
            }
            appendParam (ranged->paramID, value);
        }
    }

    // Editor settings, limited to what the editor can show.
    editorWidth.store (juce::jlimit (840, 3200, (int) tree.getProperty ("editorWidth", 1280)));
    editorHeight.store (juce::jlimit (748, 2850, (int) tree.getProperty ("editorHeight", 1140)));
    editorCorner.store (juce::jlimit (0, 7, (int) tree.getProperty ("editorCorner", 0)));
    {
        const auto zoom = (double) tree.getProperty ("editorZoom", 0.0);
        editorZoom.store (std::isfinite (zoom) && zoom >= 0.875 ? (float) std::min (zoom, 2.0) : 0.0f);
    }
    editorLFOTab.store ((bool) tree.getProperty ("editorLFOTab", false));
    for (int l = 0; l < numLfos; ++l)
        lfoSnap[(size_t) l].store ((bool) tree.getProperty ("lfoSnap" + juce::String (l + 1), false));

    // The legacy cloud stays off and is never a target. A value that is already 0 keeps
    // its stored type, so that a state read and written again stays byte-identical.
    if (auto cloud = params.find ("cloud"); cloud.isValid() && (double) cloud[valueProp] != 0.0)
        cloud.setProperty (valueProp, 0, nullptr);
    {
        const auto& list = getModulationDestinations();
        for (int l = 0; l < numLfos; ++l)
            for (int r = 0; r < numRoutes; ++r)
            {
                auto target = params.find ("lfo" + juce::String (l + 1) + "target" + (r > 0 ? juce::String (r + 1) : juce::String()));
                if (! target.isValid())
                    continue;
                const int index = (int) target.getProperty (valueProp, 0);
                if (index >= 0 && index < list.size() && list[index].startsWith ("cloud"))
                    target.setProperty (valueProp, 0, nullptr);
            }
    }

    // The folders the tree names: the installed expansion's, rescanned by the builder, when
    // the state followed it and every folder lies inside an expansion; else those folders as
    // they are, not remembered as the user's list.
    if (namesFolders)
    {
        const bool followExpansion = (bool) tree.getProperty ("useInstalledExpansion", false)
                                     && std::all_of (namedFolders.begin(), namedFolders.end(),
                                                     [] (const juce::String& f) { return findExpansionRoot (juce::File (f)) != juce::File(); });
        if (followExpansion)
        {
            {
                const juce::ScopedLock sl (cornersLock);
                defaultFoldersInUse = true;
                setSampleFolderList (namedFolders);
            }
            wakeBuilderThread();
        }
        else
        {
            setSampleFolders (namedFolders, false);
        }
    }

    // The Evolve buffer's file.
    {
        const juce::ScopedLock sl (fileLock);
        // Kept only when it names a regular file, so that a state can never make a later
        // buffer load open a FIFO or a device.
        const auto path = tree.getProperty ("evolveBufferPath", juce::String()).toString();
        evolveBufferPath = juce::File::isAbsolutePath (path) && CornerSourceLoader::isRegularFile (path) ? path : juce::String();
    }

    // States before schema 19 start without mutation, whatever they stored.
    if (schema < 19)
        if (auto mutation = params.find ("evolvemutation"); mutation.isValid())
            mutation.setProperty (valueProp, 0.0, nullptr);

    // Randomisation, the school's patterns and the editor's Evolve tab.
    readSchoolState (tree);

    // Genes are not held by the parameter state: push the tree's values into the table. They
    // are taken before the parameter state sees the tree, which rewrites them through their
    // normalised form (a few ulps off).
    std::vector<std::pair<float*, float>> genes;
    genes.reserve ((size_t) (EvolveEngine::numFish * EvolveEngine::numGenes));
    for (auto child : tree)
    {
        const auto id = child[idProp].toString();
        if (child.hasType (paramType) && id.startsWith ("dna"))
            if (auto* cell = parameterValues.find (idView (id)))
                genes.emplace_back (*cell, juce::jlimit (-1.0f, 1.0f, (float) (double) child[valueProp]));
    }
    parameters.replaceState (tree);
    for (const auto& [cell, value] : genes)
        storeCell (cell, value);

    // The builder is woken as the read ends (readInProgress's destructor) and then loads and
    // prepares the corners.
}

juce::String KestrimonProcessor::getEvolveBufferPath() const
{
    const juce::ScopedLock sl (fileLock);
    return evolveBufferPath;
}

juce::String KestrimonProcessor::getActivePresetFile() const
{
    const juce::ScopedLock sl (fileLock);
    return activePresetFile;
}

void KestrimonProcessor::setActivePresetIdentity (const juce::String& file, const juce::String& fingerprint)
{
    const juce::ScopedLock sl (fileLock);
    activePresetFile = file;
    cleanPresetFingerprint = fingerprint;
}
