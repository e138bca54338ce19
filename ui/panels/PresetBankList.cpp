/*
 * Keeps the ordered list of preset-bank folders and stores it as XML. load rebuilds everything
 * from scratch. The user folder always comes first. Next comes a factory folder, but only when its
 * candidate holds factory-bank.json. Then comes each valid FOLDER path from the file that is not
 * already listed, and finally the stored selection if it names a listed folder. addFolder,
 * selectFolder and removeSelectedFolder each call load first, then edit memory, then call save.
 * When the write fails, save reloads so memory matches the file again.
 */
#include "ui/panels/PresetBankList.h"

#include "builder/ContentLocations.h"
#include "builder/SampleFolderList.h"
#include "platform/FileDurability.h"
#include "platform/UserFolders.h"
#include "state/GuardedFiles.h"

#include <algorithm>

// load compares listFile with this path: only the standard file gets the installed factory bank.
juce::File getPresetBanksFile()
{
    return getUserSettingsBaseFolder()
        .getChildFile ("Kestrimon Halvane")
        .getChildFile ("PresetBanks.xml");
}

juce::File getDefaultSoundsFolder()
{
    // The Documents folder the expansion lookup and the desktop read ($XDG_CONFIG_HOME's
    // user-dirs file); one the desktop disabled is the home folder itself.
    auto documents = getUserDocumentsFolder();
    if (documents == juce::File())
        documents = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto own = documents.getChildFile ("Kestrimon Halvane").getChildFile ("Sounds");
    // The first location wins only when it is already a directory. Otherwise the second path is
    // returned whether or not it exists.
    if (own.isDirectory())
        return own;
    return documents.getChildFile ("Kestrimon Audio").getChildFile ("Kestrimon").getChildFile ("Sounds");
}

PresetBankList::PresetBankList (juce::File file, juce::String user, std::optional<juce::File> factory)
    : listFile (std::move (file)), userFolder (std::move (user)), factoryOverride (std::move (factory))
{
    load();
}

bool PresetBankList::isFactoryFolder (const juce::String& folder) const
{
    return factoryFolder.isNotEmpty() && folder == factoryFolder;
}

bool PresetBankList::isFactoryBankSelected() const
{
    return isFactoryFolder (selectedFolder);
}

bool PresetBankList::isRemembered (const juce::String& folder) const
{
    return containsFolderPath (folders, folder);
}

void PresetBankList::load()
{
    // Cleared first, so a factory folder found by an earlier load does not survive once its marker
    // file is gone.
    factoryFolder = {};
    // Example: with no override and a list file elsewhere (such as a test file), the candidate is
    // an empty File and no factory bank is offered.
    const auto candidate = factoryOverride.has_value()
                               ? *factoryOverride
                               : (listFile == getPresetBanksFile() ? getFactoryPresetsFolder() : juce::File());
    if (candidate != juce::File() && candidate.getChildFile ("factory-bank.json").existsAsFile())
        factoryFolder = candidate.getFullPathName();

    // save never writes the user folder or the factory folder, so both are recomputed here on
    // every load.
    folders = { userFolder };
    selectedFolder = userFolder;
    if (factoryFolder.isNotEmpty())
    {
        folders.push_back (factoryFolder);
        selectedFolder = factoryFolder; // the factory bank is the default selection
    }

    // With no parsed root or a different root tag, the defaults above stay, and the factory bank
    // is selected when present.
    const auto root = parseXmlFileSafely (getUserSettingsFileToRead (listFile), maxFileBytes);
    if (root == nullptr || ! root->hasTagName ("PRESET_BANKS"))
        return;

    for (auto* child : root->getChildIterator())
    {
        const auto path = child->getStringAttribute ("path");
        // isRemembered checks the entries listed so far, including the built-in ones. A path
        // listed twice, or one equal to the user or factory folder, is kept once.
        if (child->hasTagName ("FOLDER") && isValidFolderPath (path) && ! isRemembered (path))
            folders.push_back (path);
    }

    const auto selected = root->getStringAttribute ("selected");
    const auto match = std::find (folders.begin(), folders.end(), selected);
    if (selected.isNotEmpty() && match != folders.end())
        selectedFolder = *match;
}

juce::Result PresetBankList::save()
{
    juce::XmlElement root ("PRESET_BANKS");
    root.setAttribute ("selected", selectedFolder);
    // Index 0 is the user folder; the factory check skips that bank wherever it sits. Example:
    // {user, factory, /a} writes only /a.
    for (size_t i = 1; i < folders.size(); ++i)
        if (! isFactoryFolder (folders[i]))
            root.createNewChildElement ("FOLDER")->setAttribute ("path", folders[i]);

    // The framework's default format: the XML declaration, UTF-8 and CR LF line ends.
    const auto text = root.toString (juce::XmlElement::TextFormat());
    const auto folderMade = listFile.getParentDirectory().createDirectory().wasOk() && listFile.getParentDirectory().isDirectory();
    if (folderMade && writeFileDurably (listFile, text.toRawUTF8(), text.getNumBytesAsUTF8()).ok())
        return juce::Result::ok();

    // Discards the unsaved change, so the getters report what the file holds.
    load(); // the list returns to what the file holds
    return juce::Result::fail (saveFailedSentence);
}

juce::Result PresetBankList::addFolder (const juce::String& folder)
{
    // Re-reading first merges changes another instance saved, so this edit lands on top of them.
    load();
    if (! isValidFolderPath (folder) || ! juce::File (folder).isDirectory())
        return juce::Result::fail (unavailableSentence);
    if (! isRemembered (folder))
        folders.push_back (folder);
    // Also selects an already remembered folder, so adding a known folder just switches to it.
    selectedFolder = folder;
    return save();
}

juce::Result PresetBankList::selectFolder (const juce::String& folder)
{
    load();
    const auto match = std::find (folders.begin(), folders.end(), folder);
    if (folder.isEmpty() || match == folders.end())
        return juce::Result::fail (notRememberedSentence);
    selectedFolder = *match;
    return save();
}

juce::Result PresetBankList::removeSelectedFolder()
{
    // Captured before load, because load resets selectedFolder to the default.
    const auto remembered = selectedFolder;
    load();
    if (isUserFolder (remembered) || isFactoryFolder (remembered))
        return juce::Result::fail (builtInSentence);
    // Erasing starts after index 0 and removes every duplicate. If the path has already left the
    // file, nothing is erased but the save still runs.
    folders.erase (std::remove (folders.begin() + 1, folders.end(), remembered), folders.end());
    selectedFolder = userFolder;
    return save();
}
