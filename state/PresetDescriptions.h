#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <utility>
#include <vector>

/*  Preset descriptions, the factory bank index and the factory references of a saved preset.

    Description files are JSON objects mapping a key to a description text: presets inside the
    factory presets folder share "FactoryPresetDescriptions.json" in the user's settings
    folder / "Kestrimon Halvane" (getUserSettingsBaseFolder: $XDG_CONFIG_HOME, else
    ~/.config; read from ~/.config while missing there; key: the path relative to the factory
    folder, with slashes); any other preset uses "preset-descriptions.json" in its own folder
    (key: its file name). A
    bank's "factory-bank.json" (shipped, never written) lists its presets' categories and
    descriptions. Every file is read through the guarded JSON reader; writers go through a
    temporary file, and writers of description files in any process are serialised by the
    per-user lock "KestrimonPresetDescriptions".

    Threads: the caller's (the builder thread for file jobs, the message thread for the editor).
    Every call allocates and blocks on file I/O; savePresetDescription waits up to 250 ms for
    the lock. */

/** An ordered key → text table. Keys name preset files and compare exactly: "Hall.ktpreset"
    and "hall.ktpreset" are two presets on Linux, each with its own description. */
class DescriptionTable
{
public:
    /** The entry's value, or nothing. */
    std::optional<juce::String> find (const juce::String& key) const;
    bool contains (const juce::String& key) const { return find (key).has_value(); }
    /** Replaces the value of an existing key or appends the entry. */
    void set (const juce::String& key, const juce::String& value);
    void remove (const juce::String& key);
    void clear() { entries.clear(); }
    const std::vector<std::pair<juce::String, juce::String>>& getEntries() const noexcept { return entries; }

private:
    std::vector<std::pair<juce::String, juce::String>> entries;
};

struct DescriptionLocation
{
    juce::File file;
    juce::String key;
};

struct FactoryBankIndex
{
    DescriptionTable descriptions, categories;
};

constexpr juce::int64 maxDescriptionFileBytes = 1048576;
constexpr juce::int64 maxFactoryBankBytes = 262144;
constexpr int maxDescriptionLength = 1024;
constexpr int descriptionLockTimeoutMs = 250;
inline const char* const descriptionLockName = "KestrimonPresetDescriptions";

/** Where a preset's description lives, and under which key. */
DescriptionLocation getPresetDescriptionLocation (const juce::File& preset, const juce::File& factoryPresetsFolder);

/** Adds the file's entries to the table; true with the table untouched when the file does not
    exist. False when it is refused or not an object; false with the table cleared when a value
    is not a string. */
bool readDescriptionsFile (const juce::File& file, DescriptionTable& table);

/** The bank folder's "factory-bank.json" as two tables; both empty when missing or refused. */
FactoryBankIndex loadFactoryBankIndex (const juce::File& bankFolder);

/** The description the factory bank index gives a preset (the factory folder's index when the
    preset lies inside it, else its own folder's), empty when none. */
juce::String getFactoryDescription (const juce::File& preset, const juce::File& factoryPresetsFolder);

/** Stores a preset's description (trimmed, at most 1,024 characters); a text equal to the
    baseline (the given one, else the factory description) removes the key, a text equal to the
    stored one writes nothing. Fails with "This preset moved or was removed.", "The description
    is too long.", "Another instance is saving a description. Try again.", "Could not read the
    bank's existing descriptions.", "This bank's description file is full." or "Could not save
    the description. Check the folder permissions."; a failure leaves the file as it was. */
juce::Result savePresetDescription (const juce::File& preset, const juce::String& description,
                                    const std::optional<juce::String>& baseline = std::nullopt);
/** The same against a given factory presets folder. */
juce::Result savePresetDescription (const juce::File& preset, const juce::String& description,
                                    const std::optional<juce::String>& baseline, const juce::File& factoryPresetsFolder);

/** Before a path preset is written: when the file is one of the factory bank's presets, marks
    the tree with the bank's references (name, category, description, bank version), points its
    sample folders at the common expansion folder and re-roots its file-backed impulses that lie
    in the expansion onto it. Otherwise the tree is left alone. */
void addFactoryReferences (juce::ValueTree& tree, const juce::File& preset);
/** The same against a given factory presets folder and common expansion folder. */
void addFactoryReferences (juce::ValueTree& tree, const juce::File& preset, const juce::File& factoryPresetsFolder,
                           const juce::File& commonExpansionFolder);
