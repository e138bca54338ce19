#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

/*  Where the factory content lives, and how stored paths follow it.

    Factory content (sample folders and "Factory Presets") ships as an expansion folder named
    "Kestrimon Expansion" (or, for content of the edition, "Kestrimon Halvane Expansion") that
    an installer may place in several locations. Paths stored in SampleFolders.xml, presets and
    the host state may point into an expansion folder of another machine or an older place;
    they are re-rooted onto the installed expansion when they no longer exist, and never
    replaced by a path that does not exist.

    Linux notes:
    - A path is absolute when it begins with "/"; paths are compared exactly, as everywhere in
      the folder lists ("/data/drums" and "/data/Drums" are two folders). Only the well-known
      names (the expansion folders, "Factory Presets") are recognised ignoring case.
    - The installer's record of its install location is a text file, not a registry value
      (see platform/ExpansionInstallLocation.h).
    - The common application-data folder is juce::File::commonApplicationDataDirectory
      ("/opt"), so the common expansion folder is "/opt/Kestrimon/Expansions/Kestrimon Expansion";
      the user's Music and Documents folders are the XDG user folders of user-dirs.dirs, else
      ~/Music and ~/Documents (platform/UserFolders.h); a disabled one is not searched.
    - Audio file names match the wildcard ignoring case, so "Kick.WAV" counts as it would on
      a case-insensitive file system.

    Every function here is free of state and safe on any thread (message, builder, panel scan
    threads); each looks at the file system (and the install record) on every call, so results
    change when the user installs or moves content. They allocate and block on file-system
    calls: never call them on the audio thread, and call locateExpansionFolder once per scan
    or state read, not per file. No function here reports an error. */

/** The wildcard of the source audio files: "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3". */
extern const char* const audioFileWildcard;

/** True when a file name matches audioFileWildcard, ignoring case. */
bool matchesAudioFileWildcard (const juce::String& fileName);

/** True when the last component of `folder` is "Kestrimon Expansion" or
    "Kestrimon Halvane Expansion" (ignoring case). */
bool isExpansionFolderName (const juce::File& folder);

/** The common expansion folder: the common application-data folder / "Kestrimon" /
    "Expansions/Kestrimon Expansion". It need not exist. */
juce::File getCommonExpansionFolder();

/** The first qualifying candidate, in this order: installLocation; the common expansion
    folder; the common application-data folder /
    "Kestrimon/Halvane/Expansions/Kestrimon Halvane Expansion"; musicFolder /
    "Kestrimon Expansion"; documentsFolder / "Kestrimon Expansion". A candidate qualifies when
    it is not empty, is an existing folder, and holds a sub-folder or directly an audio file
    (hidden entries count). Empty File when none qualifies. Empty arguments are skipped. */
juce::File pickExpansionFolder (const juce::File& installLocation,
                                const juce::File& musicFolder,
                                const juce::File& documentsFolder);

/** The installed expansion folder, or an empty File. The recorded install location is the
    first candidate only when it is absolute and named "Kestrimon Expansion". */
juce::File locateExpansionFolder();

/** The nearest enclosing folder of `path` (itself included) that is named like an expansion
    folder, or an empty File. */
juce::File findExpansionRoot (const juce::File& path);

/** Re-roots a stored path onto the installed expansion.

    Returns `path` unchanged when it is not absolute, exists, or lies in no expansion folder;
    otherwise the installed expansion (expansionOverride when given, even when that is an empty
    File meaning "none installed"; else locateExpansionFolder) joined with the path relative to
    its old expansion root, provided that exists; else `path` unchanged. */
juce::String resolveSampleFolderPath (const juce::String& path,
                                      const std::optional<juce::File>& expansionOverride = std::nullopt);

/** The located expansion (or, when none, the common expansion folder) / "Factory Presets".
    It need not exist. */
juce::File getFactoryPresetsFolder();

/** The default sample folders: [the located expansion] when it exists and holds a visible
    sub-folder other than "Factory Presets" or, directly, a visible audio file; else empty
    (an expansion holding only factory presets offers no samples). */
std::vector<juce::String> getDefaultSampleFolders();

/** The sample folders a preset's state tree names, without duplicates (compared exactly).

    When the tree's "sampleFolders" property is an array, only its valid folder paths count,
    each re-rooted with resolveSampleFolderPath. Otherwise the re-rooted "sampleFolder", then
    the folder of each non-factory "IR" child's re-rooted "path" unless that folder equals or
    lies inside one already listed. Relative paths and paths with CR, LF or TAB are ignored. */
std::vector<juce::String> collectPresetSampleFolders (const juce::ValueTree& presetState,
                                                      const std::optional<juce::File>& expansionOverride = std::nullopt);
