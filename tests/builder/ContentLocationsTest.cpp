/*
 * Tests how the builder finds the installed expansion folder and turns stored sample paths into
 * folders that exist. Pure helpers are checked first: audio-name matching, finding an expansion
 * root in a path, re-rooting a stored path, and choosing among the install, music and documents
 * candidates. The InstalledExpansion tests then work on the user's own folders and install record,
 * each under an isolation check and a UserExpansionScope. The last tests check which sample
 * folders a preset tree yields. Path lists are compared through toStd, so a failure prints every
 * entry.
 */
#include "builder/ContentLocations.h"

#include "builder/UserExpansionScope.h"
#include "platform/ExpansionInstallLocation.h"
#include "platform/UserFolders.h"
#include "support/TemporaryTestFolder.h"

#include <gtest/gtest.h>

#include <string>

using kestrimon::test::TemporaryTestFolder;
using kestrimon::test::UserExpansionScope;
using Paths = std::vector<juce::String>;

namespace
{
// Wraps each path in brackets and joins them, so two lists compare as one string and a mismatch
// shows every entry; an empty list gives the empty string, which the tests use for "no folders".
std::string toStd (const Paths& paths)
{
    std::string s;
    for (const auto& p : paths)
        s += "[" + p.toStdString() + "]";
    return s;
}

// ---------------------------------------------------------------------------------------------
TEST (ContentLocationNames, AudioWildcardIgnoresCase)
{
    // The cases expect a match whenever the final extension is wav, aif, aiff, flac, ogg or mp3 in
    // any case, even for a dot-led name. "h.wave" and "i.wav.txt" fail because the last extension
    // must match exactly, and a bare "wav" or an empty name fails too.
    struct Case { const char* name; bool audio; };
    const Case cases[] = {
        { "a.wav", true }, { "B.WAV", true }, { "c.aif", true }, { "d.AIFF", true }, { "e.flac", true },
        { "f.Ogg", true }, { "g.mp3", true }, { ".hidden.wav", true },
        { "h.wave", false }, { "i.wav.txt", false }, { "j.m4a", false }, { "wav", false }, { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (matchesAudioFileWildcard (c.name), c.audio) << c.name;
}

TEST (ContentLocationNames, FindExpansionRootTakesTheNearestNamedFolder)
{
    struct Case { const char* path; const char* root; };
    // The root is the innermost folder on the path, the path itself included, whose name is
    // "Kestrimon Expansion" or "Kestrimon Halvane Expansion" in any case. Text added before or
    // after the name fails, and a path with no such folder, or "/", gives an empty path.
    const Case cases[] = {
        { "/a/Kestrimon Expansion/Textures/Glass", "/a/Kestrimon Expansion" },
        { "/a/Kestrimon Expansion", "/a/Kestrimon Expansion" },
        { "/a/kestrimon EXPANSION/x", "/a/kestrimon EXPANSION" },
        { "/b/Kestrimon Halvane Expansion/Pads", "/b/Kestrimon Halvane Expansion" },
        { "/Kestrimon Expansion/x/Kestrimon Halvane Expansion/y", "/Kestrimon Expansion/x/Kestrimon Halvane Expansion" },
        { "/a/Kestrimon Expansion 2/x", "" },
        { "/a/My Kestrimon Expansion/x", "" },
        { "/a/b/c", "" },
        { "/", "" },
    };

    for (const auto& c : cases)
    {
        const auto root = findExpansionRoot (juce::File (c.path));
        EXPECT_EQ (root.getFullPathName(), juce::String (c.root)) << c.path;
    }

    // A default-constructed File has no path, and a default File comes back.
    EXPECT_EQ (findExpansionRoot (juce::File()), juce::File());
}

// ---------------------------------------------------------------------------------------------
// Re-rooting with an explicit installed expansion.

TEST (ResolveSampleFolderPath, FollowsTheExpansionOnlyToPlacesThatExist)
{
    // The tree has an installed expansion holding Textures/Glass and an old expansion that still
    // exists. The paths under "Gone" are never created, so they stand for folders the user has
    // moved away.
    TemporaryTestFolder folder;
    const auto installed = folder.makeFolder ("New/Kestrimon Expansion");
    folder.makeFolder ("New/Kestrimon Expansion/Textures/Glass");
    const auto existingOld = folder.makeFolder ("Old/Kestrimon Expansion/Textures/Glass");

    const auto gone = folder.child ("Gone/Kestrimon Expansion").getFullPathName();
    const auto goneHalvane = folder.child ("Gone/Kestrimon Halvane Expansion").getFullPathName();
    const auto in = [&] (const juce::String& relative) { return installed.getChildFile (relative).getFullPathName(); };

    // installed is optional, and a present but empty File means "no expansion installed". That
    // empty value makes the NoInstalledExpansionStays case keep its path.
    struct Case { const char* name; juce::String path; std::optional<juce::File> installed; juce::String expected; };
    // A missing path under an expansion-named folder of either edition maps to the same relative
    // part under the installed folder, but only when that target exists, which is why Sand stays.
    // An existing path keeps its place even though a Glass counterpart exists. Relative,
    // drive-letter and empty paths come back unchanged.
    const Case cases[] = {
        { "MovedFolderFollows", gone + "/Textures/Glass", installed, in ("Textures/Glass") },
        { "MovedParentFollows", gone + "/Textures", installed, in ("Textures") },
        { "ExpansionRootItselfFollows", gone, installed, installed.getFullPathName() },
        { "OtherEditionRootMapsToo", goneHalvane + "/Textures/Glass", installed, in ("Textures/Glass") },
        { "MissingInInstalledStays", gone + "/Textures/Sand", installed, gone + "/Textures/Sand" },
        { "ExistingPathIsNeverReRooted", existingOld.getFullPathName(), installed, existingOld.getFullPathName() },
        { "OutsideAnyExpansionStays", folder.child ("Elsewhere/Textures/Glass").getFullPathName(), installed,
          folder.child ("Elsewhere/Textures/Glass").getFullPathName() },
        { "NoInstalledExpansionStays", gone + "/Textures/Glass", juce::File(), gone + "/Textures/Glass" },
        { "RelativePathStays", "Kestrimon Expansion/Textures/Glass", installed, "Kestrimon Expansion/Textures/Glass" },
        { "DrivePathStays", "D:\\Old\\Kestrimon Expansion\\Textures\\Glass", installed, "D:\\Old\\Kestrimon Expansion\\Textures\\Glass" },
        { "EmptyStays", "", installed, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (resolveSampleFolderPath (c.path, c.installed), c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
TEST (PickExpansionFolder, FirstCandidateWithContentWins)
{
    KESTRIMON_REQUIRE_ISOLATED_EXPANSION();   // the common candidates must be absent
    TemporaryTestFolder folder;

    // The candidates are passed as the install folder, then the music and documents folders. The
    // music and documents candidates are the "Kestrimon Expansion" folder inside each.
    const auto install = folder.makeFolder ("install/Kestrimon Expansion");
    const auto music = folder.makeFolder ("music");
    const auto documents = folder.makeFolder ("documents");
    const auto musicExpansion = music.getChildFile ("Kestrimon Expansion");
    const auto documentsExpansion = documents.getChildFile ("Kestrimon Expansion");

    // Nothing has content yet: no candidate qualifies.
    musicExpansion.createDirectory();
    documentsExpansion.createDirectory();
    // A non-audio file does not count as content, so the music candidate still fails although its
    // folder exists.
    folder.writeBytes ("music/Kestrimon Expansion/readme.txt", "x");
    EXPECT_EQ (pickExpansionFolder (install, music, documents), juce::File());

    // An upper-case audio file directly inside qualifies; a hidden one would too.
    folder.writeBytes ("documents/Kestrimon Expansion/.Hidden.WAV", "");
    EXPECT_EQ (pickExpansionFolder (install, music, documents), documentsExpansion);

    // A hidden sub-folder counts as content.
    musicExpansion.getChildFile (".cache").createDirectory();
    // Music now qualifies as well, and it wins over documents because it is the earlier candidate.
    EXPECT_EQ (pickExpansionFolder (install, music, documents), musicExpansion);

    install.getChildFile ("Drums").createDirectory();
    // Any sub-folder gives the install folder content, and as the first candidate it beats both
    // user folders.
    EXPECT_EQ (pickExpansionFolder (install, music, documents), install);

    // Empty candidates and a missing install folder are skipped.
    EXPECT_EQ (pickExpansionFolder (juce::File(), juce::File(), documents), documentsExpansion);
    // A missing install folder is skipped rather than returned, so with no other candidate the
    // result is empty.
    EXPECT_EQ (pickExpansionFolder (folder.child ("missing/Kestrimon Expansion"), juce::File(), juce::File()), juce::File());
}

// ---------------------------------------------------------------------------------------------
// The user's folders and the install record, in the isolated HOME of the tests.

class InstalledExpansion : public ::testing::Test
{
protected:
    // Each test first applies the isolation requirement and only then opens a scope. The scope is
    // held in the fixture for the whole test.
    void SetUp() override
    {
        KESTRIMON_REQUIRE_ISOLATED_EXPANSION();
        scope = std::make_unique<UserExpansionScope>();
    }

    std::unique_ptr<UserExpansionScope> scope;
};

TEST_F (InstalledExpansion, CommonExpansionFolderIsUnderCommonApplicationData)
{
    // The shared location does not depend on the user's folders: it is always this fixed path
    // under the common application data directory.
    EXPECT_EQ (getCommonExpansionFolder(),
               juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory)
                   .getChildFile ("Kestrimon/Expansions/Kestrimon Expansion"));
}

TEST_F (InstalledExpansion, UserFoldersComeFromTheUserDirsFile)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The user-dirs file is written into the settings base folder. It points music at ~/Musik and
    // points documents at the home folder itself.
    const auto userDirs = getUserSettingsBaseFolder().getChildFile ("user-dirs.dirs");
    userDirs.getParentDirectory().createDirectory();
    userDirs.replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_DOCUMENTS_DIR=\"$HOME/\"\n");

    // In ~/Music the expansion is no longer where the user keeps music; ~/Musik is.
    const auto ignored = UserExpansionScope::install (home.getChildFile ("Music"), { "Drums" });
    // An expansion in ~/Music is not found, because the dirs file names ~/Musik as the music
    // folder.
    EXPECT_EQ (locateExpansionFolder(), juce::File());
    const auto e = UserExpansionScope::install (home.getChildFile ("Musik"), { "Drums" });
    EXPECT_EQ (locateExpansionFolder(), e);

    // A disabled Documents folder is not searched as the home folder itself.
    e.deleteRecursively();
    UserExpansionScope::install (home, { "Drums" });
    // Documents set to the bare home folder counts as disabled, so an expansion directly in home
    // is not found.
    EXPECT_EQ (locateExpansionFolder(), juce::File());

    // Removes the folders and the dirs file this test made in the home folder, so later tests see
    // the default user folders.
    home.getChildFile ("Kestrimon Expansion").deleteRecursively();
    ignored.deleteRecursively();
    userDirs.deleteFile();
}

TEST_F (InstalledExpansion, MusicBeatsDocuments)
{
    UserExpansionScope::install (UserExpansionScope::documents(), { "Drums" });
    const auto e = UserExpansionScope::install (UserExpansionScope::music(), { "Pads" });
    // Both folders qualify, and the music one is returned.
    EXPECT_EQ (locateExpansionFolder(), e);
}

TEST_F (InstalledExpansion, DefaultFoldersNeedVisibleSampleContent)
{
    // located and offersSamples differ. Any sub-folder, even hidden or Factory Presets, or a
    // hidden audio file is enough to locate the expansion; a non-audio file alone is not. Default
    // sample folders need visible content beyond Factory Presets in any case: a visible sub-folder
    // or an audio file directly inside.
    struct Case
    {
        const char* name;
        std::vector<const char*> subFolders;
        std::vector<const char*> files;
        bool located;
        bool offersSamples;
    };
    const Case cases[] = {
        { "OnlyFactoryPresets", { "Factory Presets" }, {}, true, false },
        { "FactoryPresetsInOtherCase", { "factory presets" }, {}, true, false },
        { "OnlyHiddenSubFolder", { ".cache" }, {}, true, false },
        { "OnlyHiddenAudioFile", {}, { ".loop.wav" }, true, false },
        { "AudioFileDirectlyInside", { "Factory Presets" }, { "Loop.FLAC" }, true, true },
        { "AudioOnlyInsideFactoryPresets", { "Factory Presets" }, { "Factory Presets/a.wav" }, true, false },
        { "OtherSubFolder", { "Factory Presets", "Drums" }, {}, true, true },
        { "OnlyNonAudioFile", {}, { "readme.txt" }, false, false },
    };

    for (const auto& c : cases)
    {
        // Each case opens its own scope inside the fixture's, so one case's install does not carry
        // into the next.
        UserExpansionScope fresh;
        const auto e = UserExpansionScope::install (UserExpansionScope::music(), c.subFolders, c.files);

        EXPECT_EQ (locateExpansionFolder() == e, c.located) << c.name;
        EXPECT_EQ (toStd (getDefaultSampleFolders()), c.offersSamples ? toStd ({ e.getFullPathName() }) : std::string())
            << c.name;
    }
}

TEST_F (InstalledExpansion, InstallRecordIsTheFirstCandidate)
{
    TemporaryTestFolder folder;
    const auto installed = folder.makeFolder ("opt/Kestrimon Expansion/Drums").getParentDirectory();
    const auto misnamed = folder.makeFolder ("opt/Other Name/Drums").getParentDirectory();
    // The documents expansion is the fallback that every rejected record falls through to.
    const auto documents = UserExpansionScope::install (UserExpansionScope::documents(), { "Drums" });

    struct Case { const char* name; juce::String record; juce::File expected; };
    // The record is accepted once it is trimmed of surrounding whitespace and a trailing slash or
    // line break. The folder name is matched ignoring case, but the "KESTRIMON expansion" folder
    // does not exist yet, so that case falls through. Relative paths, two-line records, missing
    // folders and an empty record also give the documents expansion.
    const Case cases[] = {
        { "RecordedFolder", installed.getFullPathName(), installed },
        { "SurroundingWhiteSpaceTrimmed", "  " + installed.getFullPathName() + "/\r\n", installed },
        { "NameComparedIgnoringCase", folder.child ("opt").getFullPathName() + "/KESTRIMON expansion", documents },
        { "OtherFolderNameIgnored", misnamed.getFullPathName(), documents },
        { "RelativeIgnored", "opt/Kestrimon Expansion", documents },
        { "TwoLinesIgnored", installed.getFullPathName() + "\n" + installed.getFullPathName(), documents },
        { "MissingFolderFallsThrough", folder.child ("gone/Kestrimon Expansion").getFullPathName(), documents },
        { "EmptyRecord", "", documents },
    };

    for (const auto& c : cases)
    {
        // Each case overwrites the record, so only the current case's text is read.
        UserExpansionScope::writeRecord (c.record);
        EXPECT_EQ (locateExpansionFolder(), c.expected) << c.name;
    }

    // The name is compared ignoring case, but the folder must then exist under that name.
    folder.child ("opt/Kestrimon Expansion").moveFileTo (folder.child ("opt/KESTRIMON expansion"));
    UserExpansionScope::writeRecord (folder.child ("opt/KESTRIMON expansion").getFullPathName());
    EXPECT_EQ (locateExpansionFolder(), folder.child ("opt/KESTRIMON expansion"));
}

// The content cases end to end, each on its own temporary tree: where the expansion is found,
// the factory-preset and default sample folders it gives, and how a stored path inside an old
// expansion folder fares. (The seventh case, the folders a preset names, is
// CollectPresetSampleFolders.SingleFolderAndImpulseFolders below.)
struct ContentCase
{
    const char* name;
    const char* installIn;                 // "", "music" or "documents"
    std::vector<const char*> content;      // sub-folders of the installed expansion
    bool storedPathExists;                 // the stored path is created at its old place
    bool storedPathFollows;                // it resolves into the installed expansion
    bool offersSamples;                    // getDefaultSampleFolders gives [the expansion]
};

// Inherits InstalledExpansion, so each parameter runs under the same isolation check and scope.
struct ContentLocationCases : InstalledExpansion, ::testing::WithParamInterface<ContentCase> {};

TEST_P (ContentLocationCases, LocateDefaultsAndReRoot)
{
    const auto& c = GetParam();
    TemporaryTestFolder folder;
    // "music" or "documents" picks the base user folder. Anything else leaves the expansion empty,
    // which stands for nothing installed.
    const auto base = juce::String (c.installIn) == "music"     ? UserExpansionScope::music()
                    : juce::String (c.installIn) == "documents" ? UserExpansionScope::documents()
                                                                : juce::File();
    const auto expansion = base == juce::File() ? juce::File() : UserExpansionScope::install (base, c.content);

    // The stored path always lies under an old expansion folder outside the installed one. It
    // exists on disk only when storedPathExists is set.
    const auto stored = folder.child ("Old/Kestrimon Expansion/Textures/Glass");
    if (c.storedPathExists)
        stored.createDirectory();

    EXPECT_EQ (locateExpansionFolder(), expansion);
    // With no expansion located, the factory presets folder falls back to the common expansion
    // folder.
    EXPECT_EQ (getFactoryPresetsFolder(), (expansion == juce::File() ? getCommonExpansionFolder() : expansion).getChildFile ("Factory Presets"));
    EXPECT_EQ (toStd (getDefaultSampleFolders()), c.offersSamples ? toStd ({ expansion.getFullPathName() }) : std::string());
    // Without the second argument, the path is re-rooted against the expansion found on disk.
    // MissingStoredPathFollowsTheExpansion therefore lands inside the music install.
    EXPECT_EQ (resolveSampleFolderPath (stored.getFullPathName()),
               c.storedPathFollows ? expansion.getChildFile ("Textures/Glass").getFullPathName() : stored.getFullPathName());
    EXPECT_EQ (resolveSampleFolderPath (stored.getFullPathName(), juce::File()), stored.getFullPathName())
        << "an explicit \"none installed\" wins over what is installed";
}

// The lambda turns each case's name into the test name. The names contain only letters, so they
// are valid test identifiers.
INSTANTIATE_TEST_SUITE_P (Cases, ContentLocationCases, ::testing::Values (
    ContentCase { "NothingInstalled", "", {}, false, false, false },
    ContentCase { "DocumentsOnlyWithFactoryPresetsAndDrums", "documents", { "Factory Presets", "Drums" }, false, false, true },
    ContentCase { "MusicWithOnlyFactoryPresets", "music", { "Factory Presets" }, false, false, false },
    ContentCase { "MissingStoredPathFollowsTheExpansion", "music", { "Textures/Glass" }, false, true, true },
    ContentCase { "MissingStoredPathWithoutATargetStays", "music", { "Textures/Sand" }, false, false, true },
    ContentCase { "ExistingStoredPathIsNeverReRooted", "documents", { "Textures/Glass" }, true, false, true }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// ---------------------------------------------------------------------------------------------
juce::ValueTree irEntry (const juce::String& path, const juce::var& factory = {})
{
    // Builds one "IR" child with a path. The factory property is written only when a value is
    // given, because the default var is void.
    juce::ValueTree ir ("IR");
    ir.setProperty ("path", path, nullptr);
    if (! factory.isVoid())
        ir.setProperty ("factory", factory, nullptr);
    return ir;
}

// The expected folders start with sampleFolder, then add each IR file's parent folder in order.
// Folders inside one already listed are skipped, compared case-sensitively and only at a whole
// path component, so /s/AB and /S/a stay. Entries whose factory is true or "1" are dropped, while
// false is kept. Relative paths, paths with a tab, repeats and non-IR children are dropped too.
TEST (CollectPresetSampleFolders, SingleFolderAndImpulseFolders)
{
    const std::optional<juce::File> none = juce::File();   // no expansion: paths stay as stored

    juce::ValueTree preset ("KESTRIMON");
    preset.setProperty ("sampleFolder", "/s/A", nullptr);
    preset.appendChild (irEntry ("/s/A/x.wav"), nullptr);
    preset.appendChild (irEntry ("/s/B/y.wav"), nullptr);
    preset.appendChild (irEntry ("/s/A/Sub/z.wav"), nullptr);      // inside /s/A: nothing new
    preset.appendChild (irEntry ("/S/a/Sub2/w.wav"), nullptr);     // not inside: "/S/a" is another folder
    preset.appendChild (irEntry ("/s/AB/v.wav"), nullptr);         // a sibling, not inside /s/A
    preset.appendChild (irEntry ("/s/F/f.wav", true), nullptr);    // factory entries are skipped
    preset.appendChild (irEntry ("/s/G/g.wav", "1"), nullptr);
    preset.appendChild (irEntry ("/s/H/h.wav", false), nullptr);
    preset.appendChild (irEntry ("relative/r.wav"), nullptr);
    preset.appendChild (irEntry ("/s/T\tab/t.wav"), nullptr);
    preset.appendChild (irEntry ("/s/B/other.wav"), nullptr);      // same folder as /s/B
    preset.appendChild (irEntry ("/s/b/other.wav"), nullptr);      // another folder than /s/B
    juce::ValueTree notIr ("ENV");
    notIr.setProperty ("path", "/s/N/n.wav", nullptr);
    preset.appendChild (notIr, nullptr);

    // /s/A/Sub2 is missing from the list because its parent /s/A is already there, but /S/a/Sub2
    // is kept.
    EXPECT_EQ (toStd (collectPresetSampleFolders (preset, none)), toStd ({ "/s/A", "/s/B", "/S/a/Sub2", "/s/AB", "/s/H", "/s/b" }));
}

// Containment is checked only against folders listed earlier. A nested folder that comes first
// keeps its place, and its parent is still added after it.
TEST (CollectPresetSampleFolders, NestedFolderListedFirstKeepsBoth)
{
    juce::ValueTree preset ("KESTRIMON");
    preset.appendChild (irEntry ("/s/A/Sub/z.wav"), nullptr);
    preset.appendChild (irEntry ("/s/A/x.wav"), nullptr);
    // A file at the root yields "/" as its folder.
    preset.appendChild (irEntry ("/x.wav"), nullptr);              // the root folder
    EXPECT_EQ (toStd (collectPresetSampleFolders (preset, juce::File())), toStd ({ "/s/A/Sub", "/s/A", "/" }));
}

// A sampleFolders array, when present, replaces both sampleFolder and the IR entries. From it,
// non-strings, relative paths, paths with a tab and repeats are dropped, while /s/B and /s/b both
// stay as different folders.
TEST (CollectPresetSampleFolders, FolderArrayIsTheOnlySource)
{
    juce::ValueTree preset ("KESTRIMON");
    juce::Array<juce::var> list { "/s/B", "relative", "/s/b", "/t\tx", 5, "/s/C", "/s/B" };
    preset.setProperty ("sampleFolders", list, nullptr);
    preset.setProperty ("sampleFolder", "/s/A", nullptr);
    preset.appendChild (irEntry ("/s/D/d.wav"), nullptr);

    EXPECT_EQ (toStd (collectPresetSampleFolders (preset, juce::File())), toStd ({ "/s/B", "/s/b", "/s/C" }));

    // An empty array still replaces the other sources, so the result is empty.
    preset.setProperty ("sampleFolders", juce::Array<juce::var>(), nullptr);
    EXPECT_TRUE (collectPresetSampleFolders (preset, juce::File()).empty()) << "an empty array still wins";

    preset.setProperty ("sampleFolders", "/s/X", nullptr);          // not an array: ignored
    // A plain string under sampleFolders is not an array, so collection falls back to sampleFolder
    // and the IR folders.
    EXPECT_EQ (toStd (collectPresetSampleFolders (preset, juce::File())), toStd ({ "/s/A", "/s/D" }));
}

// The installed expansion holds Drums/Kicks and Pads/p.wav, and the old expansion path never
// exists. Each entry follows into the installed tree only if its re-rooted target exists there.
TEST (CollectPresetSampleFolders, PathsFollowTheExpansion)
{
    TemporaryTestFolder folder;
    const auto installed = folder.makeFolder ("New/Kestrimon Expansion");
    folder.makeFolder ("New/Kestrimon Expansion/Drums/Kicks");
    folder.writeBytes ("New/Kestrimon Expansion/Pads/p.wav", "");
    const auto old = folder.child ("Old/Kestrimon Expansion").getFullPathName();

    juce::ValueTree listed ("KESTRIMON");
    listed.setProperty ("sampleFolders", juce::Array<juce::var> { old + "/Drums", old + "/Gone", old + "/DRUMS" }, nullptr);
    EXPECT_EQ (toStd (collectPresetSampleFolders (listed, installed)),
               toStd ({ installed.getChildFile ("Drums").getFullPathName(), old + "/Gone", old + "/DRUMS" }))
        << "the re-rooted /DRUMS does not exist here, so it stays as stored";

    juce::ValueTree single ("KESTRIMON");
    single.setProperty ("sampleFolder", old + "/Drums", nullptr);
    // IR entries are re-rooted as file paths before their folder is taken. Kicks has no k.wav
    // installed, so its folder stays under the old path. Because that old folder is not inside the
    // re-rooted Drums, it is listed separately.
    single.appendChild (irEntry (old + "/Drums/Kicks/k.wav"), nullptr);   // no k.wav installed: stays as stored
    // p.wav exists in the installed tree, so its folder becomes the installed Pads.
    single.appendChild (irEntry (old + "/Pads/p.wav"), nullptr);
    EXPECT_EQ (toStd (collectPresetSampleFolders (single, installed)),
               toStd ({ installed.getChildFile ("Drums").getFullPathName(), old + "/Drums/Kicks",
                        installed.getChildFile ("Pads").getFullPathName() }));
}
} // namespace
