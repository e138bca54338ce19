#pragma once

#include "builder/ContentLocations.h"
#include "platform/ExpansionInstallLocation.h"
#include "platform/UserFolders.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kestrimon::test
{
/** Installs expansion folders in the (isolated) user's Music and Documents folders and writes
    the per-user install record, and removes all of them again on both ends of its life, so
    every test starts with no expansion in the user's folders.

    Tests that use it must call canRun() first: it refuses to touch a HOME that is not the
    temporary one set up by the test main, and reports machine-wide content (the common
    application-data candidates or the system-wide install record) that would change what
    locateExpansionFolder finds. */
class UserExpansionScope
{
public:
    UserExpansionScope() { clear(); }
    ~UserExpansionScope() { clear(); }

    static bool canRun (juce::String& whyNot)
    {
        if (! homeIsIsolated())
            whyNot = "HOME is not an isolated test folder";
        else if (getCommonExpansionFolder().exists()
                 || juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory)
                        .getChildFile ("Kestrimon/Halvane").exists()
                 || getSystemExpansionLocationRecord().exists())
            whyNot = "this machine has system-wide Kestrimon expansion content";
        else
            return true;

        return false;
    }

    static juce::File music() { return getUserMusicFolder(); }
    static juce::File documents() { return getUserDocumentsFolder(); }

    /** Creates `base` / "Kestrimon Expansion" with the given sub-folders (relative paths) and
        empty files, and returns it. */
    static juce::File install (const juce::File& base,
                               const std::vector<const char*>& subFolders,
                               const std::vector<const char*>& files = {})
    {
        const auto expansion = base.getChildFile ("Kestrimon Expansion");
        expansion.createDirectory();

        for (auto* s : subFolders)
            expansion.getChildFile (s).createDirectory();

        for (auto* f : files)
        {
            const auto file = expansion.getChildFile (f);
            file.getParentDirectory().createDirectory();
            file.create();
        }

        return expansion;
    }

    static void writeRecord (const juce::String& text)
    {
        const auto record = getUserExpansionLocationRecord();
        record.getParentDirectory().createDirectory();
        record.replaceWithText (text);
    }

private:
    static bool homeIsIsolated()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                   .getFullPathName().contains ("kestrimon-test-home");
    }

    static void clear()
    {
        // Never delete anything in a real user's folders.
        if (! homeIsIsolated())
            return;

        music().getChildFile ("Kestrimon Expansion").deleteRecursively();
        documents().getChildFile ("Kestrimon Expansion").deleteRecursively();
        getUserExpansionLocationRecord().deleteFile();
    }
};
} // namespace kestrimon::test

/** Skips the current test when UserExpansionScope cannot run here. */
#define KESTRIMON_REQUIRE_ISOLATED_EXPANSION()                         \
    do                                                                  \
    {                                                                   \
        juce::String whyNot;                                            \
        if (! kestrimon::test::UserExpansionScope::canRun (whyNot))     \
            GTEST_SKIP() << whyNot;                                     \
    } while (false)
