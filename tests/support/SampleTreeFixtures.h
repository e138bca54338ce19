#pragma once

#include <juce_core/juce_core.h>

namespace kestrimon::test
{
/** Fills `root` with `folders` sub-folders "folder0".. each holding `filesPerFolder` empty
    audio files ("take<n>.wav" for even n, "take<n>.flac" for odd n) and one "readme.txt",
    plus a link "folder0/loop" back to `root`: a large tree for the sample-folder scan. */
inline void writeSampleTree (const juce::File& root, int folders, int filesPerFolder)
{
    root.createDirectory();
    for (int d = 0; d < folders; ++d)
    {
        const auto sub = root.getChildFile ("folder" + juce::String (d));
        sub.createDirectory();
        for (int f = 0; f < filesPerFolder; ++f)
            sub.getChildFile ("take" + juce::String (f) + (f % 2 == 0 ? ".wav" : ".flac")).create();
        sub.getChildFile ("readme.txt").create();
    }
    root.createSymbolicLink (root.getChildFile ("folder0/loop"), true);
}
} // namespace kestrimon::test
