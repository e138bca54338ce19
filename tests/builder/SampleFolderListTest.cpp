/*
 * Tests the sample-folder record: path validation, the exact-match add, where the standard store
 * lives and its process-wide recursive lock, then loading and saving the XML store. The load cases
 * are table-driven over format versions, boolean spellings, invalid or duplicate entries and
 * malformed or oversized files. Each load case first fills the record with stale values, which a
 * load must reset. The save cases compare exact bytes and check that no temporary file is left,
 * and the failure tests show that a failed save returns one sentence, keeps the old file and
 * reloads the record from disk. A fixture in an isolated home checks how an installed expansion
 * joins the standard store as default folders.
 */
#include "builder/SampleFolderList.h"

#include "builder/UserExpansionScope.h"
#include "platform/UserFolders.h"
#include "support/TemporaryTestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace sample_folder_list_test
{

using kestrimon::test::readAllBytes;
using kestrimon::test::TemporaryTestFolder;
using kestrimon::test::UserExpansionScope;
using Paths = std::vector<juce::String>;

namespace
{
// The exact sentence that save() and setFolders() return on any write failure in these tests;
// success returns an empty string.
const juce::String saveFailed = "Could not remember the sample folders. Check folder permissions.";
// Every written store starts with this declaration and a blank line, with CRLF endings, so exact
// byte comparisons must include it.
const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

// Joins paths into one bracketed string so that a mismatch prints readably and both order and case
// are compared; for example {"/a", "/b"} gives "[/a][/b]", and an empty list gives an empty
// string.
std::string toStd (const Paths& paths)
{
    std::string s;
    for (const auto& p : paths)
        s += "[" + p.toStdString() + "]";
    return s;
}

// ---------------------------------------------------------------------------------------------
TEST (SampleFolderPaths, ValidFolderPathIsAbsoluteWithoutControlCharacters)
{
    // Each path is paired with the verdict isValidFolderPath must give it.
    struct Case { const char* path; bool valid; };
    const Case cases[] = {
        { "/", true },
        { "/home/user/Samples", true },
        { "/with space/and,comma", true },
        { "", false },
        { "relative/path", false },
        { "~/Samples", false },          // not expanded: only absolute paths are stored
        { "C:\\Samples", false },        // drive paths are not absolute here
        { "\\\\server\\share", false },
        { "/a\tb", false },
        { "/a\nb", false },
        { "/a\rb", false },
    };

    // The path is streamed into the failure message so the failing case is named.
    for (const auto& c : cases)
        EXPECT_EQ (isValidFolderPath (c.path), c.valid) << c.path;
}

// Only a valid path that is not already present, by case-sensitive comparison, is appended. "/D/a"
// and "/d/b" are new beside "/d/A" and "/d/B", while repeats, relative, tab-containing and empty
// paths change nothing. That leaves five entries in insertion order.
TEST (SampleFolderPaths, AddAppendsOnlyNewValidPathsComparedExactly)
{
    Paths folders { "/d/A" };
    addSampleFolderPath (folders, "/d/B");
    addSampleFolderPath (folders, "/D/a");      // another folder: the case differs
    addSampleFolderPath (folders, "/d/b");
    addSampleFolderPath (folders, "/d/B");      // the same path again
    addSampleFolderPath (folders, "/d/A");
    addSampleFolderPath (folders, "rel");
    addSampleFolderPath (folders, "/x\ty");
    addSampleFolderPath (folders, "");
    addSampleFolderPath (folders, "/d/C");
    EXPECT_EQ (toStd (folders), toStd ({ "/d/A", "/d/B", "/D/a", "/d/b", "/d/C" }));
    // containsFolderPath uses the same case-sensitive match: "/D/a" is found, while "/d/c" is not,
    // although "/d/C" is present.
    EXPECT_TRUE (containsFolderPath (folders, "/D/a"));
    EXPECT_FALSE (containsFolderPath (folders, "/d/c"));
}

// A default-constructed list is bound to the standard file, and that file sits under the user
// settings base folder.
TEST (SampleFolderStore, StandardFileIsInTheSettingsFolder)
{
    const auto expected = getUserSettingsBaseFolder().getChildFile ("Kestrimon Halvane/SampleFolders.xml");
    EXPECT_EQ (getSampleFoldersFile(), expected);
    EXPECT_EQ (SampleFolderList().file, expected);
}

// The lock is one object for the whole process. The same thread can enter it twice, while another
// thread's tryEnter fails as long as it is held.
TEST (SampleFolderStore, LockIsOneRecursiveProcessWideSection)
{
    auto& lock = getSampleFoldersLock();
    EXPECT_EQ (&lock, &getSampleFoldersLock());

    const juce::CriticalSection* seenByOtherThread = nullptr;
    // Starts true, so the final expectation also fails if the other thread never stored its
    // result.
    std::atomic<bool> otherGotIt { true };

    {
        const juce::ScopedLock outer (lock);
        const juce::ScopedLock inner (lock);    // re-entered on the same thread: no deadlock

        std::thread other ([&]
        {
            seenByOtherThread = &getSampleFoldersLock();
            // tryEnter rather than enter, because the main thread holds the lock until after join
            // and a blocking enter would never return.
            otherGotIt = seenByOtherThread->tryEnter();
            if (otherGotIt)
                seenByOtherThread->exit();
        });
        // The join happens while both scoped locks are still held, so the other thread's attempt
        // always meets a held lock.
        other.join();
    }

    EXPECT_EQ (seenByOtherThread, &lock);
    EXPECT_FALSE (otherGotIt.load());
}

// ---------------------------------------------------------------------------------------------
// Loading a store that is not the standard file: no default folders take part.

struct LoadCase
{
    // name becomes the test's suffix, and xml is written byte for byte as the store; the other
    // fields are the record that load() must produce from it.
    const char* name;
    std::string xml;
    Paths folders;
    Paths active;
    bool selectionSet;
    bool expansionRemoved;
};

class SampleFolderListLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P (SampleFolderListLoad, ReadsRecord)
{
    const auto& c = GetParam();
    TemporaryTestFolder folder;
    // The list is bound to a file in a temporary folder, not to the standard file, so no default
    // folders apply.
    SampleFolderList list (folder.writeBytes ("SampleFolders.xml", c.xml));

    // Stale contents must not survive a load.
    list.folders = { "/stale" };
    list.activeFolders = { "/stale" };
    // Each flag is set to the opposite of its expected value, so a load that leaves a flag
    // untouched fails.
    list.selectionSet = ! c.selectionSet;
    list.expansionRemoved = ! c.expansionRemoved;

    list.load();

    EXPECT_EQ (toStd (list.folders), toStd (c.folders));
    EXPECT_EQ (toStd (list.activeFolders), toStd (c.active));
    EXPECT_EQ (list.selectionSet, c.selectionSet);
    EXPECT_EQ (list.expansionRemoved, c.expansionRemoved);
    EXPECT_TRUE (list.defaultFolders.empty());
}

// Builds a complete store: each root attribute string must begin with a space, and the child lines
// go between the opening and closing root tags.
std::string store (const std::string& rootAttributes, const std::string& children)
{
    return header + "<SAMPLE_FOLDERS" + rootAttributes + ">\r\n" + children + "</SAMPLE_FOLDERS>\r\n";
}

// Builds one indented FOLDER line ending in CRLF, with the active attribute left out when it is
// null. For example, ("/d/A", "1") gives `  <FOLDER path="/d/A" active="1"/>`. The path is
// inserted unescaped, so callers pass XML-safe text or entities such as &#9;.
std::string folderElement (const std::string& path, const char* active = nullptr)
{
    return "  <FOLDER path=\"" + path + "\"" + (active ? std::string (" active=\"") + active + "\"" : std::string()) + "/>\r\n";
}

// Three folders without active attributes, shared by the version 1 cases.
const std::string abc = folderElement ("/d/A") + folderElement ("/d/B") + folderElement ("/d/C");

// With version 1 or no version, only the root's selected attribute counts: the exactly matching
// folder is the one active folder, otherwise the first folder, and none if there are no folders.
// These cases always expect selectionSet to be true. From version 2 on, each folder's active flag
// decides. Invalid, duplicate, non-FOLDER and path-less entries are dropped and the first
// occurrence wins. A foreign root, truncated text, a DOCTYPE, more than one mebibyte or an empty
// file load as an empty record. The lambda names each case.
INSTANTIATE_TEST_SUITE_P (Cases, SampleFolderListLoad, ::testing::Values (
    LoadCase { "Version1SelectedFolderIsTheOnlyActive",
               store (" version=\"1\" selectionSet=\"1\" selected=\"/d/B\"", abc),
               { "/d/A", "/d/B", "/d/C" }, { "/d/B" }, true, false },
    LoadCase { "Version1WithoutSelectedActivatesTheFirst",
               store (" version=\"1\"", abc), { "/d/A", "/d/B", "/d/C" }, { "/d/A" }, true, false },
    LoadCase { "Version1SelectedNotListedActivatesTheFirst",
               store (" version=\"1\" selected=\"/d/Z\"", abc), { "/d/A", "/d/B", "/d/C" }, { "/d/A" }, true, false },
    // "/D/b" names no remembered folder (only "/d/B" is): the first one is active.
    LoadCase { "Version1SelectedInOtherCaseIsNotListed",
               store (" version=\"1\" selected=\"/D/b\"", abc), { "/d/A", "/d/B", "/d/C" }, { "/d/A" }, true, false },
    LoadCase { "Version1IgnoresActiveAttributes",
               store (" version=\"1\" selected=\"/d/B\"", folderElement ("/d/A", "1") + folderElement ("/d/B", "0")),
               { "/d/A", "/d/B" }, { "/d/B" }, true, false },
    LoadCase { "MissingVersionReadsAsVersion1",
               store (" selected=\"/d/C\"", abc), { "/d/A", "/d/B", "/d/C" }, { "/d/C" }, true, false },
    LoadCase { "Version1WithoutFoldersHasNoActive",
               store (" version=\"1\" selected=\"/d/B\"", ""), {}, {}, true, false },
    LoadCase { "Version2ActiveAttributesDecideAndSelectedIsIgnored",
               store (" version=\"2\" selectionSet=\"1\" selected=\"/d/A\"",
                      folderElement ("/d/A", "0") + folderElement ("/d/B", "1") + folderElement ("/d/C", "1")),
               { "/d/A", "/d/B", "/d/C" }, { "/d/B", "/d/C" }, true, false },
    LoadCase { "Version3NothingActive",
               store (" version=\"3\" selectionSet=\"1\" selected=\"\"", folderElement ("/d/A", "0") + folderElement ("/d/B")),
               { "/d/A", "/d/B" }, {}, true, false },
    LoadCase { "FrameworkBooleanRule",
               store (" version=\"3\" selectionSet=\" yes\" expansionRemoved=\"True\"",
                      folderElement ("/d/A", "y") + folderElement ("/d/B", "no") + folderElement ("/d/C", "2")),
               { "/d/A", "/d/B", "/d/C" }, { "/d/A" }, true, true },
    // An unset selection means the default folders are active (none for this store), whatever
    // the file's "active" flags say.
    LoadCase { "SelectionNotSetActivatesTheDefaults",
               store (" version=\"3\" selectionSet=\"0\" selected=\"\"", folderElement ("/d/A", "1")),
               { "/d/A" }, {}, false, false },
    LoadCase { "SelectionNotSetButExpansionRemovedKeepsFlags",
               store (" version=\"3\" selectionSet=\"0\" expansionRemoved=\"1\"", folderElement ("/d/A", "1")),
               { "/d/A" }, { "/d/A" }, false, true },
    LoadCase { "InvalidPathsAndDuplicatesAreDropped",
               store (" version=\"3\" selectionSet=\"1\"",
                      folderElement ("relative", "1") + folderElement ("C:\\Samples", "1") + folderElement ("/tab&#9;in", "1")
                      + folderElement ("/d/A", "1") + folderElement ("/d/A", "0") + "  <OTHER path=\"/d/X\" active=\"1\"/>\r\n"
                      + "  <FOLDER active=\"1\"/>\r\n" + folderElement ("/d/B", "0") + folderElement ("/d/b", "1")
                      + folderElement ("/d/b", "1")),
               { "/d/A", "/d/B", "/d/b" }, { "/d/A", "/d/b" }, true, false },
    LoadCase { "ForeignRootLoadsEmpty",
               header + "<PRESET_BANKS version=\"3\" selectionSet=\"1\">" + folderElement ("/d/A", "1") + "</PRESET_BANKS>",
               {}, {}, false, false },
    LoadCase { "MalformedLoadsEmpty", store (" version=\"3\"", folderElement ("/d/A", "1")).substr (0, 80), {}, {}, false, false },
    LoadCase { "DoctypeLoadsEmpty",
               "<!DOCTYPE SAMPLE_FOLDERS>" + store (" version=\"3\"", folderElement ("/d/A", "1")), {}, {}, false, false },
    LoadCase { "OverOneMebibyteLoadsEmpty",
               store (" version=\"3\"", folderElement ("/d/A", "1") + "<!--" + std::string (1 << 20, 'x') + "-->"),
               {}, {}, false, false },
    LoadCase { "EmptyFileLoadsEmpty", "", {}, {}, false, false }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

// Even with the parent folder missing, the load resets everything: empty lists and both flags
// false, just as an unreadable store does.
TEST (SampleFolderListLoadFile, MissingFileLoadsEmpty)
{
    TemporaryTestFolder folder;
    SampleFolderList list (folder.child ("none/SampleFolders.xml"));
    list.folders = { "/stale" };
    list.selectionSet = true;
    list.load();
    EXPECT_TRUE (list.folders.empty());
    EXPECT_TRUE (list.activeFolders.empty());
    EXPECT_FALSE (list.selectionSet);
    EXPECT_FALSE (list.expansionRemoved);
}

// ---------------------------------------------------------------------------------------------
struct SaveCase
{
    // The four record fields are set on the list before saving; bytes is the exact content the
    // file must then hold.
    const char* name;
    Paths folders;
    Paths active;
    bool selectionSet;
    bool expansionRemoved;
    std::string bytes;
};

class SampleFolderListSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P (SampleFolderListSave, WritesExactBytes)
{
    const auto& c = GetParam();
    TemporaryTestFolder folder;
    // Neither "new" nor "sub" exists yet, so save() must create the parent folders.
    SampleFolderList list (folder.child ("new/sub/SampleFolders.xml"));   // folders made on demand
    list.folders = c.folders;
    list.activeFolders = c.active;
    list.selectionSet = c.selectionSet;
    list.expansionRemoved = c.expansionRemoved;

    EXPECT_EQ (list.save(), juce::String());
    EXPECT_EQ (readAllBytes (list.file), c.bytes);

    // No temporary file is left beside the target.
    EXPECT_EQ (list.file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// Every save writes version 3. selected is the first entry of activeFolders in its own order
// ("/d/B" although "/d/A" comes first in folders), or empty, and expansionRemoved appears only
// when true. Active flags match folders case-sensitively. When selectionSet is false, every folder
// is written with active="0" and selected empty. An empty list gives a self-closing root.
INSTANTIATE_TEST_SUITE_P (Cases, SampleFolderListSave, ::testing::Values (
    SaveCase { "SelectionSetWithExpansionRemoved", { "/d/A", "/d/B" }, { "/d/B", "/d/A" }, true, true,
               header + "<SAMPLE_FOLDERS version=\"3\" selectionSet=\"1\" expansionRemoved=\"1\" selected=\"/d/B\">\r\n"
                        "  <FOLDER path=\"/d/A\" active=\"1\"/>\r\n"
                        "  <FOLDER path=\"/d/B\" active=\"1\"/>\r\n"
                        "</SAMPLE_FOLDERS>\r\n" },
    SaveCase { "ActiveComparedExactly", { "/d/A", "/d/B", "/d/b" }, { "/d/b" }, true, false,
               header + "<SAMPLE_FOLDERS version=\"3\" selectionSet=\"1\" selected=\"/d/b\">\r\n"
                        "  <FOLDER path=\"/d/A\" active=\"0\"/>\r\n"
                        "  <FOLDER path=\"/d/B\" active=\"0\"/>\r\n"
                        "  <FOLDER path=\"/d/b\" active=\"1\"/>\r\n"
                        "</SAMPLE_FOLDERS>\r\n" },
    SaveCase { "SelectionNotSetWritesNothingActiveAndNoSelected", { "/d/A" }, { "/d/A" }, false, false,
               header + "<SAMPLE_FOLDERS version=\"3\" selectionSet=\"0\" selected=\"\">\r\n"
                        "  <FOLDER path=\"/d/A\" active=\"0\"/>\r\n"
                        "</SAMPLE_FOLDERS>\r\n" },
    SaveCase { "EmptyList", {}, {}, true, false,
               header + "<SAMPLE_FOLDERS version=\"3\" selectionSet=\"1\" selected=\"\"/>\r\n" },
    // The framework wraps attributes after 60 characters of a line and escapes non-ASCII.
    SaveCase { "LongPathAndEscapes", { juce::CharPointer_UTF8 ("/Samples/M\xc3\xbasica & \"Loops\" <1>/a very long folder name indeed") }, {}, true, false,
               header + "<SAMPLE_FOLDERS version=\"3\" selectionSet=\"1\" selected=\"\">\r\n"
                        "  <FOLDER path=\"/Samples/M&#250;sica &amp; &quot;Loops&quot; &lt;1&gt;/a very long folder name indeed\"\r\n"
                        "          active=\"0\"/>\r\n"
                        "</SAMPLE_FOLDERS>\r\n" }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

// Non-ASCII letters, ampersands, angle brackets and apostrophes survive a save and load unchanged.
// Saving the loaded record again reproduces the first file byte for byte.
TEST (SampleFolderListSaveFile, RoundTripKeepsTheRecord)
{
    TemporaryTestFolder folder;
    SampleFolderList written (folder.child ("SampleFolders.xml"));
    written.folders = { "/d/A", juce::String::fromUTF8 ("/d/M\xc3\xbasica & <Loops>"), "/d/'quoted'", "/d/C" };
    written.activeFolders = { juce::String::fromUTF8 ("/d/M\xc3\xbasica & <Loops>"), "/d/C" };
    written.selectionSet = true;
    written.expansionRemoved = true;
    ASSERT_EQ (written.save(), juce::String());

    SampleFolderList read (written.file);
    read.load();
    EXPECT_EQ (toStd (read.folders), toStd (written.folders));
    EXPECT_EQ (toStd (read.activeFolders), toStd (written.activeFolders));
    EXPECT_TRUE (read.selectionSet);
    EXPECT_TRUE (read.expansionRemoved);

    // Saving what was read gives the same bytes.
    const auto first = readAllBytes (written.file);
    ASSERT_EQ (read.save(), juce::String());
    EXPECT_EQ (readAllBytes (read.file), first);
}

TEST (SampleFolderListSaveFile, FailedWriteKeepsTheOldFileAndReloads)
{
    TemporaryTestFolder folder;

    // A name so long that the temporary file beside it ("<name>_temp<hex>.xml") exceeds the
    // file system's name limit: the old file can exist, but no temporary can be created.
    // (The tests run as root, which ignores folder permissions, so permissions can't be used.)
    const auto oldBytes = store (" version=\"3\" selectionSet=\"1\" selected=\"/d/Old\"", folderElement ("/d/Old", "1"));
    // 246 letters plus ".xml" make a 250-character name; the assertion proves the file system
    // accepts it, so the save below can fail only on the longer temporary name.
    const auto target = folder.writeBytes (juce::String::repeatedString ("n", 246) + ".xml", oldBytes);
    ASSERT_EQ (readAllBytes (target), oldBytes) << "the long name itself must be allowed";

    SampleFolderList changed (target);
    // The record is loaded first so that it matches the file before the in-memory changes are
    // made.
    changed.load();
    changed.folders.push_back ("/d/New");
    changed.activeFolders = { "/d/New" };
    changed.expansionRemoved = true;

    EXPECT_EQ (changed.save(), saveFailed);
    EXPECT_EQ (readAllBytes (target), oldBytes);
    EXPECT_EQ (toStd (changed.folders), toStd ({ "/d/Old" })) << "the record is reloaded from disk";
    EXPECT_EQ (toStd (changed.activeFolders), toStd ({ "/d/Old" }));
    EXPECT_FALSE (changed.expansionRemoved);
    // Only the target remains in the folder: the failed attempt left no temporary file behind.
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// Two further ways a save can fail, each returning the same sentence and leaving what was on disk
// untouched.
TEST (SampleFolderListSaveFile, OtherWriteFailuresGiveTheSentence)
{
    TemporaryTestFolder folder;

    // The parent "folder" is a regular file: the folder cannot be created.
    const auto blocker = folder.writeBytes ("blocker", "x");
    // The target's parent path is a regular file, so the parent folder cannot be created.
    SampleFolderList underFile (blocker.getChildFile ("SampleFolders.xml"));
    underFile.folders = { "/d/A" };
    EXPECT_EQ (underFile.save(), saveFailed);
    EXPECT_TRUE (underFile.folders.empty()) << "reloaded from the (missing) file";
    EXPECT_EQ (readAllBytes (blocker), "x");

    // The target is a folder with contents: the temporary file cannot replace it.
    const auto occupied = folder.makeFolder ("Occupied.xml");
    folder.writeBytes ("Occupied.xml/keep", "k");
    // The target path is itself a non-empty folder.
    SampleFolderList overFolder (occupied);
    overFolder.folders = { "/d/A" };
    EXPECT_EQ (overFolder.save(), saveFailed);
    EXPECT_TRUE (occupied.isDirectory());
    EXPECT_EQ (readAllBytes (occupied.getChildFile ("keep")), "k");
    // The two children are the blocker file and the occupied folder; no temporary file was added.
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << "no temporary left";
}

// ---------------------------------------------------------------------------------------------
TEST (SampleFolderListSetFolders, ReloadsSelectsAndRemembers)
{
    // setFolders reloads the file first, drops invalid and duplicate choices, and appends new
    // choices after the remembered folders. It then makes exactly the chosen folders active, sets
    // selectionSet and saves.
    TemporaryTestFolder folder;
    const auto file = folder.writeBytes ("SampleFolders.xml",
                                         store (" version=\"3\" selectionSet=\"0\" expansionRemoved=\"1\"",
                                                folderElement ("/d/A", "1") + folderElement ("/d/B", "0")));
    SampleFolderList list (file);
    list.folders = { "/unsaved" };      // not in the file: dropped by the reload

    // The choice repeats "/d/C" and includes a relative path; an empty result means the save
    // succeeded.
    EXPECT_EQ (list.setFolders ({ "/d/C", "/d/b", "relative", "/d/C" }), juce::String());

    // "/d/b" is a folder of its own beside the remembered "/d/B".
    EXPECT_EQ (toStd (list.folders), toStd ({ "/d/A", "/d/B", "/d/C", "/d/b" }));
    EXPECT_EQ (toStd (list.activeFolders), toStd ({ "/d/C", "/d/b" }));
    EXPECT_TRUE (list.selectionSet);
    EXPECT_TRUE (list.expansionRemoved) << "only choosing the default folder clears it";

    // selected is the first chosen folder, "/d/C", and expansionRemoved is carried over from the
    // reloaded file.
    EXPECT_EQ (readAllBytes (file),
               header + "<SAMPLE_FOLDERS version=\"3\" selectionSet=\"1\" expansionRemoved=\"1\" selected=\"/d/C\">\r\n"
                        "  <FOLDER path=\"/d/A\" active=\"0\"/>\r\n"
                        "  <FOLDER path=\"/d/B\" active=\"0\"/>\r\n"
                        "  <FOLDER path=\"/d/C\" active=\"1\"/>\r\n"
                        "  <FOLDER path=\"/d/b\" active=\"1\"/>\r\n"
                        "</SAMPLE_FOLDERS>\r\n");
}

// An empty choice still sets selectionSet and saves. A later load therefore reads an explicit
// empty selection instead of an unset one.
TEST (SampleFolderListSetFolders, EmptyChoiceIsAnExplicitEmptySelection)
{
    TemporaryTestFolder folder;
    SampleFolderList list (folder.child ("SampleFolders.xml"));
    EXPECT_EQ (list.setFolders ({}), juce::String());

    SampleFolderList read (list.file);
    read.load();
    EXPECT_TRUE (read.selectionSet);
    EXPECT_TRUE (read.folders.empty());
    EXPECT_TRUE (read.activeFolders.empty());
}

// The record stays empty because the reload after the failed save finds no file.
TEST (SampleFolderListSetFolders, FailureIsReported)
{
    TemporaryTestFolder folder;
    const auto blocker = folder.writeBytes ("blocker", "x");
    SampleFolderList list (blocker.getChildFile ("SampleFolders.xml"));
    EXPECT_EQ (list.setFolders ({ "/d/A" }), saveFailed);
    EXPECT_TRUE (list.folders.empty());
}

// ---------------------------------------------------------------------------------------------
// The standard store with an installed expansion: the default folders take part.

class SampleFolderListDefaults : public ::testing::Test
{
protected:
    // The scope is made before the store is deleted, so each test starts with no standard store in
    // the scope's home.
    void SetUp() override
    {
        KESTRIMON_REQUIRE_ISOLATED_EXPANSION();
        scope = std::make_unique<UserExpansionScope>();
        getSampleFoldersFile().deleteFile();
    }

    void TearDown() override
    {
        if (scope != nullptr)   // only in the isolated HOME
            getSampleFoldersFile().deleteFile();

        // The scope is released only after the delete, so the file removed belongs to the scope's
        // home.
        scope.reset();
    }

    // Writes raw bytes to the standard store and creates its folder. A default-constructed list
    // reads this file, so default folders take part.
    static juce::File writeStandardStore (const std::string& xml)
    {
        const auto file = getSampleFoldersFile();
        file.getParentDirectory().createDirectory();
        file.replaceWithData (xml.data(), xml.size());
        return file;
    }

    std::unique_ptr<UserExpansionScope> scope;
};

// With the selection unset, the installed expansion is appended after the stored folders and is
// the only active folder. Saving does not write it, so its folder name never appears in the file.
TEST_F (SampleFolderListDefaults, UnsetSelectionMakesTheExpansionActiveWithoutWritingIt)
{
    const auto expansion = UserExpansionScope::install (UserExpansionScope::music(), { "Drums", "Factory Presets" });
    const auto e = expansion.getFullPathName();
    writeStandardStore (store (" version=\"3\" selectionSet=\"0\" selected=\"\"", folderElement ("/d/A", "0")));

    SampleFolderList list;
    list.load();
    EXPECT_EQ (toStd (list.defaultFolders), toStd ({ e }));
    EXPECT_EQ (toStd (list.folders), toStd ({ "/d/A", e }));
    EXPECT_EQ (toStd (list.activeFolders), toStd ({ e }));
    EXPECT_FALSE (list.selectionSet);

    ASSERT_EQ (list.save(), juce::String());
    EXPECT_FALSE (juce::String (readAllBytes (list.file)).contains ("Kestrimon Expansion"));
}

// Without any store, the installed expansion is the whole list and is active, while the selection
// stays unset.
TEST_F (SampleFolderListDefaults, MissingStoreStartsFromTheExpansion)
{
    const auto e = UserExpansionScope::install (UserExpansionScope::documents(), { "Pads" }).getFullPathName();

    SampleFolderList list;
    list.load();
    EXPECT_EQ (toStd (list.folders), toStd ({ e }));
    EXPECT_EQ (toStd (list.activeFolders), toStd ({ e }));
    EXPECT_FALSE (list.selectionSet);
}

// A stored expansionRemoved flag keeps the found default out of folders and active folders,
// although defaultFolders still lists it.
TEST_F (SampleFolderListDefaults, RemovedExpansionStaysOut)
{
    UserExpansionScope::install (UserExpansionScope::music(), { "Drums" });
    writeStandardStore (store (" version=\"3\" selectionSet=\"1\" expansionRemoved=\"1\" selected=\"/d/A\"",
                               folderElement ("/d/A", "1")));

    SampleFolderList list;
    list.load();
    EXPECT_EQ (list.defaultFolders.size(), 1u);
    EXPECT_EQ (toStd (list.folders), toStd ({ "/d/A" }));
    EXPECT_EQ (toStd (list.activeFolders), toStd ({ "/d/A" }));
}

// Explicitly choosing the expansion writes it as an active folder and clears expansionRemoved,
// whose attribute is then absent from the file.
TEST_F (SampleFolderListDefaults, ChosenExpansionIsWrittenAndClearsRemoved)
{
    const auto e = UserExpansionScope::install (UserExpansionScope::music(), { "Drums" }).getFullPathName();
    writeStandardStore (store (" version=\"3\" selectionSet=\"1\" expansionRemoved=\"1\" selected=\"\"", ""));

    SampleFolderList list;
    ASSERT_EQ (list.setFolders ({ e }), juce::String());
    EXPECT_FALSE (list.expansionRemoved);

    const auto written = juce::parseXML (list.file);
    ASSERT_NE (written, nullptr);
    EXPECT_FALSE (written->hasAttribute ("expansionRemoved"));
    EXPECT_EQ (written->getStringAttribute ("selected"), e);
    ASSERT_EQ (written->getNumChildElements(), 1);
    EXPECT_EQ (written->getChildElement (0)->getStringAttribute ("path"), e);
    EXPECT_EQ (written->getChildElement (0)->getStringAttribute ("active"), "1");

    // Choosing another folder leaves the expansion inactive, and then it is not written.
    ASSERT_EQ (list.setFolders ({ "/d/A" }), juce::String());
    // The expansion stays in the in-memory list, ahead of the new choice, but it is inactive.
    EXPECT_EQ (toStd (list.folders), toStd ({ e, "/d/A" }));
    EXPECT_FALSE (juce::String (readAllBytes (list.file)).contains ("Kestrimon Expansion"));
}

// Only the standard file gets defaults, even while an expansion is installed.
TEST_F (SampleFolderListDefaults, OtherStoreFilesGetNoDefaults)
{
    UserExpansionScope::install (UserExpansionScope::music(), { "Drums" });
    TemporaryTestFolder folder;
    SampleFolderList list (folder.child ("SampleFolders.xml"));
    list.load();
    EXPECT_TRUE (list.defaultFolders.empty());
    EXPECT_TRUE (list.folders.empty());
}

// The stored paths sit under an expansion folder at a location that no longer exists. Drums, which
// is present in the installed expansion, is remapped there, and the selected path follows it.
// Missing, absent from the installed expansion, keeps its stored path.
TEST_F (SampleFolderListDefaults, StoredExpansionPathsFollowTheInstalledExpansion)
{
    const auto expansion = UserExpansionScope::install (UserExpansionScope::music(), { "Drums/Kicks" });
    TemporaryTestFolder folder;
    const auto oldDrums = folder.child ("gone/Kestrimon Expansion/Drums").getFullPathName().toStdString();
    const auto file = folder.writeBytes ("SampleFolders.xml",
                                         store (" version=\"1\" selected=\"" + oldDrums + "\"",
                                                folderElement (oldDrums) + folderElement (oldDrums + "/Missing")));
    SampleFolderList list (file);
    list.load();

    const auto newDrums = expansion.getChildFile ("Drums").getFullPathName();
    EXPECT_EQ (toStd (list.folders), toStd ({ newDrums, juce::String (oldDrums + "/Missing") }));
    EXPECT_EQ (toStd (list.activeFolders), toStd ({ newDrums }));
}
} // namespace

} // namespace sample_folder_list_test
