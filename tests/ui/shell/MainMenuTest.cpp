/*
 * Checks the main menu in three layers: the menu built from a MainMenuSnapshot, the snapshot read
 * from a live processor, and handleMainMenuResult sending chosen item IDs to the processor, file
 * choosers and an extra handler. Built menus are flattened into rows depth-first, so a single
 * vector comparison covers order, IDs, captions, enabled state and ticks. The result tests share a
 * fixture whose ChooserScript answers file dialogs. Many tests wait on the processor because a
 * load's outcome shows up later than the call.
 */
#include "EditorTestSupport.h"
#include "panels/ChooserScript.h"

#include "core/KestrimonProcessor.h"
#include "support/TemporaryTestFolder.h"
#include "ui/panels/SoundLibrary.h"
#include "ui/shell/MainMenu.h"

#include <gtest/gtest.h>

namespace main_menu_test
{
using namespace kestrimon::test;

namespace
{
/** One row of a built menu: its ID (0 for headers, separators and submenus), caption, state
    and the submenu it sits in ("" at the top). */
struct Row
{
    int id;
    std::string text;
    bool enabled, ticked;
    std::string in;
    bool operator== (const Row& o) const
    {
        return id == o.id && text == o.text && enabled == o.enabled && ticked == o.ticked && in == o.in;
    }
};

std::ostream& operator<< (std::ostream& os, const Row& r)
{
    return os << "{" << r.id << ", \"" << r.text << "\", " << r.enabled << ", " << r.ticked << ", \"" << r.in << "\"}";
}

// Walks depth-first. A separator becomes a "---" row. A submenu becomes a row captioned with " >",
// followed at once by its own items tagged with its caption. Section headers count as disabled
// whatever their flag says. Only the immediate submenu's caption goes into "in".
void collect (const juce::PopupMenu& menu, const std::string& in, std::vector<Row>& rows)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            rows.push_back ({ 0, "---", false, false, in });
        else if (item.subMenu != nullptr)
        {
            rows.push_back ({ 0, item.text.toStdString() + " >", item.isEnabled, false, in });
            collect (*item.subMenu, item.text.toStdString(), rows);
        }
        else
            rows.push_back ({ item.itemID, item.text.toStdString(), item.isEnabled && ! item.isSectionHeader, item.isTicked, in });
    }
}

std::vector<Row> rowsOf (const MainMenuSnapshot& s)
{
    std::vector<Row> rows;
    collect (buildMainMenu (s), "", rows);
    return rows;
}

// Returns the first row with that ID, or nullptr. The callers dereference the result directly, so
// they only look up IDs the menu must contain.
const Row* find (const std::vector<Row>& rows, int id)
{
    for (const auto& r : rows)
        if (r.id == id)
            return &r;
    return nullptr;
}

// These are the rows both menu forms start with, as built from a default snapshot. Overwrite is
// disabled because no active preset is set. The PRESETS header has ID 0 and counts as disabled.
const std::vector<Row> presetRows { { 0, "PRESETS", false, false, "" },        { 2, "Init preset", true, false, "" },
                                    { 1, "Load preset...", true, false, "" }, { 14, "Overwrite preset", false, false, "" },
                                    { 12, "Save preset as...", true, false, "" }, { 20, "Sound library...", true, false, "" } };
} // namespace

TEST (MainMenuItems, TheFullMenuHasEveryItemWithItsIdAndTicks)
{
    MainMenuSnapshot s;
    s.full = true;
    // A stored scale of 0 ticks Fit window, and the snapshot's default eco choice ticks Auto (ID
    // 720).
    s.storedScale = 0.0f;
    auto expected = presetRows;
    for (const Row& r : std::vector<Row> { { 0, "---", false, false, "" },
                                           { 730, "Record video...", true, false, "" },
                                           { 0, "---", false, false, "" },
                                           { 0, "Interface size >", true, false, "" },
                                           { 400, "Fit window", true, true, "Interface size" },
                                           { 488, "87.5%", true, false, "Interface size" },
                                           { 500, "100%", true, false, "Interface size" },
                                           { 525, "125%", true, false, "Interface size" },
                                           { 550, "150%", true, false, "Interface size" },
                                           { 600, "200%", true, false, "Interface size" },
                                           { 710, "Dark mode", true, false, "" },
                                           { 0, "ECO mode >", true, false, "" },
                                           { 720, "Auto (below 30 FPS)", true, true, "ECO mode" },
                                           { 721, "On", true, false, "ECO mode" },
                                           { 722, "Off", true, false, "ECO mode" },
                                           { 0, "---", false, false, "" },
                                           { 700, "Reset spaces", true, false, "" } })
        expected.push_back (r);
    EXPECT_EQ (rowsOf (s), expected);
}

TEST (MainMenuItems, ThePresetsOnlyMenuEndsAfterThePresetItems)
{
    MainMenuSnapshot s;
    s.full = false;
    EXPECT_EQ (rowsOf (s), presetRows);
}

TEST (MainMenuItems, AFileJobDisablesEveryPresetItemButTheLibrary)
{
    MainMenuSnapshot s;
    s.busy = true;
    // The caption drops the folder and extension from the active path, so "/b/Night Hall.ktpreset"
    // gives "Overwrite Night Hall", even while the item is disabled.
    s.activePath = "/b/Night Hall.ktpreset";
    s.activeWritable = true;
    const auto rows = rowsOf (s);
    for (const auto id : { 1, 2, 12, 14 })
        EXPECT_FALSE (find (rows, id)->enabled) << id;
    EXPECT_TRUE (find (rows, 20)->enabled);
    EXPECT_EQ (find (rows, 14)->text, "Overwrite Night Hall");
}

TEST (MainMenuItems, OverwriteNamesTheActivePresetAndNeedsItWritable)
{
    MainMenuSnapshot s;
    s.activePath = "/b/Night Hall.ktsound";
    // A .ktsound extension is stripped the same way as .ktpreset, and here the item's enabled
    // state follows activeWritable alone.
    s.activeWritable = false;
    EXPECT_EQ (*find (rowsOf (s), 14), (Row { 14, "Overwrite Night Hall", false, false, "" }));
    s.activeWritable = true;
    EXPECT_TRUE (find (rowsOf (s), 14)->enabled);
}

TEST (MainMenuItems, RecentPresetsAndMissingImpulsesAreSubmenus)
{
    MainMenuSnapshot s;
    // Recent entries get IDs from 101 in list order and show the file name with its extension.
    // Missing impulses get 201 plus their corner index, so corners 1 and 6 become 202 and 207, and
    // they keep the caption the snapshot gave.
    s.recent = { "/b/New.ktpreset", "/b/Older.ktsound" };
    s.missing = { { 1, "Locate B / Cellar..." }, { 6, "Locate G / Tunnel..." } };
    const auto rows = rowsOf (s);
    // With an otherwise default snapshot, only the two submenus follow the preset section.
    const std::vector<Row> tail (rows.begin() + (long) presetRows.size(), rows.end());
    EXPECT_EQ (tail, (std::vector<Row> { { 0, "Recent presets >", true, false, "" },
                                         { 101, "New.ktpreset", true, false, "Recent presets" },
                                         { 102, "Older.ktsound", true, false, "Recent presets" },
                                         { 0, "Missing impulses >", true, false, "" },
                                         { 202, "Locate B / Cellar...", true, false, "Missing impulses" },
                                         { 207, "Locate G / Tunnel...", true, false, "Missing impulses" } }));
}

struct TickCase
{
    float scale;
    // A value of -1 matches no ID, meaning no size may be ticked.
    int ticked; // the one interface size ticked
    int eco;
    bool ecoActive, dark;
};

class MainMenuTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P (MainMenuTicks, FollowTheStoredScaleEcoAndTheme)
{
    const auto c = GetParam();
    MainMenuSnapshot s;
    s.full = true;
    s.storedScale = c.scale;
    s.ecoSetting = c.eco;
    s.ecoActive = c.ecoActive;
    s.darkMode = c.dark;
    const auto rows = rowsOf (s);
    for (const auto id : mainmenu::interfaceSizeIds)
        EXPECT_EQ (find (rows, id)->ticked, id == c.ticked) << id;
    for (int e = 0; e < 3; ++e)
        EXPECT_EQ (find (rows, 720 + e)->ticked, e == c.eco);
    EXPECT_EQ (find (rows, 710)->ticked, c.dark);
    // Using rfind at position 0 is a prefix test, so it finds the ECO submenu row whichever
    // caption it carries.
    const auto ecoMenu = std::find_if (rows.begin(), rows.end(), [] (const Row& r) { return r.text.rfind ("ECO mode", 0) == 0; });
    EXPECT_EQ (ecoMenu->text, c.ecoActive ? "ECO mode (active) >" : "ECO mode >");
}

// Scales of 0 and -1 tick Fit window, and 1.5004 still ticks 150%. A value of 1.1 matches no size,
// so every size row must be unticked. Eco values 0, 1 and 2 tick IDs 720, 721 and 722.
INSTANTIATE_TEST_SUITE_P (States, MainMenuTicks,
                          ::testing::Values (TickCase { 0.0f, 400, 0, false, false }, TickCase { -1.0f, 400, 1, true, true },
                                             TickCase { 0.875f, 488, 2, false, false }, TickCase { 1.0f, 500, 1, true, false },
                                             TickCase { 1.5004f, 550, 0, true, true }, TickCase { 2.0f, 600, 2, false, true },
                                             TickCase { 1.1f, -1, 0, false, false }));

//==============================================================================
TEST (MainMenuSnapshotOfTheProcessor, AFailedCornerLoadIsAMissingImpulse)
{
    KestrimonProcessor processor { false };
    processor.requestCornerSource (2, "/no/such/Cellar Take.wav");
    // The failure is reported only later, so the test waits until the corner shows a status before
    // reading the snapshot.
    ASSERT_TRUE (waitUntil ([&] { return processor.getCornerView (2).status.isNotEmpty(); }));
    const auto s = readMainMenuSnapshot (processor, true, 1, true);
    ASSERT_EQ (s.missing.size(), 1u);
    EXPECT_EQ (s.missing[0].first, 2);
    // Corner index 2 is labelled C, counting from A at 0. The expected name is taken from the
    // corner view rather than the requested path.
    EXPECT_EQ (s.missing[0].second, "Locate C / " + processor.getCornerView (2).name + "...");
    EXPECT_FALSE (s.busy);
    EXPECT_TRUE (s.activePath.isEmpty());
    EXPECT_EQ (s.ecoSetting, 1);
    EXPECT_TRUE (s.ecoActive);
}

//==============================================================================
struct MenuResults : ::testing::Test
{
    KestrimonProcessor processor { false };
    NavigationHolder holder;
    DesktopHost parent { 300, 200 };
    juce::TextButton trigger { "Menu" };
    std::vector<int> heard;
    ChooserScript chooser;
    TemporaryTestFolder folder;

    // The trigger sits in the parent host; individual tests null either pointer in a callback copy
    // to cover their absence.
    MenuResults() { parent.addAndMakeVisible (trigger); }

    // Captures the recent list and active path as they stood when the menu opened, and records
    // every ID the extra handler receives in heard.
    MainMenuCallback callback (std::vector<juce::String> recent = {}, juce::String active = {})
    {
        MainMenuCallback cb;
        cb.holder = &holder;
        cb.parent = &parent;
        cb.trigger = &trigger;
        cb.processor = &processor;
        cb.recent = std::move (recent);
        cb.activePath = std::move (active);
        cb.extraHandler = [this] (int id) { heard.push_back (id); };
        return cb;
    }
};

TEST_F (MenuResults, TheExtraHandlerHearsTheCloseFirstThenEveryShellItem)
{
    handleMainMenuResult (callback(), 0);
    handleMainMenuResult (callback(), 550);
    handleMainMenuResult (callback(), 730);
    handleMainMenuResult (callback(), 2);
    // Every handled result first sends -1, including dismissal (0) and Init preset (2), which the
    // processor handles itself. Only shell items such as 550 and 730 are also passed on.
    EXPECT_EQ (heard, (std::vector<int> { -1, -1, 550, -1, 730, -1 }));
    EXPECT_EQ (processor.getStatusMessage(), "Init preset");

    auto noTrigger = callback();
    noTrigger.trigger = nullptr;
    heard.clear();
    // With no trigger, Sound library (20) and Save as (12) reach the handler after the -1.
    handleMainMenuResult (noTrigger, 20);
    handleMainMenuResult (noTrigger, 12);
    EXPECT_EQ (heard, (std::vector<int> { -1, 20, -1, 12 })) << "without their button they go to the handler";

    auto gone = callback();
    gone.parent = nullptr;
    heard.clear();
    // With no parent, the result is dropped entirely and not even the -1 is sent.
    handleMainMenuResult (gone, 2);
    EXPECT_TRUE (heard.empty());
}

TEST_F (MenuResults, OverwriteUsesThePathCapturedWhenTheMenuOpened)
{
    // The path comes from the callback, since the processor has no active preset. The status
    // sentence shows the overwrite was turned away, and no file job starts.
    handleMainMenuResult (callback ({}, folder.writeBytes ("Old.ktpreset", "x").getFullPathName()), 14);
    EXPECT_EQ (processor.getStatusMessage(), "Choose Save as to save a writable copy.");
    EXPECT_FALSE (processor.isFileJobBusy());
}

TEST_F (MenuResults, TheLoadChooserStartsInTheSoundsFolderAndRefusesARecipe)
{
    // The scripted chooser answers with a rhythm recipe file. The load refuses it with a status
    // that starts with "Rhythm recipes".
    chooser.answer ({ folder.writeBytes ("Groove.ktschool", "x") });
    handleMainMenuResult (callback(), 1);
    ASSERT_EQ (chooser.requests.size(), 1u);
    EXPECT_EQ (chooser.requests[0].title, "Load Kestrimon preset");
    EXPECT_EQ (chooser.requests[0].patterns, "*.ktsound;*.ktpreset;*.ktevolve");
    EXPECT_EQ (chooser.requests[0].start, getDefaultSoundsFolder());
    EXPECT_TRUE (getDefaultSoundsFolder().isDirectory()) << "created when missing";
    ASSERT_TRUE (waitUntil ([&] { return processor.getStatusMessage().startsWith ("Rhythm recipes"); }));
    EXPECT_FALSE (processor.isFileJobBusy());
}

TEST_F (MenuResults, ARecentPresetLoadsAndIsRemembered)
{
    // The load of a damaged file can end before the next line runs: its sentence shows it ran.
    const auto recent = folder.writeBytes ("Recent.ktpreset", "truncated");
    const auto before = processor.getStatusMessage();
    handleMainMenuResult (callback ({ recent.getFullPathName() }), 101);
    // The chosen recent file is marked for revealing in the navigation as soon as the result is
    // handled, before its load finishes.
    EXPECT_EQ (holder.navigation->pendingRevealFile, recent.getFullPathName());
    ASSERT_TRUE (waitUntil ([&] { return ! processor.isFileJobBusy() && processor.getStatusMessage() != before; }));
    const auto loaded = processor.getStatusMessage();
    // With a one-entry recent list, ID 102 points past its end and is ignored, so the status stays
    // as the first load left it.
    handleMainMenuResult (callback ({ recent.getFullPathName() }), 102);
    EXPECT_FALSE (processor.isFileJobBusy()) << "an ID past the recent list does nothing";
    EXPECT_EQ (processor.getStatusMessage(), loaded);
}

TEST_F (MenuResults, LocateAsksForTheCornersFileAndLoadsTheChoice)
{
    const auto wave = folder.writeBytes ("Found.wav", "not audio");
    chooser.answer ({ wave });
    // ID 204 is corner index 3, which the chooser title calls impulse 4. The wait accepts either
    // the new path or a status, since the bytes are not audio and the load may fail.
    handleMainMenuResult (callback(), 204);
    ASSERT_EQ (chooser.requests.size(), 1u);
    EXPECT_EQ (chooser.requests[0].title, "Locate impulse 4");
    EXPECT_EQ (chooser.requests[0].patterns, "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3");
    ASSERT_TRUE (waitUntil ([&] { return processor.getCornerSource (3).path == wave.getFullPathName()
                                         || processor.getCornerView (3).status.isNotEmpty(); }));
}

TEST_F (MenuResults, AChooserAnswerAfterItsParentClosedDoesNothing)
{
    chooser.answer ({ folder.writeBytes ("Late.ktpreset", "x") });
    handleMainMenuResult (callback(), 1);
    ASSERT_EQ (chooser.requests.size(), 1u);
    holder.activeChooser.reset(); // the editor closed: its holder's chooser went with it
    // Delivering the queued messages lets the scripted answer arrive after the chooser is gone,
    // and no file job must start from it.
    deliverPendingMessages();
    EXPECT_FALSE (processor.isFileJobBusy());
}
} // namespace main_menu_test
