#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/*  The folders the sound library treats as preset banks, and their file PresetBanks.xml.

    The list always starts with the user's own preset folder ("User presets"), then the
    factory bank ("Factory presets") when factory content with a "factory-bank.json" is
    installed, then the folders the user added. The file, shared by every instance on the
    machine, is UTF-8 XML written with a declaration and CR LF line ends:
        <PRESET_BANKS selected="/full/path/of/the/selected/bank">
          <FOLDER path="/an/added/folder"/>
        </PRESET_BANKS>
    Neither the user folder nor the factory folder is ever written as a FOLDER (either may be
    the "selected" value): both are recomputed at every load.

    A stored path is kept only when it is absolute (on Linux: begins with "/") and holds no CR,
    LF or TAB; folders compare exactly (membership, duplicates, the built-in banks, "selected"):
    two folders whose paths differ only in case are two banks. The file is read through the
    guarded XML reader (at most 1 MiB; a DOCTYPE or ENTITY refuses it); any refusal falls back
    to the defaults.

    Every change first re-reads the file, so a change another instance wrote since survives;
    there is no lock, the last writer wins. Writes go through a temporary file moved over the
    old one. Message thread in the product (the tests use any); blocks on small file I/O. */

/** getUserSettingsBaseFolder() ($XDG_CONFIG_HOME, else ~/.config) / "Kestrimon Halvane" /
    "PresetBanks.xml", where the list is saved; it is read through getUserSettingsFileToRead. */
juce::File getPresetBanksFile();

/** The user documents folder / "Kestrimon Halvane" / "Sounds" when that is a directory, else
    the user documents folder / "Kestrimon Audio" / "Kestrimon" / "Sounds" (existing or not). The
    documents folder is getUserDocumentsFolder(), the XDG Documents folder, or the home folder
    when the desktop disabled it. */
juce::File getDefaultSoundsFolder();

class PresetBankList
{
public:
    static constexpr juce::int64 maxFileBytes = 1048576;

    /** Sentences of the list's failures. */
    static constexpr const char* saveFailedSentence = "Could not remember the preset folders. Check folder permissions.";
    static constexpr const char* unavailableSentence = "That folder is unavailable. Choose an existing folder.";
    static constexpr const char* notRememberedSentence = "Choose a folder from the bank list.";
    static constexpr const char* builtInSentence = "Built-in banks stay in the library. Save edited sounds into User presets.";

    /** Loads at once. factoryFolder: the factory bank to offer instead of the installed one
        (which is offered only for the standard file); empty for none. */
    PresetBankList (juce::File listFile, juce::String userFolder,
                    std::optional<juce::File> factoryFolder = std::nullopt);

    /** Rebuilds the whole list from the defaults and the file. */
    void load();
    /** Writes the file; on failure reloads the list from it and fails with saveFailedSentence. */
    juce::Result save();
    /** Re-reads, then appends an existing directory (when not remembered) and selects it. */
    juce::Result addFolder (const juce::String& folder);
    /** Re-reads, then selects a remembered folder. */
    juce::Result selectFolder (const juce::String& folder);
    /** Re-reads, then forgets the selected folder (every entry equal to it) and selects the
        user folder; the built-in banks are refused. */
    juce::Result removeSelectedFolder();

    bool isFactoryBankSelected() const;
    bool isUserFolder (const juce::String& folder) const { return folder == userFolder; }
    bool isFactoryFolder (const juce::String& folder) const;
    bool isRemembered (const juce::String& folder) const;

    const juce::File& getListFile() const noexcept { return listFile; }
    const juce::String& getUserFolder() const noexcept { return userFolder; }
    const juce::String& getSelectedFolder() const noexcept { return selectedFolder; }
    const juce::String& getFactoryFolder() const noexcept { return factoryFolder; }
    const std::vector<juce::String>& getFolders() const noexcept { return folders; }

private:
    juce::File listFile;
    juce::String userFolder, selectedFolder, factoryFolder;
    std::vector<juce::String> folders;
    std::optional<juce::File> factoryOverride;
};
