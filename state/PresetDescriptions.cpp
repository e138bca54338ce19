/*
 * Stores per-preset description texts in JSON key→text files and reads a bank's
 * "factory-bank.json" index. relativeKey decides the location: presets under the factory folder
 * share one settings-folder file keyed by relative path, and any other preset uses a file beside
 * it keyed by its name. savePresetDescription reads that table under an inter-process lock,
 * compares the text with the baseline from the factory index, and rewrites the whole table.
 * addFactoryReferences uses the same index to stamp a factory preset's tree before it is saved.
 * DescriptionTable is a vector searched linearly, so entries keep their insertion order.
 */
#include "state/PresetDescriptions.h"

#include "builder/ContentLocations.h"
#include "platform/FileDurability.h"
#include "platform/InterProcessFileLock.h"
#include "platform/UserFolders.h"
#include "state/GuardedFiles.h"

namespace
{
/** The path of `file` relative to `folder` with slashes, or nothing when it is not inside. */
std::optional<juce::String> relativeKey (const juce::File& file, const juce::File& folder)
{
    // An unset folder (a default File) counts as no factory folder, so every preset then uses its
    // own folder's file.
    if (folder == juce::File() || ! file.isAChildOf (folder))
        return std::nullopt;
    // Backslashes become slashes so a key reads the same on every platform, e.g.
    // "Pads\Warm.ktpreset" becomes "Pads/Warm.ktpreset".
    return file.getRelativePathFrom (folder).replaceCharacter ('\\', '/');
}

juce::String stringProperty (const juce::var& object, const char* name)
{
    const auto& value = object[name];
    // Missing or non-string values become an empty string, so a malformed bank entry still yields
    // a key with empty text.
    return value.isString() ? value.toString() : juce::String();
}
} // namespace

std::optional<juce::String> DescriptionTable::find (const juce::String& key) const
{
    // First match wins; set never adds a second entry for a key, so there is at most one.
    for (const auto& [k, v] : entries)
        if (k == key)
            return v;
    return std::nullopt;
}

void DescriptionTable::set (const juce::String& key, const juce::String& value)
{
    for (auto& [k, v] : entries)
    {
        if (k == key)
        {
            v = value;
            return;
        }
    }
    // Appending keeps the insertion order, which is the order the JSON object is later written in.
    entries.emplace_back (key, value);
}

void DescriptionTable::remove (const juce::String& key)
{
    // Drops every entry with the key; an absent key leaves the table unchanged.
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [&] (const auto& entry) { return entry.first == key; }),
                   entries.end());
}

DescriptionLocation getPresetDescriptionLocation (const juce::File& preset, const juce::File& factoryPresetsFolder)
{
    // Keying by relative path keeps same-named presets in different factory subfolders apart
    // within the one shared file.
    if (const auto key = relativeKey (preset, factoryPresetsFolder))
        return { getUserSettingsBaseFolder()
                     .getChildFile ("Kestrimon Halvane/FactoryPresetDescriptions.json"),
                 *key };

    return { preset.getSiblingFile ("preset-descriptions.json"), preset.getFileName() };
}

bool readDescriptionsFile (const juce::File& file, DescriptionTable& table)
{
    // The file read may be a fallback location while the target is missing; no source at all is an
    // empty table, not an error.
    const auto source = getUserSettingsFileToRead (file);
    if (! source.exists())
        return true;

    const auto value = readJsonFileSafely (source, maxDescriptionFileBytes);
    auto* object = value.getDynamicObject();
    // A refused or unparsable file gives no object and fails, as does an array, so only a key→text
    // object is accepted.
    if (object == nullptr || value.isArray())
        return false;

    for (const auto& property : object->getProperties())
    {
        if (! property.value.isString())
        {
            // Entries already added are dropped, so a caller never rewrites the file from half a
            // table.
            table.clear();
            return false;
        }
        table.set (property.name.toString(), property.value.toString());
    }
    return true;
}

FactoryBankIndex loadFactoryBankIndex (const juce::File& bankFolder)
{
    FactoryBankIndex index;
    const auto file = bankFolder.getChildFile ("factory-bank.json");
    if (! file.existsAsFile())
        return index;

    // Indexing a void value yields void, so a refused read or a missing "presets" key leaves both
    // tables empty.
    const auto presets = readJsonFileSafely (file, maxFactoryBankBytes)["presets"];
    if (const auto* list = presets.getArray())
    {
        for (const auto& entry : *list)
        {
            // An entry without a "file" string is stored under the empty key; a later entry for
            // the same file overwrites an earlier one.
            const auto key = stringProperty (entry, "file");
            index.descriptions.set (key, stringProperty (entry, "description"));
            index.categories.set (key, stringProperty (entry, "category"));
        }
    }
    return index;
}

juce::String getFactoryDescription (const juce::File& preset, const juce::File& factoryPresetsFolder)
{
    const auto inFactory = relativeKey (preset, factoryPresetsFolder);
    // Outside the factory folder the preset's own folder is treated as a bank, looked up by file
    // name.
    const auto bankFolder = inFactory ? factoryPresetsFolder : preset.getParentDirectory();
    const auto key = inFactory ? *inFactory : preset.getFileName();
    return loadFactoryBankIndex (bankFolder).descriptions.find (key).value_or (juce::String());
}

juce::Result savePresetDescription (const juce::File& preset, const juce::String& description,
                                    const std::optional<juce::String>& baseline)
{
    return savePresetDescription (preset, description, baseline, getFactoryPresetsFolder());
}

juce::Result savePresetDescription (const juce::File& preset, const juce::String& description,
                                    const std::optional<juce::String>& baseline, const juce::File& factoryPresetsFolder)
{
    // The preset and the text.
    if (! preset.existsAsFile())
        return juce::Result::fail ("This preset moved or was removed.");
    const auto text = description.trim();
    if (text.length() > maxDescriptionLength)
        return juce::Result::fail ("The description is too long.");

    // Where, under the lock.
    const auto location = getPresetDescriptionLocation (preset, factoryPresetsFolder);
    // The lock spans read, compare and write, so two instances saving into the same table cannot
    // lose each other's edit.
    const ScopedInterProcessFileLock lock (descriptionLockName, descriptionLockTimeoutMs);
    if (! lock.isLocked())
        return juce::Result::fail ("Another instance is saving a description. Try again.");

    // The stored table; nothing to write when the text is already what readers get.
    DescriptionTable table;
    if (! readDescriptionsFile (location.file, table))
        return juce::Result::fail ("Could not read the bank's existing descriptions.");
    // The baseline is what readers see when no key is stored. With factory text "Warm pad", no
    // stored entry and "Warm pad" submitted, the check below succeeds without writing.
    const auto base = baseline ? *baseline : getFactoryDescription (preset, factoryPresetsFolder);
    if (table.find (location.key).value_or (base) == text)
        return juce::Result::ok();

    // The new table as JSON, bounded.
    if (text == base)
        table.remove (location.key);
    else
        table.set (location.key, text);

    auto object = std::make_unique<juce::DynamicObject>();
    for (const auto& [key, value] : table.getEntries())
        object->setProperty (key, value);
    const auto json = juce::JSON::toString (juce::var (object.release()), false, 15);
    const auto utf8 = json.toUTF8();
    // sizeInBytes counts the terminating null; the bound equals the reader's limit, so a file
    // written here can be read back.
    const auto size = utf8.sizeInBytes() - 1;
    if ((juce::int64) size > maxDescriptionFileBytes)
        return juce::Result::fail ("This bank's description file is full.");

    // Written through a temporary file.
    const auto folder = location.file.getParentDirectory();
    // createDirectory also succeeds when the folder exists; the durable write leaves the old file
    // in place on failure.
    if (folder.createDirectory().failed() || ! writeFileDurably (location.file, utf8.getAddress(), size).ok())
        return juce::Result::fail ("Could not save the description. Check the folder permissions.");

    return juce::Result::ok();
}

void addFactoryReferences (juce::ValueTree& tree, const juce::File& preset)
{
    addFactoryReferences (tree, preset, getFactoryPresetsFolder(), getCommonExpansionFolder());
}

void addFactoryReferences (juce::ValueTree& tree, const juce::File& preset, const juce::File& factoryFolder,
                           const juce::File& expansion)
{
    // Only the bank's own presets.
    const auto key = relativeKey (preset, factoryFolder);
    if (! key)
        return;
    const auto index = loadFactoryBankIndex (factoryFolder);
    // Only presets listed in the bank's index are stamped; other files in the folder are left
    // alone.
    if (! index.categories.contains (*key) && ! index.descriptions.contains (*key))
        return;

    // The bank's references; the sample folders follow the common expansion.
    const auto expansionPath = expansion.getFullPathName();
    tree.setProperty ("factoryExpansionPreset", true, nullptr);
    tree.setProperty ("factoryBankVersion", 1, nullptr);
    tree.setProperty ("factoryName", preset.getFileNameWithoutExtension(), nullptr);
    tree.setProperty ("factoryCategory", index.categories.find (*key).value_or (juce::String()), nullptr);
    tree.setProperty ("factoryDescription", index.descriptions.find (*key).value_or (juce::String()), nullptr);
    tree.setProperty ("sampleFolder", expansionPath, nullptr);
    tree.setProperty ("sampleFolders", juce::Array<juce::var> { juce::var (expansionPath) }, nullptr);
    tree.setProperty ("useInstalledExpansion", false, nullptr);

    // Impulse files inside the expansion are re-rooted onto it.
    const auto oldExpansion = factoryFolder.getParentDirectory();
    for (auto child : tree)
    {
        // Only direct children are visited; impulses flagged factory are skipped.
        if (! child.hasType ("IR") || (bool) child["factory"])
            continue;
        const auto stored = child["path"].toString();
        // Relative paths are left as stored.
        if (! juce::File::isAbsolutePath (stored))
            continue;
        const juce::File path (stored);
        if (path.isAChildOf (oldExpansion))
            child.setProperty ("path", expansion.getChildFile (path.getRelativePathFrom (oldExpansion)).getFullPathName(),
                               nullptr);
    }
}
