#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/*  The list of recently loaded or saved preset and sound files: RecentSounds.json in the
    user's settings folder / "Kestrimon Tarnwell" (getUserSettingsBaseFolder: $XDG_CONFIG_HOME,
    else ~/.config; read from ~/.config while missing there), a JSON array of full paths, newest first, at most eight, no two equal
    (compared with case). Read through the guarded JSON reader (at most 65,536 bytes); written
    through a temporary file; no lock, the last writer wins.

    Threads: the caller's (builder thread after file jobs, message thread for the menu).
    Allocates; blocks on file I/O. Failures are silent: a refused file reads as an empty list. */

constexpr int maxRecentSounds = 8;
constexpr juce::int64 maxRecentSoundsBytes = 65536;

/** The standard file, from the environment at each call. */
juce::File getRecentSoundsFile();

/** The file's string elements in order, skipping non-strings and repeats, at most eight. */
std::vector<juce::String> readRecentSounds (const juce::File& file);

/** Puts path first in the file's list (removing its other entries, keeping eight at most) and
    writes the list back as a multi-line JSON array with CR LF line ends. */
void addRecentSound (const juce::File& file, const juce::String& path);
