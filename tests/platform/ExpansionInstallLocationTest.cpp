/*
 * Tests how the expansion install location is found. It checks how a record file is parsed into
 * one trimmed line, and where the user's record lies under XDG_DATA_HOME or its fallback. It also
 * checks that the user's record is read when no system-wide one exists. Each environment change is
 * confined to a block through ScopedEnvironment, and record files are written into a
 * TemporaryTestFolder.
 */
#include "platform/ExpansionInstallLocation.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using kestrimon::test::ScopedEnvironment;
using kestrimon::test::TemporaryTestFolder;

namespace
{
TEST (ExpansionInstallLocation, RecordTextIsOneCleanTrimmedLine)
{
    struct Case { const char* name; std::string bytes; const char* expected; };
    const std::string path = "/opt/Kestrimon Expansion";
    // Every rejected record reads as an empty string rather than a partial path: TwoLines gives
    // "", not its first line.
    const Case cases[] = {
        { "Plain", path, "/opt/Kestrimon Expansion" },
        { "TrailingNewLine", path + "\n", "/opt/Kestrimon Expansion" },
        { "SurroundingWhiteSpace", " \t" + path + " \r\n", "/opt/Kestrimon Expansion" },
        { "Utf8Name", "/opt/M\xc3\xbasica/Kestrimon Expansion", "/opt/M\xc3\xbasica/Kestrimon Expansion" },
        { "AtSizeLimit", path + std::string (65536 - path.size(), ' '), "/opt/Kestrimon Expansion" },
        { "OverSizeLimit", path + std::string (65537 - path.size(), ' '), "" },
        { "Empty", "", "" },
        { "OnlyWhiteSpace", " \r\n", "" },
        { "TwoLines", path + "\n" + path, "" },
        { "ZeroByte", path + std::string (1, '\0'), "" },
        { "InvalidUtf8", "/opt/\xff/Kestrimon Expansion", "" },
    };

    TemporaryTestFolder folder;

    for (const auto& c : cases)
    {
        const auto record = folder.writeBytes ("record", c.bytes);
        EXPECT_EQ (readExpansionLocationRecord (record), juce::String::fromUTF8 (c.expected)) << c.name;
    }

    // A missing file and a folder both read as empty rather than failing.
    EXPECT_EQ (readExpansionLocationRecord (folder.child ("missing")), juce::String());
    EXPECT_EQ (readExpansionLocationRecord (folder.get()), juce::String()) << "a folder is no record";
}

TEST (ExpansionInstallLocation, UserRecordFollowsXdgDataHome)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    {
        ScopedEnvironment env ("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ (getUserExpansionLocationRecord(), juce::File ("/srv/data/Kestrimon Audio/expansion-location"));
    }

    // A relative, empty or unset XDG_DATA_HOME is ignored, and the record falls back to the home
    // folder's .local/share.
    for (const char* notAbsolute : { "relative/data", "", static_cast<const char*> (nullptr) })
    {
        ScopedEnvironment env ("XDG_DATA_HOME", notAbsolute);
        EXPECT_EQ (getUserExpansionLocationRecord(), home.getChildFile (".local/share/Kestrimon Audio/expansion-location"))
            << (notAbsolute == nullptr ? "unset" : notAbsolute);
    }

    // The system-wide record path is fixed and does not follow XDG_DATA_HOME.
    EXPECT_EQ (getSystemExpansionLocationRecord(), juce::File ("/usr/share/kestrimon/expansion-location"));
}

TEST (ExpansionInstallLocation, UserRecordComesFirst)
{
    // The first expectation below needs no record anywhere, so a machine with a system-wide one
    // cannot run this test.
    if (getSystemExpansionLocationRecord().exists())
        GTEST_SKIP() << "this machine has a system-wide install record";

    TemporaryTestFolder folder;
    ScopedEnvironment env ("XDG_DATA_HOME", folder.get().getFullPathName().toRawUTF8());

    EXPECT_EQ (readExpansionInstallLocation(), juce::String());

    // The nested path mirrors getUserExpansionLocationRecord's layout under the folder now set as
    // XDG_DATA_HOME. The trailing newline is trimmed from the result.
    folder.writeBytes ("Kestrimon Audio/expansion-location", "/media/Kestrimon Expansion\n");
    EXPECT_EQ (readExpansionInstallLocation(), "/media/Kestrimon Expansion");
}
} // namespace
