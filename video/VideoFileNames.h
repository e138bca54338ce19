#pragma once

#include "video/VideoTakeSettings.h"

#include <juce_core/juce_core.h>

namespace kestrimon
{
/** Names proposed for video takes. Any thread; no shared state.

    The name is the take's trimmed title, " - " and its trimmed subtitle (either alone when the
    other is empty), without control characters, made a legal file name
    (juce::File::createLegalFileName: the characters file names may not hold removed, at most
    128 characters), trimmed, without trailing spaces and full stops; "Untitled" when nothing is
    left. A name whose part before the first full stop is a device name that Windows reserves
    (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, any case) gets "Video " in front, so the file
    can be copied to any system. No extension. */
juce::String makeVideoFileName (const VideoTakeSettings& settings);

/** folder / name + ".mp4", or the first of name + " - 2.mp4", " - 3.mp4", ... that does not
    exist yet (checks the disk; creates nothing). */
juce::File nextFreeVideoFile (const VideoTakeSettings& settings, const juce::File& folder);

/** Where takes are proposed: "Kestrimon" inside the user's Videos folder (XDG_VIDEOS_DIR, else
    ~/Videos; the home folder when the desktop disabled it). Not created here. */
juce::File videoTakeFolder();
} // namespace kestrimon
