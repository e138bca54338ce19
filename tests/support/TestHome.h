#pragma once

#include <cstdlib>
#include <string>

namespace kestrimon::test
{
/** Points HOME and the XDG folders at a fresh temporary folder. Called first in every test
    main, before JUCE looks at them, so that no test reads or writes the real user's settings,
    presets or sample folders. XDG_CONFIG_HOME is deliberately not ~/.config, so any settings
    file or user-dirs reader that looks in ~/.config instead of the variable fails its tests. */
inline void isolateUserFolders()
{
    char pattern[] = "/tmp/kestrimon-test-home-XXXXXX";
    if (const char* dir = ::mkdtemp (pattern))
    {
        const std::string home (dir);
        ::setenv ("HOME", home.c_str(), 1);
        ::setenv ("XDG_CONFIG_HOME", (home + "/xdg-config").c_str(), 1);
        ::setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    }
}
} // namespace kestrimon::test
