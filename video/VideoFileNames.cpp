/*
 * Builds the proposed file name for a video take from its title and subtitle, finds the first such
 * name not yet used in a folder, and gives the folder where takes go. nextFreeVideoFile calls
 * makeVideoFileName, so both use the same stem.
 */
#include "video/VideoFileNames.h"

#include "platform/UserFolders.h"

namespace kestrimon
{
namespace
{
bool isReservedDeviceName (const juce::String& name)
{
    // Only the part before the first full stop counts, so "nul.txt" and "Con.mp4" both match;
    // uppercasing makes the test ignore case.
    const auto stem = name.upToFirstOccurrenceOf (".", false, false).toUpperCase();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    // Exactly four characters ending in a digit 1 to 9: "COM3" matches, while "COM0" and "COM10"
    // do not.
    return stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT"))
           && stem[3] >= '1' && stem[3] <= '9';
}
} // namespace

juce::String makeVideoFileName (const VideoTakeSettings& settings)
{
    auto name = settings.title.trim();
    const auto sub = settings.subtitle.trim();
    if (sub.isNotEmpty())
        name = name.isEmpty() ? sub : name + " - " + sub;

    juce::String printable;
    // Characters below 32 and 127 are dropped without a replacement, so a tab between two words
    // joins them.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (const auto c = *p; c >= 32 && c != 127)
            printable += juce::String::charToString (c);

    name = juce::File::createLegalFileName (printable).trim();
    // Trimming leaves trailing full stops in place, so this loop strips "Take. ." down to "Take".
    while (name.endsWithChar (' ') || name.endsWithChar ('.'))
        name = name.dropLastCharacters (1);

    if (name.isEmpty())
        return "Untitled";
    // The check runs on the cleaned name, so the title "Aux" becomes "Video Aux".
    return isReservedDeviceName (name) ? "Video " + name : name;
}

juce::File nextFreeVideoFile (const VideoTakeSettings& settings, const juce::File& folder)
{
    const auto name = makeVideoFileName (settings);
    auto file = folder.getChildFile (name + ".mp4");
    // With "Demo.mp4" and "Demo - 2.mp4" present, this returns "Demo - 3.mp4".
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile (name + " - " + juce::String (n) + ".mp4");
    return file;
}

juce::File videoTakeFolder()
{
    auto videos = getUserVideosFolder();
    if (videos == juce::File())
        videos = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return videos.getChildFile ("Kestrimon");
}
} // namespace kestrimon
