/*
 * Exercises the preset bank list: the user bank comes first, the factory bank second when it has
 * content, and remembered folders follow. The list is stored as an XML file, and folders are
 * selected by exact path. BankFolders builds a temporary tree with the list file, user and factory
 * locations and two extra folders; each call to list() makes a fresh list that reads the file. The
 * tests cover defaults, byte-exact saving, refused files, case-sensitive paths, the add, select
 * and remove rules, rereading before each change, failed saves and the default folder locations.
 */
#include "platform/UserFolders.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryTestFolder.h"
#include "ui/panels/PresetBankList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace preset_bank_list_test
{
using kestrimon::test::TemporaryTestFolder;
using kestrimon::test::readAllBytes;

namespace
{
std::vector<std::string> labelsOf (const PresetBankList& list)
{
    std::vector<std::string> out;
    for (const auto& f : list.getFolders())
        out.push_back (f.toStdString());
    return out;
}

// Every saved file starts with this declaration and a blank line, each ending in CR LF.
const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

struct BankFolders
{
    TemporaryTestFolder folder;
    juce::File listFile = folder.child ("config/PresetBanks.xml");
    juce::String user = folder.child ("User").getFullPathName();
    // Not created here; installFactory gives it content.
    juce::File factory = folder.child ("Factory");
    juce::File extra = folder.makeFolder ("Banks/Extra");
    juce::File other = folder.makeFolder ("Banks/Other");

    void installFactory() const { folder.writeBytes ("Factory/factory-bank.json", "{\"presets\": []}"); }
    PresetBankList list() const { return PresetBankList (listFile, user, factory); }
};
} // namespace

TEST (PresetBankListDefaults, WithoutFactoryContentTheUserBankAloneIsSelected)
{
    BankFolders b;
    const auto list = b.list();
    EXPECT_EQ (labelsOf (list), std::vector<std::string> { b.user.toStdString() });
    EXPECT_EQ (list.getSelectedFolder(), b.user);
    EXPECT_FALSE (list.isFactoryBankSelected());
    EXPECT_FALSE (b.listFile.exists()) << "loading writes nothing";
}

TEST (PresetBankListDefaults, FactoryContentIsTheSecondBankAndTheDefaultSelection)
{
    BankFolders b;
    b.installFactory();
    const auto list = b.list();
    EXPECT_EQ (labelsOf (list), (std::vector<std::string> { b.user.toStdString(), b.factory.getFullPathName().toStdString() }));
    EXPECT_TRUE (list.isFactoryBankSelected());
}

TEST (PresetBankListDefaults, AFactorySelectionWithoutFactoryContentFallsBackToTheUserBank)
{
    BankFolders b;
    b.folder.writeBytes ("config/PresetBanks.xml",
                         header + "<PRESET_BANKS selected=\"" + b.factory.getFullPathName().toStdString() + "\"/>\r\n");
    EXPECT_EQ (b.list().getSelectedFolder(), b.user);
}

TEST (PresetBankListFile, SavingWhatWasReadGivesTheSameBytes)
{
    BankFolders b;
    b.installFactory();
    auto list = b.list();
    ASSERT_TRUE (list.addFolder (b.extra.getFullPathName()).wasOk());
    ASSERT_TRUE (list.addFolder (b.other.getFullPathName()).wasOk());
    ASSERT_TRUE (list.selectFolder (b.factory.getFullPathName()).wasOk());

    const auto written = readAllBytes (b.listFile);
    // Both built-in banks are implied, so only added folders become FOLDER elements, and the
    // selected attribute holds the factory path.
    EXPECT_EQ (written, header + "<PRESET_BANKS selected=\"" + b.factory.getFullPathName().toStdString() + "\">\r\n"
                            + "  <FOLDER path=\"" + b.extra.getFullPathName().toStdString() + "\"/>\r\n"
                            + "  <FOLDER path=\"" + b.other.getFullPathName().toStdString() + "\"/>\r\n"
                            + "</PRESET_BANKS>\r\n")
        << "declaration, CR LF, neither built-in bank written as a FOLDER";

    auto reread = b.list();
    EXPECT_EQ (labelsOf (reread), labelsOf (list));
    ASSERT_TRUE (reread.save().wasOk());
    EXPECT_EQ (readAllBytes (b.listFile), written);
    // Only the list file remains in config, so saving left no temporary file behind.
    EXPECT_EQ (b.listFile.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary left";
}

//==============================================================================
struct RefusedFileCase
{
    const char* what;
    std::string body; // after the declaration; "$E" stands for the extra folder's path
};

class PresetBankListRefusals : public ::testing::TestWithParam<RefusedFileCase> {};

TEST_P (PresetBankListRefusals, GiveTheDefaultsAndLeaveTheFileAlone)
{
    BankFolders b;
    // Uses the real extra folder's absolute path in each body, so only the named flaw makes the
    // file invalid.
    auto body = juce::String (GetParam().body).replace ("$E", b.extra.getFullPathName()).toStdString();
    const auto bytes = header + body;
    b.folder.writeBytes ("config/PresetBanks.xml", bytes);

    auto list = b.list();
    EXPECT_EQ (labelsOf (list), std::vector<std::string> { b.user.toStdString() }) << GetParam().what;
    EXPECT_EQ (list.getSelectedFolder(), b.user);
    // Loading the refused file again still leaves it byte for byte as written.
    list.load();
    EXPECT_EQ (readAllBytes (b.listFile), bytes);
}

INSTANTIATE_TEST_SUITE_P (
    Files, PresetBankListRefusals,
    ::testing::Values (
        RefusedFileCase { "over 1 MiB", "<PRESET_BANKS selected=\"$E\"><FOLDER path=\"$E\"/></PRESET_BANKS><!--" + std::string (1048576, 'x') + "-->" },
        RefusedFileCase { "DOCTYPE", "<!DOCTYPE PRESET_BANKS><PRESET_BANKS selected=\"$E\"><FOLDER path=\"$E\"/></PRESET_BANKS>" },
        RefusedFileCase { "ENTITY", "<!ENTITY e \"$E\"><PRESET_BANKS selected=\"$E\"><FOLDER path=\"$E\"/></PRESET_BANKS>" },
        RefusedFileCase { "another root", "<SAMPLE_FOLDERS selected=\"$E\"><FOLDER path=\"$E\"/></SAMPLE_FOLDERS>" },
        RefusedFileCase { "relative path", "<PRESET_BANKS selected=\"Banks/Extra\"><FOLDER path=\"Banks/Extra\"/></PRESET_BANKS>" },
        RefusedFileCase { "carriage return", "<PRESET_BANKS><FOLDER path=\"$E&#13;\"/></PRESET_BANKS>" },
        RefusedFileCase { "line feed", "<PRESET_BANKS><FOLDER path=\"$E&#10;x\"/></PRESET_BANKS>" },
        RefusedFileCase { "tab", "<PRESET_BANKS><FOLDER path=\"$E&#9;\"/></PRESET_BANKS>" },
        RefusedFileCase { "another element", "<PRESET_BANKS><BANK path=\"$E\"/></PRESET_BANKS>" },
        RefusedFileCase { "truncated", "<PRESET_BANKS selected=\"$E\"><FOLDER path=\"$E\"/>" }));

TEST (PresetBankListFile, FoldersDifferingOnlyInCaseAreTwoBanksAndSelectedMatchesExactly)
{
    BankFolders b;
    const auto path = b.extra.getFullPathName().toStdString();
    const auto upper = b.extra.getFullPathName().toUpperCase().toStdString();
    const auto lower = b.extra.getFullPathName().toLowerCase().toStdString();
    // Stored in this order: the path, its upper-case spelling, the path again; the selection names
    // the upper-case spelling.
    b.folder.writeBytes ("config/PresetBanks.xml", header + "<PRESET_BANKS selected=\"" + upper + "\"><FOLDER path=\"" + path
                                                       + "\"/><FOLDER path=\"" + upper + "\"/><FOLDER path=\"" + path
                                                       + "\"/></PRESET_BANKS>");
    auto list = b.list();
    EXPECT_EQ (labelsOf (list), (std::vector<std::string> { b.user.toStdString(), path, upper })) << "the same path twice is one bank";
    EXPECT_EQ (list.getSelectedFolder(), juce::String (upper));
    EXPECT_TRUE (list.isRemembered (path));
    EXPECT_FALSE (list.isRemembered (lower));
    // The user bank also matches only its exact spelling.
    EXPECT_FALSE (list.isUserFolder (b.user.toUpperCase()));

    // "selected" naming a spelling no bank has falls back to the user bank.
    b.folder.writeBytes ("config/PresetBanks.xml", header + "<PRESET_BANKS selected=\"" + lower + "\"><FOLDER path=\"" + path
                                                       + "\"/></PRESET_BANKS>");
    list.load();
    EXPECT_EQ (list.getSelectedFolder(), b.user);
}

//==============================================================================
TEST (PresetBankListChanges, AddSelectAndRemoveFollowTheirRules)
{
    BankFolders b;
    auto list = b.list();
    // A missing folder is refused before anything is written.
    EXPECT_EQ (list.addFolder (b.folder.child ("missing").getFullPathName()).getErrorMessage(),
               "That folder is unavailable. Choose an existing folder.");
    EXPECT_FALSE (b.listFile.exists());

    ASSERT_TRUE (list.addFolder (b.extra.getFullPathName()).wasOk());
    ASSERT_TRUE (list.addFolder (b.other.getFullPathName()).wasOk());
    ASSERT_TRUE (list.addFolder (b.extra.getFullPathName()).wasOk());
    // The three banks are user, extra and other; adding extra again only moves the selection to
    // it.
    EXPECT_EQ (list.getFolders().size(), 3u) << "adding a remembered folder only selects it";
    EXPECT_EQ (list.getSelectedFolder(), b.extra.getFullPathName());

    EXPECT_EQ (list.selectFolder (b.folder.child ("never").getFullPathName()).getErrorMessage(), "Choose a folder from the bank list.");
    ASSERT_TRUE (list.selectFolder (b.user).wasOk());
    EXPECT_EQ (list.removeSelectedFolder().getErrorMessage(),
               "Built-in banks stay in the library. Save edited sounds into User presets.");
}

TEST (PresetBankListChanges, RemovingAFolderListedTwiceRemovesBothAndSelectsTheUserBank)
{
    BankFolders b;
    const auto path = b.extra.getFullPathName().toStdString();
    b.folder.writeBytes ("config/PresetBanks.xml", header + "<PRESET_BANKS selected=\"" + path + "\"><FOLDER path=\"" + path
                                                       + "\"/><FOLDER path=\"" + b.other.getFullPathName().toStdString()
                                                       + "\"/><FOLDER path=\"" + path + "\"/></PRESET_BANKS>");
    auto list = b.list();
    ASSERT_EQ (list.getSelectedFolder(), b.extra.getFullPathName());
    // Both FOLDER entries for extra go, the selection returns to the user bank, and the file is
    // rewritten with other alone.
    ASSERT_TRUE (list.removeSelectedFolder().wasOk());
    EXPECT_EQ (list.getSelectedFolder(), b.user);
    EXPECT_EQ (readAllBytes (b.listFile), header + "<PRESET_BANKS selected=\"" + b.user.toStdString() + "\">\r\n  <FOLDER path=\""
                                              + b.other.getFullPathName().toStdString() + "\"/>\r\n</PRESET_BANKS>\r\n");
}

TEST (PresetBankListChanges, EveryChangeRereadsTheFileSoAnotherInstancesBankSurvives)
{
    BankFolders b;
    auto first = b.list();
    auto second = b.list();
    ASSERT_TRUE (first.addFolder (b.extra.getFullPathName()).wasOk());
    ASSERT_TRUE (second.addFolder (b.other.getFullPathName()).wasOk());
    // second was made before first added extra, yet it holds extra too, because addFolder rereads
    // the file before changing and saving it.
    EXPECT_EQ (labelsOf (second), (std::vector<std::string> { b.user.toStdString(), b.extra.getFullPathName().toStdString(),
                                                              b.other.getFullPathName().toStdString() }));
}

//==============================================================================
/** Runs change() on a list whose folder may not be written, as a user without write access
    would: the tests run as root, which writes anywhere, so a child process gives up root first.
    Returns what change() reported, the selection after it and the file's bytes. */
struct ReadOnlyOutcome
{
    std::string error, selected;
};

ReadOnlyOutcome changeWithoutWriteAccess (const BankFolders& b, const std::function<juce::Result (PresetBankList&)>& change)
{
    const auto folder = b.listFile.getParentDirectory();
    // Opens each folder from config up to the temporary root for entering and reading, so the
    // child can still reach the file after giving up root.
    for (auto f = folder; f != b.folder.get().getParentDirectory(); f = f.getParentDirectory())
        ::chmod (f.getFullPathName().toRawUTF8(), 0755);
    ::chmod (b.listFile.getFullPathName().toRawUTF8(), 0644);
    ::chmod (folder.getFullPathName().toRawUTF8(), 0555);

    int pipeEnds[2];
    if (::pipe (pipeEnds) != 0)
        return {};
    // Privileges are dropped only in the child, so the test process keeps its own.
    const auto child = ::fork();
    if (child == 0)
    {
        ::close (pipeEnds[0]);
        // The group is changed before the user because a process that has given up root can no
        // longer change its group; on failure the child exits with 2, writes nothing and both
        // fields come back empty.
        if (::geteuid() == 0 && (::setgid (65534) != 0 || ::setuid (65534) != 0))
            ::_exit (2);
        auto list = b.list();
        const auto result = change (list);
        // The error message, a line feed, then the selected folder, split apart again below.
        const auto text = result.getErrorMessage() + "\n" + list.getSelectedFolder();
        (void) ! ::write (pipeEnds[1], text.toRawUTF8(), text.getNumBytesAsUTF8());
        ::_exit (0);
    }
    ::close (pipeEnds[1]);
    std::string text;
    char buffer[512];
    // Reads until the child exits and closes the write end.
    for (ssize_t n; (n = ::read (pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append (buffer, (size_t) n);
    ::close (pipeEnds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    const auto split = text.find ('\n');
    // Text without a line feed yields an empty selection.
    return { text.substr (0, split), split == std::string::npos ? std::string() : text.substr (split + 1) };
}

TEST (PresetBankListSave, AReadOnlyFolderKeepsTheFileAndThePreviousBank)
{
    BankFolders b;
    {
        auto list = b.list();
        ASSERT_TRUE (list.addFolder (b.extra.getFullPathName()).wasOk());
        ASSERT_TRUE (list.addFolder (b.other.getFullPathName()).wasOk());
    }
    const auto before = readAllBytes (b.listFile);

    const auto outcome = changeWithoutWriteAccess (b, [&] (PresetBankList& list) { return list.selectFolder (b.extra.getFullPathName()); });
    EXPECT_EQ (outcome.error, "Could not remember the preset folders. Check folder permissions.");
    // other was added last, so the file holds it as selected, and the refused select of extra
    // leaves the list there.
    EXPECT_EQ (outcome.selected, b.other.getFullPathName().toStdString()) << "the list returns to what the file holds";
    EXPECT_EQ (readAllBytes (b.listFile), before);
}

TEST (PresetBankListSave, AnApplicationDataFolderThatCannotBeMadeFails)
{
    TemporaryTestFolder folder;
    const auto blocker = folder.writeBytes ("blocker", "x");
    // A file stands where the list's folder should be, so that folder cannot be created.
    PresetBankList list (blocker.getChildFile ("PresetBanks.xml"), folder.makeFolder ("User").getFullPathName(), juce::File());
    EXPECT_EQ (list.addFolder (folder.makeFolder ("Extra").getFullPathName()).getErrorMessage(),
               "Could not remember the preset folders. Check folder permissions.");
    // Only the user bank remains.
    EXPECT_EQ (list.getFolders().size(), 1u);
    EXPECT_EQ (readAllBytes (blocker), "x");
}

TEST (PresetBankListLocations, UserBankLivesUnderTheDocumentsFolder)
{
    const auto documents = getUserDocumentsFolder();
    // When this folder exists it takes precedence over the default location, so it is removed
    // before the check and again afterwards.
    const auto own = documents.getChildFile ("Kestrimon Halvane/Sounds");
    own.deleteRecursively();
    EXPECT_EQ (getDefaultSoundsFolder(), documents.getChildFile ("Kestrimon Audio/Kestrimon/Sounds"));
    ASSERT_TRUE (own.createDirectory().wasOk());
    EXPECT_EQ (getDefaultSoundsFolder(), own);
    own.deleteRecursively();
    EXPECT_EQ (getPresetBanksFile(),
               getUserSettingsBaseFolder().getChildFile ("Kestrimon Halvane/PresetBanks.xml"));
}
} // namespace preset_bank_list_test

// The Documents folder comes from the user-dirs file in $XDG_CONFIG_HOME, where the expansion
// lookup reads it too, not from ~/.config's; one the desktop disabled is the home folder.
TEST (PresetBankListLocations, UserBankFollowsTheUserDirsFileInXdgConfigHome)
{
    TemporaryTestFolder folder;
    const auto config = folder.makeFolder ("elsewhere-config");
    kestrimon::test::ScopedEnvironment configHome ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto papers = folder.makeFolder ("papers");

    const struct
    {
        juce::String line;
        juce::File documents;
    } cases[] = {
        { "XDG_DOCUMENTS_DIR=\"" + papers.getFullPathName() + "\"", papers },
        { "XDG_DOCUMENTS_DIR=\"$HOME/\"", home },
        { "", home.getChildFile ("Documents") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line.toStdString());
        // Each case replaces the whole user-dirs file, so only its single line is read.
        ASSERT_TRUE (config.getChildFile ("user-dirs.dirs").replaceWithText (c.line + "\n"));
        EXPECT_EQ (getDefaultSoundsFolder(), c.documents.getChildFile ("Kestrimon Audio/Kestrimon/Sounds"));
    }
}
