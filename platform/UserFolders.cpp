/*
 * Resolves the XDG base folders from an absolute environment variable or a place under home, and
 * the user's Music, Documents and Videos folders from user-dirs.dirs in the settings base.
 * readXdgUserFolder parses that file line by line, and the last matching assignment wins;
 * getUserFolder falls back under home only when no assignment is found. Settings reads fall back
 * from the current base to ~/.config when the file exists only there.
 */
#include "platform/UserFolders.h"

#include <cstdlib>

namespace
{
// A larger user-dirs file is ignored as if it were missing.
constexpr juce::int64 maxUserDirsBytes = 65536;

juce::File getHomeFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

/** The text inside a double-quoted shell word with its backslash escapes undone, or nullopt
    when the value is not one quoted word. */
std::optional<juce::String> unquote (const juce::String& value)
{
    if (! value.startsWithChar ('"'))
        return std::nullopt;

    juce::String text;

    // Walks from the character after the opening quote; a backslash takes the next character as it
    // is, so "a\"b" yields a"b.
    for (int i = 1; i < value.length(); ++i)
    {
        auto c = value[i];

        if (c == '"')
        {
            const auto rest = value.substring (i + 1).trim();
            // After the closing quote only blanks or a # comment may follow; "x"y is not one
            // quoted word.
            return rest.isEmpty() || rest.startsWithChar ('#') ? std::optional<juce::String> (text) : std::nullopt;
        }

        if (c == '\\' && i + 1 < value.length())
            c = value[++i];

        text += juce::String::charToString (c);
    }

    return std::nullopt; // no closing quote
}

juce::File getUserFolder (const char* name, const char* fallbackUnderHome)
{
    const auto home = getHomeFolder();
    const auto userDirs = getUserSettingsBaseFolder().getChildFile ("user-dirs.dirs");
    // A disabled folder (an empty File) is a present value and is kept; only a missing assignment
    // falls back under home.
    return readXdgUserFolder (userDirs, name, home).value_or (home.getChildFile (fallbackUnderHome));
}
} // namespace

juce::File getXdgBaseFolder (const char* variable, const char* fallbackUnderHome)
{
    if (const char* value = std::getenv (variable))
    {
        const auto path = juce::String (juce::CharPointer_UTF8 (value));

        // An empty or relative value falls through to the place under home.
        if (path.startsWithChar ('/'))
            return juce::File (path);
    }

    return getHomeFolder().getChildFile (fallbackUnderHome);
}

juce::File getUserSettingsBaseFolder()
{
    return getXdgBaseFolder ("XDG_CONFIG_HOME", ".config");
}

juce::File getUserSettingsFileToRead (const juce::File& settingsFile)
{
    if (settingsFile.exists())
        return settingsFile;

    const auto base = getUserSettingsBaseFolder();
    const auto dotConfig = getHomeFolder().getChildFile (".config");

    // When the base is ~/.config itself there is no older place to look.
    if (base == dotConfig || ! settingsFile.isAChildOf (base))
        return settingsFile;

    // e.g. base /data/cfg and file /data/cfg/app/s.xml give ~/.config/app/s.xml.
    const auto older = dotConfig.getChildFile (settingsFile.getRelativePathFrom (base));
    return older.existsAsFile() ? older : settingsFile;
}

std::optional<juce::File> readXdgUserFolder (const juce::File& userDirsFile, const juce::String& name, const juce::File& home)
{
    if (! userDirsFile.existsAsFile() || userDirsFile.getSize() > maxUserDirsBytes)
        return std::nullopt;

    juce::StringArray lines;
    userDirsFile.readLines (lines);

    std::optional<juce::File> folder;

    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();

        // The prefix includes '=', so XDG_MUSIC_DIR_X= does not match XDG_MUSIC_DIR, and # comment
        // lines never match.
        if (! trimmed.startsWith (name + "="))
            continue;

        const auto value = unquote (trimmed.fromFirstOccurrenceOf ("=", false, false));

        // An unparseable assignment is skipped and leaves any earlier one in force.
        if (! value.has_value())
            continue;

        // e.g. "$HOME/Musik" with home /home/u gives /home/u/Musik (substring 6 drops "$HOME/");
        // home itself gives an empty File.
        if (*value == "$HOME" || *value == "$HOME/")
            folder = juce::File();
        else if (value->startsWith ("$HOME/"))
            folder = home.getChildFile (value->substring (6));
        else if (value->startsWithChar ('/'))
            folder = juce::File (*value);
        else
            folder = juce::File();
    }

    return folder;
}

juce::File getUserMusicFolder()
{
    return getUserFolder ("XDG_MUSIC_DIR", "Music");
}

juce::File getUserDocumentsFolder()
{
    return getUserFolder ("XDG_DOCUMENTS_DIR", "Documents");
}

juce::File getUserVideosFolder()
{
    return getUserFolder ("XDG_VIDEOS_DIR", "Videos");
}
