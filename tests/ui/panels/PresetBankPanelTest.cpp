/*
 * Tests the preset bank panel against a fake library whose callbacks record each load, save and
 * overwrite, and report a busy flag, active file and status that the test can set. The fixture
 * builds the bank list on a temporary folder and opens the panel. It then waits for the folder
 * scan through settle() before checking rows, buttons and sentences. Typed search text reaches the
 * panel only once pending messages are delivered. A shared navigation record outlives each panel,
 * so the tests can destroy and reopen the panel to check what it restores.
 */
#include "EditorTestSupport.h"

#include "support/TemporaryTestFolder.h"
#include "ui/panels/PresetBankPanel.h"
#include "ui/panels/SoundLibrary.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace preset_bank_panel_test
{
using namespace kestrimon::test;

/** The processor's side of the library as the panel sees it, with everything observable. */
struct FakeLibrary
{
    // The panel reads these through the callbacks each time it needs them, so a test can change
    // them after open() and the panel sees the new values.
    bool busy = false;
    juce::File active;
    juce::String status;
    // Each callback appends its file argument in call order; tests assert the sizes to prove
    // whether a request reached the library.
    std::vector<juce::File> loads, overwrites, savesInto;

    // Every lambda captures this, so the callbacks must not outlive the library; the fixture
    // declares panel after library, which destroys the panel first.
    SoundLibraryCallbacks callbacks()
    {
        SoundLibraryCallbacks c;
        c.loadPreset = [this] (const juce::File& f) { loads.push_back (f); };
        c.savePresetAs = [this] (const juce::File& f) { savesInto.push_back (f); };
        c.overwritePreset = [this] (const juce::File& f) { overwrites.push_back (f); };
        c.getActivePresetFile = [this] { return active; };
        c.isFileJobBusy = [this] { return busy; };
        c.getStatusMessage = [this] { return status; };
        return c;
    }
};

struct BankPanelFixture : ::testing::Test
{
    // Declared first because the file members below are initialised from it, in declaration order.
    TemporaryTestFolder folder;
    // addBank writes this list and banks() rereads it, so a bank added before open() appears in
    // the panel.
    juce::File listFile = folder.child ("config/PresetBanks.xml");
    juce::File user = folder.child ("User presets");
    juce::File factory = folder.child ("Factory");
    FakeLibrary library;
    // Held outside the panel so that it survives panel = nullptr; each open() hands the same
    // record to the new panel.
    std::shared_ptr<PresetBankPanel::Navigation> navigation = std::make_shared<PresetBankPanel::Navigation>();
    std::unique_ptr<PresetBankPanel> panel;

    // Builds a fresh list from disk on each call, taking the user folder as a path string and the
    // factory folder as a file.
    PresetBankList banks() const { return PresetBankList (listFile, user.getFullPathName(), factory); }

    void open (bool samples = false, bool reveal = false)
    {
        // samples and reveal go straight to the constructor; the reveal test opens with samples
        // set and later calls showTab(false).
        panel = std::make_unique<PresetBankPanel> (banks(), library.callbacks(), samples, navigation, reveal);
    }

    bool settle()
    {
        // Returns waitUntil's result so that callers can assert the scan finished rather than
        // check rows from before it.
        return waitUntil ([&] { return ! panel->isScanning(); });
    }

    void addBank (const juce::File& f)
    {
        // The directory exists when it is added; tests that need an unavailable bank delete it
        // afterwards.
        f.createDirectory();
        auto list = banks();
        ASSERT_TRUE (list.addFolder (f.getFullPathName()).wasOk());
    }

    std::vector<std::string> visibleNames()
    {
        std::vector<std::string> out;
        // Counts only the filtered rows, and getNameForRow adds a " (loaded)" suffix to the active
        // preset, as the load test shows.
        for (int row = 0; row < (int) panel->getVisibleRows().size(); ++row)
            out.push_back (panel->getNameForRow (row).toStdString());
        return out;
    }

    /** Types into the search field: its change notice arrives through the message queue. */
    void search (const juce::String& text)
    {
        panel->searchField.setText (text, true);
        deliverPendingMessages();
    }

    juce::File preset (const juce::String& relative)
    {
        // One byte is enough, because the scan picks presets by extension; the path is relative to
        // the temporary root, hence the "User presets/" prefix.
        return folder.writeBytes (relative, "x");
    }
};

//==============================================================================
TEST (PresetBankPanelLayout, FollowsTheWidthAndTheFactoryBank)
{
    // Width 500 leaves 464 between 18-pixel margins; four 110-wide buttons start 118 apart (18,
    // 136, 254, 372) and end at 482, and 434 + 36 = 470 leaves 16 below.
    const auto l = PresetBankPanel::layoutFor (500, 486, false);
    EXPECT_EQ (l.loadButton, juce::Rectangle<int> (18, 434, 110, 36));
    EXPECT_EQ (l.loadFileButton, juce::Rectangle<int> (136, 434, 110, 36));
    EXPECT_EQ (l.overwriteButton, juce::Rectangle<int> (254, 434, 110, 36));
    EXPECT_EQ (l.saveAsButton, juce::Rectangle<int> (372, 434, 110, 36));
    EXPECT_EQ (l.searchField, juce::Rectangle<int> (18, 126, 464, 34));
    EXPECT_EQ (l.presetList, juce::Rectangle<int> (18, 170, 464, 222));
    EXPECT_EQ (l.editDescriptionButton, juce::Rectangle<int> (345, 398, 137, 28));
    EXPECT_EQ (l.statusLine, juce::Rectangle<float> (18, 398, 319, 30));

    // With the factory bank the search field moves up from 126 to 100 and the list from 170 to
    // 144; both layouts keep 94 below the list (486 - 170 - 222 = 94).
    const auto f = PresetBankPanel::layoutFor (500, 396, true);
    EXPECT_EQ (f.searchField.getY(), 100);
    EXPECT_EQ (f.presetList.getY(), 144);
    EXPECT_EQ (f.presetList.getHeight(), 396 - 144 - 94);
}

TEST (SoundLibraryWindow, IsAtMost486HighAnd104LessThanTheEditor)
{
    // 500 - 104 = 396; 900 is capped at 486; 590 - 104 lands on the cap exactly.
    EXPECT_EQ (soundLibraryHeight (500), 396);
    EXPECT_EQ (soundLibraryHeight (900), 486);
    EXPECT_EQ (soundLibraryHeight (590), 486);
}

//==============================================================================
TEST_F (BankPanelFixture, EmptyListSentencesComeInTheirPriorityOrder)
{
    open();
    // The scan has not delivered its result yet right after construction.
    EXPECT_TRUE (panel->isScanning());
    EXPECT_EQ (panel->emptyListSentence(), "Finding presets...") << "the result waits on the message queue";
    ASSERT_TRUE (settle());
    EXPECT_EQ (panel->emptyListSentence(), "No presets here yet. Add a folder or save a preset.")
        << "a user folder that does not exist yet is just empty";
    EXPECT_TRUE (panel->saveAsButton.isEnabled());

    preset ("User presets/Hall.ktpreset");
    // Option 1 rescans the bank, so the file written after the first scan shows up.
    panel->runBankOption (1);
    ASSERT_TRUE (settle());
    // The surrounding blanks are ignored but the search is still active; with no row, load and
    // description editing are disabled.
    search ("  zzz ");
    EXPECT_EQ (panel->emptyListSentence(), "No presets match your search.");
    EXPECT_FALSE (panel->loadButton.isEnabled());
    EXPECT_FALSE (panel->editDescriptionButton.isEnabled());

    const auto gone = folder.child ("Gone");
    addBank (gone);
    gone.deleteRecursively();
    // Destroys the old panel before the new one is built on the same navigation record.
    panel = nullptr;
    open();
    ASSERT_TRUE (settle());
    // The unavailable folder stays selected, so it gets its own sentence, and Save as is disabled
    // because there is nowhere to save.
    EXPECT_EQ (panel->getBankList().getSelectedFolder(), gone.getFullPathName());
    EXPECT_EQ (panel->emptyListSentence(), "This folder is unavailable.");
    EXPECT_FALSE (panel->saveAsButton.isEnabled());
}

TEST_F (BankPanelFixture, StatusLineCountsPresetsUnlessASentenceIsDue)
{
    open();
    ASSERT_TRUE (settle());
    // Zero takes the plural; one takes the singular below.
    EXPECT_EQ (panel->statusText().first, "0 presets / double-click or Enter to load");

    preset ("User presets/One.ktpreset");
    panel->runBankOption (1);
    ASSERT_TRUE (settle());
    EXPECT_EQ (panel->statusText().first, "1 preset / double-click or Enter to load");

    // .ktsound files count as presets too, making three.
    preset ("User presets/Two.ktsound");
    preset ("User presets/Three.ktpreset");
    panel->runBankOption (1);
    ASSERT_TRUE (settle());
    EXPECT_EQ (panel->statusText().first, "3 presets / double-click or Enter to load");

    // A library status message takes the line's place; the flag is false here and true for the
    // panel's own missing-file sentence below.
    library.status = "Loaded One.ktpreset";
    EXPECT_EQ (panel->statusText(), std::make_pair (juce::String ("Loaded One.ktpreset"), false));

    // The row still names the deleted file, so loadSelected must check the disk and refuse rather
    // than call the library.
    folder.child ("User presets/One.ktpreset").deleteFile();
    ASSERT_EQ (panel->getSelectedPresetFile(), folder.child ("User presets/One.ktpreset").getFullPathName());
    panel->loadSelected();
    EXPECT_EQ (panel->statusText(), std::make_pair (juce::String ("That preset moved or was removed. Refresh this bank."), true));
    EXPECT_TRUE (library.loads.empty());
}

TEST_F (BankPanelFixture, SearchIgnoresCaseAndSurroundingBlanks)
{
    for (const auto* name : { "User presets/Night Hall.ktpreset", "User presets/Day Room.ktpreset", "User presets/night train.ktsound" })
        preset (name);
    open();
    ASSERT_TRUE (settle());
    // Caseless natural order puts "night train" after "Night Hall" because "h" comes before "t".
    EXPECT_EQ (visibleNames(), (std::vector<std::string> { "Day Room", "Night Hall", "night train" }));

    search ("NIGHT");
    const auto upper = visibleNames();
    // Case, the tab and the blanks are all ignored, so both queries give the same rows.
    search ("  night\t");
    EXPECT_EQ (visibleNames(), upper);
    EXPECT_EQ (upper, (std::vector<std::string> { "Night Hall", "night train" }));
    // The record keeps the text as typed, blanks included.
    EXPECT_EQ (navigation->searchText, "  night\t");
}

//==============================================================================
struct EnableCase
{
    const char* what;
    // The first four fields set up the state; the last four are the expected enabled states of the
    // four buttons.
    bool busy, scanning, activeReadOnly, bankMissing;
    bool load, loadFile, overwrite, saveAs;
};

class PresetBankPanelEnabling : public BankPanelFixture, public ::testing::WithParamInterface<EnableCase> {};

TEST_P (PresetBankPanelEnabling, FollowsJobsScansTheActivePresetAndTheBank)
{
    const auto c = GetParam();
    const auto active = preset ("User presets/Active.ktpreset");
    library.active = active;
    // Makes the active preset unwritable; the end of the test restores 0644.
    if (c.activeReadOnly)
        ::chmod (active.getFullPathName().toRawUTF8(), 0444);
    if (c.bankMissing)
    {
        const auto gone = folder.child ("Gone");
        addBank (gone);
        gone.deleteRecursively();
    }
    library.busy = c.busy;
    open();
    // The scanning case skips settle() so that the buttons are checked while the scan is still
    // pending.
    if (! c.scanning)
    {
        ASSERT_TRUE (settle());
    }
    // Applies busy and the other states now rather than waiting for the panel's next refresh.
    panel->updateButtons();

    EXPECT_EQ (panel->loadButton.isEnabled(), c.load) << c.what;
    EXPECT_EQ (panel->editDescriptionButton.isEnabled(), c.load) << c.what;
    EXPECT_EQ (panel->loadFileButton.isEnabled(), c.loadFile) << c.what;
    EXPECT_EQ (panel->overwriteButton.isEnabled(), c.overwrite) << c.what;
    EXPECT_EQ (panel->saveAsButton.isEnabled(), c.saveAs) << c.what;
    EXPECT_EQ (panel->overwriteButton.getTooltip(),
               c.activeReadOnly ? juce::String ("Use Save as to create a writable preset.") : juce::String ("Save changes to Active.ktpreset"))
        << c.what;

    panel->editSelectedDescription();
    // The description form opens only when a preset can be loaded and no file job is running.
    EXPECT_EQ (panel->getDescriptionPanel() != nullptr, c.load && ! c.busy) << c.what;
    ::chmod (active.getFullPathName().toRawUTF8(), 0644);
}

// Busy disables all four buttons; scanning disables only Load, because no rows exist yet; a
// read-only active preset disables only Overwrite and changes its tooltip; a missing bank disables
// Load and Save as.
INSTANTIATE_TEST_SUITE_P (
    States, PresetBankPanelEnabling,
    ::testing::Values (EnableCase { "idle", false, false, false, false, true, true, true, true },
                       EnableCase { "busy", true, false, false, false, false, false, false, false },
                       EnableCase { "scanning", false, true, false, false, false, true, true, true },
                       EnableCase { "read-only active preset", false, false, true, false, true, true, false, true },
                       EnableCase { "missing bank", false, false, false, true, false, true, true, false }));

//==============================================================================
TEST_F (BankPanelFixture, BankSelectorLabelsTellSameNamedFoldersApartAndSkipRoots)
{
    addBank (folder.child ("One/Halls"));
    addBank (folder.child ("Two/Halls"));
    addBank (folder.child ("Rooms"));
    // An index file in the factory folder makes the factory bank appear, with id 2.
    folder.writeBytes ("Factory/factory-bank.json", "{\"presets\": []}");
    // A root folder has no name to show; the others keep the ids of their positions.
    auto text = listFile.loadFileAsString().replace ("</PRESET_BANKS>", "  <FOLDER path=\"/\"/>\r\n</PRESET_BANKS>");
    ASSERT_TRUE (listFile.replaceWithText (text));
    open();
    ASSERT_TRUE (settle());

    std::vector<std::pair<int, std::string>> items;
    for (int i = 0; i < panel->bankSelector.getNumItems(); ++i)
        items.emplace_back (panel->bankSelector.getItemId (i), panel->bankSelector.getItemText (i).toStdString());
    // The two "Halls" folders get their parent's name appended, and the root entry written last is
    // left out.
    EXPECT_EQ (items, (std::vector<std::pair<int, std::string>> { { 1, "User presets" }, { 2, "Factory presets" }, { 3, "Halls / One" },
                                                                  { 4, "Halls / Two" }, { 5, "Rooms" } }));
    // The panel opens on Rooms, even though the root entry comes after it in the file.
    EXPECT_EQ (panel->bankSelector.getSelectedId(), 5);

    panel->bankSelector.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (panel->getBankList().isFactoryBankSelected());
    // Choosing the factory bank switches to the factory layout and its taller rows.
    EXPECT_EQ (panel->searchField.getY(), 100);
    EXPECT_EQ (panel->presetList.getRowHeight(), 56);
}

TEST_F (BankPanelFixture, TheNavigationRecordRestoresBankSelectionAndSearchOnReopening)
{
    const auto bank = folder.child ("Bank");
    addBank (bank);
    for (int i = 1; i <= 5; ++i)
        preset ("Bank/Preset " + juce::String (i) + ".ktpreset");
    open();
    ASSERT_TRUE (settle());
    // The query matches all five presets, so row 3 is the fourth in natural order.
    search ("preset");
    panel->presetList.selectRow (3);
    // The selection is written to the record at once, not only when the panel closes.
    EXPECT_EQ (navigation->selectedFile, bank.getChildFile ("Preset 4.ktpreset").getFullPathName());

    panel = nullptr;
    open();
    // The search text is back before the scan ends; the selection can only come back once rows
    // exist.
    EXPECT_EQ (panel->searchField.getText(), "preset");
    ASSERT_TRUE (settle());
    EXPECT_EQ (panel->getSelectedPresetFile(), bank.getChildFile ("Preset 4.ktpreset").getFullPathName());

    // Another bank resets the record.
    panel->bankSelector.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (navigation->bankFolder, user.getFullPathName());
    EXPECT_EQ (panel->searchField.getText(), "");
}

TEST_F (BankPanelFixture, LoadingAndOverwritingGoThroughTheCallbacks)
{
    const auto a = preset ("User presets/A.ktpreset");
    preset ("User presets/B.ktsound");
    library.active = a;
    open();
    ASSERT_TRUE (settle());
    // Row 1 is B, because A sorts first.
    panel->presetList.selectRow (1);
    // triggerClick delivers the click asynchronously, hence the message delivery before the
    // checks.
    panel->loadButton.triggerClick();
    deliverPendingMessages();
    ASSERT_EQ (library.loads.size(), 1u);
    EXPECT_EQ (library.loads[0], folder.child ("User presets/B.ktsound"));
    EXPECT_EQ (panel->getNameForRow (0), "A (loaded)");
    EXPECT_EQ (panel->getNameForRow (1), "B");

    // Overwrite targets the active preset A, not the selected B.
    panel->overwriteButton.triggerClick();
    deliverPendingMessages();
    ASSERT_EQ (library.overwrites.size(), 1u);
    EXPECT_EQ (library.overwrites[0], a);

    // While a job runs, even direct calls reach no callback.
    library.busy = true;
    panel->loadSelected();
    panel->overwriteActive();
    EXPECT_EQ (library.loads.size(), 1u);
    EXPECT_EQ (library.overwrites.size(), 1u);
}

TEST_F (BankPanelFixture, SaveAsProposesTheSelectedBankOrTheDefaultSoundsFolderForTheFactoryBank)
{
    const auto bank = folder.child ("Bank");
    addBank (bank);
    open();
    ASSERT_TRUE (settle());
    // The newly added Bank is selected, so it is proposed as the target.
    panel->saveAsIntoBank();
    // The factory index is written after open(), so only the reload below makes the factory bank
    // appear as id 2.
    folder.writeBytes ("Factory/factory-bank.json", "{\"presets\": []}");
    panel->runBankOption (1); // "Refresh bank" reloads the banks: the factory bank appears
    panel->bankSelector.setSelectedId (2, juce::sendNotificationSync);
    ASSERT_TRUE (panel->getBankList().isFactoryBankSelected());
    panel->saveAsIntoBank();
    ASSERT_EQ (library.savesInto.size(), 2u);
    EXPECT_EQ (library.savesInto[0], bank);
    EXPECT_EQ (library.savesInto[1], getDefaultSoundsFolder());
}

TEST_F (BankPanelFixture, BackFromTheSamplesTabRevealsTheActivePresetInItsBank)
{
    preset ("User presets/Other.ktpreset");
    const auto outside = preset ("Elsewhere/Deep/Found It.ktpreset");
    preset ("Elsewhere/Deep/Neighbour.ktpreset");
    // Opens on the samples tab; showTab(false) below returns to the presets.
    open (true);
    ASSERT_TRUE (settle());
    // This search would hide the preset that is about to become active.
    search ("other");
    library.active = outside;
    panel->showTab (false);
    ASSERT_TRUE (settle());

    EXPECT_EQ (panel->getBankList().getSelectedFolder(), outside.getParentDirectory().getFullPathName()) << "its folder became a bank";
    EXPECT_EQ (panel->getSelectedPresetFile(), outside.getFullPathName());
    EXPECT_EQ (panel->searchField.getText(), "") << "a search that would hide it is cleared";
    // The selector shows only the folder's own name.
    EXPECT_EQ (panel->bankSelector.getText(), "Deep");
}

TEST_F (BankPanelFixture, ARevealWaitsForTheFileJobAndForTheFileToBecomeActive)
{
    preset ("User presets/First.ktpreset");
    const auto saved = preset ("Other/Saved.ktpreset");
    open();
    ASSERT_TRUE (settle());
    // Set on the record after the panel is open, so the panel must pick it up later.
    navigation->pendingRevealFile = saved.getFullPathName();
    library.busy = true;
    // While the job runs, the panel shows a selection with Load disabled and keeps the reveal
    // pending.
    ASSERT_TRUE (waitUntil ([&] { return panel->getSelectedPresetFile().isNotEmpty() && panel->loadButton.isEnabled() == false; }));
    EXPECT_EQ (navigation->pendingRevealFile, saved.getFullPathName()) << "kept while the job runs";

    library.busy = false;
    library.active = saved;
    // Once the job ends and the file is active, the reveal selects it and clears the pending
    // record.
    ASSERT_TRUE (waitUntil ([&] { return panel->getSelectedPresetFile() == saved.getFullPathName() && ! panel->isScanning(); }));
    EXPECT_TRUE (navigation->pendingRevealFile.isEmpty());
}

TEST_F (BankPanelFixture, EditingADescriptionWritesItsFileAndReturnsToTheList)
{
    const auto a = preset ("User presets/A.ktpreset");
    open();
    ASSERT_TRUE (settle());
    panel->editSelectedDescription();
    auto* form = panel->getDescriptionPanel();
    ASSERT_NE (form, nullptr);
    EXPECT_TRUE (form->isVisible());
    EXPECT_FALSE (panel->presetList.isVisible());
    EXPECT_EQ (form->saveButton.getButtonText(), "Save description");

    // Leading and trailing blanks and the newline are dropped when saved.
    form->editor.setText ("  Wide and dark \n", false);
    form->saveButton.triggerClick();
    deliverPendingMessages();
    EXPECT_FALSE (form->isVisible());
    EXPECT_TRUE (panel->presetList.isVisible());
    EXPECT_TRUE (panel->presetsTab.isVisible());
    EXPECT_EQ (panel->getEntries()[0].description, "Wide and dark");
    EXPECT_EQ (panel->presetList.getRowHeight(), 56) << "a described bank has taller rows";
    // The text is stored beside the preset, in preset-descriptions.json, under the preset's file
    // name.
    EXPECT_EQ (juce::JSON::parse (a.getSiblingFile ("preset-descriptions.json"))["A.ktpreset"].toString(), "Wide and dark");
}
} // namespace preset_bank_panel_test
