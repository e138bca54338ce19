#include "ui/shell/InterfaceSettings.h"

#include "platform/UserFolders.h"

namespace
{
const char* const darkModeKey = "darkMode";
const char* const ecoModeKey = "bandlightEcoMode";

std::unique_ptr<juce::PropertiesFile> openInterfaceSettings()
{
    return std::make_unique<juce::PropertiesFile> (interfaceSettingsFile(), interfaceSettingsOptions());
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
    return parseEcoMode (openInterfaceSettings()->getValue (ecoModeKey, {}));
}

int& ecoModeSetting()
{
    static int mode = readEcoModeSetting();
    return mode;
}

bool writeEcoModeSetting (int mode)
{
    auto& cached = ecoModeSetting();
    if (cached == mode)
        return false;

    cached = mode;
    auto file = openInterfaceSettings();
    file->setValue (ecoModeKey, mode == ecoOn ? "on" : mode == ecoOff ? "off" : "auto");
    file->saveIfNeeded();
    return true;
}

void writeDarkModeSetting (bool dark)
{
    auto file = openInterfaceSettings();
    file->setValue (darkModeKey, dark ? 1 : 0);
    file->saveIfNeeded();
}

namespace design
{
bool readDarkModeSetting()
{
    return openInterfaceSettings()->getBoolValue (darkModeKey, false);
}
} // namespace design
