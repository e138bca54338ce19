#pragma once

#include <juce_core/juce_core.h>

/*  Where the expansion installer recorded the folder it installed into.

    On Linux the installer leaves a small text file holding one absolute path, the installed
    "Kestrimon Expansion" folder:
      1. per user:     $XDG_DATA_HOME/Kestrimon Audio/expansion-location
                       ($XDG_DATA_HOME unset, empty or relative: ~/.local/share)
      2. system-wide:  /usr/share/kestrimon/expansion-location
    The first record that yields a path wins. A record is taken only when it opens, holds
    1..65,536 bytes, no zero byte and valid UTF-8; its text trimmed of white space at both ends
    is the path, and a text still holding CR, LF or TAB (more than one line) gives nothing.

    The caller decides whether the path qualifies (absolute, named "Kestrimon Expansion",
    existing, not empty); this layer only reads the record.

    Threads: any; no shared state. Blocking: reads up to two small files. */

/** The per-user record file (whether or not it exists). */
juce::File getUserExpansionLocationRecord();

/** The system-wide record file (whether or not it exists). */
juce::File getSystemExpansionLocationRecord();

/** The text of one record file as described above, or an empty string. */
juce::String readExpansionLocationRecord (const juce::File& recordFile);

/** The installer's recorded install location: the per-user record, else the system-wide one;
    empty when neither yields a path. */
juce::String readExpansionInstallLocation();
