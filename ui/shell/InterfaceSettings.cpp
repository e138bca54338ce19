/*
 * Reads and writes the interface's dark-mode and ECO-mode settings in one XML properties file.
 * Reads open the file wherever getUserSettingsFileToRead finds it. Writes always open the file at
 * interfaceSettingsFile() and first copy in the properties of an older file read from elsewhere,
 * so saving one key keeps the others. The ECO mode is cached in a function-local static on first
 * use, and writeEcoModeSetting updates that cache before saving.
 */
#include "ui/shell/InterfaceSettings.h"

#include "platform/UserFolders.h"

namespace
{
const char* const darkModeKey = "darkMode";
const char* const ecoModeKey = "bandlightEcoMode";

// Each call builds a new PropertiesFile, so a read sees the file as it is at that moment.
std::unique_ptr<juce::PropertiesFile> openInterfaceSettingsToRead()
{
    return std::make_unique<juce::PropertiesFile> (getUserSettingsFileToRead (interfaceSettingsFile()), interfaceSettingsOptions());
}

/** The file under the settings folder, holding what was read, so that a change saved there keeps
    the other settings of a file that so far was only read from an older place. */
std::unique_ptr<juce::PropertiesFile> openInterfaceSettingsToWrite()
{
    const auto target = interfaceSettingsFile();
    auto file = std::make_unique<juce::PropertiesFile> (target, interfaceSettingsOptions());

    // When the read location differs from the target, every property of the older file is copied
    // in before the caller sets its key, so the first save carries them over.
    if (const auto source = getUserSettingsFileToRead (target); source != target)
        file->addAllPropertiesFrom (juce::PropertiesFile (source, interfaceSettingsOptions()));

    return file;
}
} // namespace

juce::PropertiesFile::Options interfaceSettingsOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Kestrimon Tarnwell";
    o.filenameSuffix = "interface.settings";
    o.folderName = "Kestrimon Tarnwell";
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.commonToAllUsers = false;
    return o;
}

juce::File interfaceSettingsFile()
{
    const auto o = interfaceSettingsOptions();
    return getUserSettingsBaseFolder()
        .getChildFile (o.folderName)
        .getChildFile (o.applicationName + "." + o.filenameSuffix);
}

int parseEcoMode (const juce::String& stored) noexcept
{
    if (stored == "on")
        return ecoOn;
    if (stored == "off")
        return ecoOff;
    return ecoAuto;
}

int readEcoModeSetting()
{
    // A missing file or key yields an empty string, which parseEcoMode maps to ecoAuto.
    return parseEcoMode (openInterfaceSettingsToRead()->getValue (ecoModeKey, {}));
}

int& ecoModeSetting()
{
    // Initialised once, on the first call from any thread, so the file is read at most once per
    // process for this key.
    static int mode = readEcoModeSetting();
    return mode;
}

bool writeEcoModeSetting (int mode)
{
    auto& cached = ecoModeSetting();
    // An unchanged mode returns without opening or saving the file.
    if (cached == mode)
        return false;

    // The cache changes before the save, so a save that fails still leaves the new mode in effect
    // for this process.
    cached = mode;
    auto file = openInterfaceSettingsToWrite();
    // Any mode other than ecoOn or ecoOff is stored as "auto", matching parseEcoMode's fallback.
    file->setValue (ecoModeKey, mode == ecoOn ? "on" : mode == ecoOff ? "off" : "auto");
    file->saveIfNeeded();
    return true;
}

void writeDarkModeSetting (bool dark)
{
    auto file = openInterfaceSettingsToWrite();
    file->setValue (darkModeKey, dark ? 1 : 0);
    file->saveIfNeeded();
}

namespace design
{
bool readDarkModeSetting()
{
    // Not cached: every call opens the file.
    return openInterfaceSettingsToRead()->getBoolValue (darkModeKey, false);
}
} // namespace design
