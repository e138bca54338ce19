#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The interface settings file: dark mode and ECO mode, shared by every instance in the process
    and never part of the host state. It is a properties file in XML,
    <settings folder>/Kestrimon Tarnwell/Kestrimon Tarnwell.interface.settings, where the
    settings folder is getUserSettingsBaseFolder(): $XDG_CONFIG_HOME, else ~/.config. While the
    file is missing there it is read from ~/.config (getUserSettingsFileToRead), and the first
    change saved there carries the older file's other settings over.

    Message thread for writes; the readers run once per process from the caches' first use, on
    whichever thread asks first. */

/** ECO mode: 0 automatic, 1 on, 2 off. */
enum EcoMode : int { ecoAuto = 0, ecoOn = 1, ecoOff = 2 };

juce::PropertiesFile::Options interfaceSettingsOptions();
/** The settings file itself, from the environment at each call. JUCE 7 puts properties files
    in the home folder on Linux, and its userApplicationDataDirectory ignores $XDG_CONFIG_HOME,
    so the file is named here rather than left to the options. */
juce::File interfaceSettingsFile();

/** "on" → 1, "off" → 2, anything else (case-sensitive) → 0. */
int parseEcoMode (const juce::String& stored) noexcept;
/** Reads "bandlightEcoMode" from the file; 0 when the file or key is missing. Opens the file. */
int readEcoModeSetting();

/** The process-wide ECO mode, read once from the file on first use. */
int& ecoModeSetting();

/** Stores mode in the process-wide cache and the file. Touches the file only when mode differs
    from the cached value; returns true when it did (a failed save is not reported otherwise). */
bool writeEcoModeSetting (int mode);
/** Writes "darkMode" as integer text. The caller flips design::darkModeSetting itself. */
void writeDarkModeSetting (bool dark);

namespace design
{
/** "darkMode" read as a bool; false when the file or key is missing. Opens the file. */
bool readDarkModeSetting();
} // namespace design
