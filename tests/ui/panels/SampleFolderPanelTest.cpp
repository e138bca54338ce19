/*
 * Checks the sample folder page. The fixture deletes SampleFolders.xml around each test, seeds it
 * through SampleFolderList, and builds the panel with three callbacks: a counter for add requests,
 * a setter that stores each selection handed over in both view and handed, and a getter returning
 * view. Tests press rows with synthetic mouse events, call runOption and toggleFolder directly,
 * and read labels, the status line and the button states.
 */
#include "EditorTestSupport.h"

#include "builder/SampleFolderList.h"
#include "support/TemporaryTestFolder.h"
#include "ui/panels/SampleFolderPanel.h"

#include <gtest/gtest.h>

namespace sample_folder_panel_test
{
using namespace kestrimon::test;

/** The processor's folder selection as the panel reaches it, and SampleFolders.xml emptied
    before and after each test. */
struct SamplePageFixture : ::testing::Test
{
    // The file is deleted before any panel exists, so each test starts with no remembered folders.
    SamplePageFixture() { getSampleFoldersFile().deleteFile(); }
    ~SamplePageFixture() override
    {
        // The panel is destroyed first and the file deleted after it, so the file is absent once
        // the test ends, whatever the panel wrote.
        panel.reset();
        getSampleFoldersFile().deleteFile();
    }

    // Adds the folders to the stored list, marks its selection as set with the given active
    // folders, and saves, where an empty string means the save succeeded. view.folders is then set
    // to match, so the getter agrees with the file.
    void remember (std::initializer_list<juce::File> folders, std::vector<juce::String> active)
    {
        SampleFolderList list;
        list.load();
        for (const auto& f : folders)
            addSampleFolderPath (list.folders, f.getFullPathName());
        list.selectionSet = true;
        list.activeFolders = std::move (active);
        ASSERT_EQ (list.save(), juce::String());
        view.folders = list.activeFolders;
    }

    void open()
    {
        // The selection callback updates view before recording the handover, so the getter returns
        // the new selection at once and the tests can count every handover.
        panel = std::make_unique<SampleFolderPanel> ([this] { ++addRequests; },
                                                     [this] (const std::vector<juce::String>& f) { view.folders = f; handed.push_back (f); },
                                                     [this] { return view; });
        panel->setSize (500, 438);
        panel->list.updateContent(); // the rows' components exist once the list has a size
    }

    /** A press and release on a row as the mouse gives it: clicks = 2 for a double click's
        second press, right = the right button. */
    void clickRow (int row, int clicks, bool right = false)
    {
        // The list's own row component (the model draws the rows; it makes no components).
        auto* rowComponent = panel->list.getViewport()->getViewedComponent()->getComponentAt (20, row * panel->list.getRowHeight() + 20);
        ASSERT_NE (rowComponent, nullptr);
        // Row presses are built by hand at (20, 20) in the row's own coordinates, with the click
        // count in the event, and then go straight to the row's mouseDown and mouseUp.
        const auto mods = right ? rightButton : leftButton;
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), { 20.0f, 20.0f }, mods,
                                  juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, rowComponent, rowComponent, now,
                                  { 20.0f, 20.0f }, now, clicks, false);
        rowComponent->mouseDown (e);
        rowComponent->mouseUp (e.withNewPosition (juce::Point<float> (20.0f, 20.0f)));
    }

    TemporaryTestFolder folder;
    SampleFolderPanel::View view;
    std::vector<std::vector<juce::String>> handed;
    int addRequests = 0;
    std::unique_ptr<SampleFolderPanel> panel;
};

TEST (SampleFolderPageLayout, PlacesItsControlsForTheSize)
{
    const auto l = SampleFolderPanel::layoutFor (500, 438);
    // At width 500 the options button ends at 450 + 32 = 482, the same edge as the list (18 +
    // 464).
    EXPECT_EQ (l.addButton, juce::Rectangle<int> (18, 6, 142, 36));
    EXPECT_EQ (l.optionsButton, juce::Rectangle<int> (450, 6, 32, 36));
    EXPECT_EQ (l.list, juce::Rectangle<int> (18, 56, 464, 252));
    EXPECT_EQ (l.useAllButton, juce::Rectangle<int> (18, 386, 152, 36));
    // At a height of 200 the list shrinks to 40 pixels high.
    EXPECT_EQ (SampleFolderPanel::layoutFor (500, 200).list.getHeight(), 40);
}

TEST_F (SamplePageFixture, WithNoFolderTheButtonsWaitAndTheStatusAsksForFolders)
{
    open();
    EXPECT_TRUE (panel->rememberedFolders().empty());
    EXPECT_FALSE (panel->useAllButton.isEnabled());
    EXPECT_FALSE (panel->optionsButton.isEnabled());
    // With nothing remembered, both buttons stay disabled and the status line asks for folders.
    EXPECT_EQ (panel->statusText().first, "Check folders to include them in the impulse dice.");

    // The processor still scans a first folder: it shows as checked and options open.
    view.firstFolder = folder.makeFolder ("Legacy").getFullPathName();
    // A first folder in the view, with no remembered list, shows up as the one active folder after
    // update.
    panel->update();
    EXPECT_EQ (panel->activeFolders(), std::vector<juce::String> { view.firstFolder });
    EXPECT_TRUE (panel->optionsButton.isEnabled());
}

TEST_F (SamplePageFixture, ClicksToggleOnceAndTheRightButtonNever)
{
    const auto a = folder.makeFolder ("A"), b = folder.makeFolder ("B");
    remember ({ a, b }, { a.getFullPathName() });
    open();
    ASSERT_EQ (panel->rememberedFolders().size(), 2u);

    // Checking B makes both folders active, so the use-all button reads "All selected" and is
    // disabled.
    clickRow (1, 1);
    EXPECT_EQ (view.folders, (std::vector<juce::String> { a.getFullPathName(), b.getFullPathName() }));
    EXPECT_EQ (panel->useAllButton.getButtonText(), "All selected");
    EXPECT_FALSE (panel->useAllButton.isEnabled());

    // A double click's second press and a right-button press both leave the two-folder selection
    // unchanged.
    clickRow (1, 2); // the second press of a double click
    EXPECT_EQ (view.folders.size(), 2u);
    clickRow (0, 1, true);
    EXPECT_EQ (view.folders.size(), 2u);

    clickRow (0, 1);
    EXPECT_EQ (view.folders, std::vector<juce::String> { b.getFullPathName() });
    EXPECT_EQ (panel->useAllButton.getButtonText(), "Use all folders");
    EXPECT_TRUE (panel->useAllButton.isEnabled());

    // A fresh load from disk shows that the panel's change was saved.
    SampleFolderList stored;
    stored.load();
    EXPECT_EQ (stored.activeFolders, std::vector<juce::String> { b.getFullPathName() }) << "SampleFolders.xml follows";
}

TEST_F (SamplePageFixture, RemovingTheSelectedFolderUnchecksItThenForgetsIt)
{
    const auto a = folder.makeFolder ("A"), b = folder.makeFolder ("B"), c = folder.makeFolder ("C");
    remember ({ a, b, c }, { a.getFullPathName(), b.getFullPathName() });
    open();
    // Option 2 with a checked folder drops it from the selection and from the remembered list.
    panel->runOption (2, b.getFullPathName());
    EXPECT_EQ (view.folders, std::vector<juce::String> { a.getFullPathName() });
    EXPECT_EQ (panel->rememberedFolders(), (std::vector<juce::String> { a.getFullPathName(), c.getFullPathName() }));

    const auto handedBefore = handed.size();
    panel->runOption (2, c.getFullPathName());
    EXPECT_EQ (view.folders, std::vector<juce::String> { a.getFullPathName() }) << "an unchecked folder is only forgotten";
    EXPECT_EQ (panel->rememberedFolders(), std::vector<juce::String> { a.getFullPathName() });
    // Even forgetting an unchecked folder hands a selection over.
    EXPECT_GT (handed.size(), handedBefore);

    panel->runOption (1, {});
    EXPECT_EQ (handed.back(), std::vector<juce::String> { a.getFullPathName() }) << "refresh rescans the same selection";
    // Option 3 empties the selection but keeps the remembered folders.
    panel->runOption (3, {});
    EXPECT_TRUE (view.folders.empty());
    EXPECT_EQ (panel->rememberedFolders(), std::vector<juce::String> { a.getFullPathName() });
}

TEST_F (SamplePageFixture, LabelsOfflineFoldersAndTheStatusLine)
{
    const auto one = folder.makeFolder ("One/Drums"), two = folder.makeFolder ("Two/Drums"), x = folder.makeFolder ("X");
    remember ({ one, two, x }, { one.getFullPathName(), two.getFullPathName(), x.getFullPathName() });
    open();
    // The two folders whose last name is Drums show their parent after it; X, whose name no other
    // row shares, shows alone.
    EXPECT_EQ (panel->labelFor (0), "Drums / One");
    EXPECT_EQ (panel->labelFor (1), "Drums / Two");
    EXPECT_EQ (panel->labelFor (2), "X");

    view.scanPending = 1;
    panel->update();
    // While a scan is pending the status line counts the folders being searched.
    EXPECT_EQ (panel->statusText().first, "Finding samples in 3 folders...");
    view.scanPending = 0;
    view.audioFileCount = 41;
    view.scanMessage = "1 folder is unavailable.";
    panel->update();
    // Once the scan is done the status line joins the file count, the folder count and the scan
    // message with " / ".
    EXPECT_EQ (panel->statusText().first, "41 audio files / 3 folders / 1 folder is unavailable.");

    // An offline folder stays listed and checkable.
    x.deleteRecursively();
    // The deleted folder is still listed, and toggling its row removes it from the selection and
    // adds it back.
    panel->update();
    EXPECT_EQ (panel->rememberedFolders().size(), 3u);
    panel->toggleFolder (2);
    EXPECT_EQ (view.folders.size(), 2u);
    panel->toggleFolder (2);
    EXPECT_EQ (view.folders.size(), 3u);
}

// "Drums" and "drums" are two folders: two rows, each checked, unchecked and forgotten alone.
TEST_F (SamplePageFixture, FoldersDifferingOnlyInCaseAreTwoRowsCheckedApart)
{
    const auto upper = folder.makeFolder ("data/Drums"), lower = folder.makeFolder ("data/drums");
    folder.writeBytes ("data/Drums/only-here", "");
    // A file written under Drums that is visible under drums means both paths are one folder, and
    // the test cannot run.
    if (lower.getChildFile ("only-here").exists())
        GTEST_SKIP() << "the temporary folder's file system folds case";
    const auto u = upper.getFullPathName(), l = lower.getFullPathName();
    remember ({ upper, lower }, { u });
    open();
    ASSERT_EQ (panel->rememberedFolders(), (std::vector<juce::String> { u, l }));
    EXPECT_EQ (panel->labelFor (0), "Drums / data");
    EXPECT_EQ (panel->labelFor (1), "drums / data");
    EXPECT_EQ (panel->activeFolders(), std::vector<juce::String> { u });

    clickRow (1, 1);
    EXPECT_EQ (view.folders, (std::vector<juce::String> { u, l }));
    clickRow (0, 1);
    EXPECT_EQ (view.folders, std::vector<juce::String> { l });
    EXPECT_EQ (panel->list.getSelectedRow(), 0) << "the clicked row stays selected";

    // Removing l, the only checked folder, empties the selection and leaves u remembered.
    panel->runOption (2, l);
    EXPECT_TRUE (view.folders.empty());
    EXPECT_EQ (panel->rememberedFolders(), std::vector<juce::String> { u });
}

TEST_F (SamplePageFixture, FoldersAddedElsewhereAppearAtTheNextUpdate)
{
    open();
    const auto added = folder.makeFolder ("Added");
    SampleFolderList other;
    // A second list object writes the file, and the test calls no update; it waits until the
    // panel's list shows the new folder, which is then the selected row.
    ASSERT_EQ (other.addFolders ({ added.getFullPathName() }), juce::String());
    ASSERT_TRUE (waitUntil ([&] { return panel->rememberedFolders().size() == 1; }));
    EXPECT_EQ (panel->list.getSelectedRow(), 0);
}

TEST_F (SamplePageFixture, AddFoldersRunsTheChooserAction)
{
    open();
    panel->addButton.triggerClick();
    // The click arrives as a posted message, so the add callback runs only after messages are
    // delivered.
    deliverPendingMessages();
    EXPECT_EQ (addRequests, 1);
}
} // namespace sample_folder_panel_test
