#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/*  The user's folders as the XDG conventions place them on Linux.

    Base folders come from an environment variable holding an absolute path ($XDG_DATA_HOME,
    $XDG_CONFIG_HOME); unset, empty or relative, they fall back to their place under the home
    folder. The user's Music and Documents folders come from the user-dirs file,
    $XDG_CONFIG_HOME/user-dirs.dirs, which the desktop writes as shell assignments:
        XDG_MUSIC_DIR="$HOME/Musik"
        XDG_DOCUMENTS_DIR="/data/papers"
    A value is "$HOME/" followed by a path, or an absolute path, in double quotes with the
    shell's backslash escapes; the last assignment of a name wins, as when the shell reads it.
    A value that is the home folder itself means the folder is disabled. Without a file or an
    assignment the folders are ~/Music, ~/Documents and ~/Videos.

    The settings files live under $XDG_CONFIG_HOME as well (getUserSettingsBaseFolder), so the
    user-dirs file and the settings always come from the same folder. The framework's
    userApplicationDataDirectory is not used for them: on Linux it never reads the variable.
    Earlier versions wrote every settings file under ~/.config whatever the variable said, so a
    settings file missing under the variable is read from ~/.config (getUserSettingsFileToRead);
    writes always go under the variable, and the old file is left as it is.

    Threads: any; no shared state. Blocking: reads one small file. */

/** `variable`'s absolute path, else home / fallback (e.g. "XDG_DATA_HOME", ".local/share"). */
juce::File getXdgBaseFolder (const char* variable, const char* fallbackUnderHome);

/** The base folder of every settings file: $XDG_CONFIG_HOME when it is set and absolute,
    else ~/.config (also when it is unset, empty or relative). Read from the environment on
    each call; the folder is not created. */
juce::File getUserSettingsBaseFolder();

/** The file to read the settings file `settingsFile` from, where `settingsFile` is where its
    store writes it. That is `settingsFile` itself, unless it is missing, lies under a settings
    base that $XDG_CONFIG_HOME moved away from ~/.config, and the same relative path under
    ~/.config is a file: then that older file. Files outside the settings base (a store opened
    on a file of its own) are always read where they are. */
juce::File getUserSettingsFileToRead (const juce::File& settingsFile);

/** What `userDirsFile` assigns to `name` (e.g. "XDG_MUSIC_DIR"), with "$HOME" read as `home`:
    nullopt when the file is missing, oversized (over 64 KiB) or does not assign the name; an
    empty File when the folder is disabled or the value is neither "$HOME/..." nor absolute. */
std::optional<juce::File> readXdgUserFolder (const juce::File& userDirsFile, const juce::String& name, const juce::File& home);

/** The user's Music folder (XDG_MUSIC_DIR, else ~/Music); empty File when disabled. */
juce::File getUserMusicFolder();

/** The user's Documents folder (XDG_DOCUMENTS_DIR, else ~/Documents); empty File when disabled. */
juce::File getUserDocumentsFolder();

/** The user's Videos folder (XDG_VIDEOS_DIR, else ~/Videos); empty File when disabled. */
juce::File getUserVideosFolder();
