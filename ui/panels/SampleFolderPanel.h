#pragma once

#include "builder/SampleFolderList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The sound library's "Samples" page: the sample folders remembered in SampleFolders.xml, with
    a check mark on each folder the impulse dice draw from, and buttons to add folders, use all
    of them, refresh the pool, forget one or clear the selection.

    Two stores stay in step: SampleFolders.xml (the panel's own SampleFolderList, read and
    written under the process-wide store lock) and the processor's folder selection, which the
    panel reads through getSampleFolderView and changes through setSampleFolders. The check
    marks show the processor's selection. A 4 Hz timer re-reads both, so folders added by a
    chooser or another instance appear within a quarter of a second.

    Message thread only. */
class SampleFolderPanel : public juce::Component,
                          private juce::ListBoxModel,
                          private juce::Timer
{
public:
    /** The processor's sample-folder state as the panel shows it. */
    struct View
    {
        juce::String firstFolder;          // the processor's first sample folder
        int audioFileCount = 0;            // audio files the last scan found
        int scanPending = 0;               // non-zero while a scan is pending
        juce::String scanMessage;          // the scan's sentence, empty when none
        std::vector<juce::String> folders; // the processor's selected folders
    };

    /** Named rectangles of the page for a size (panel coordinates). */
    struct Layout
    {
        juce::Rectangle<int> addButton, optionsButton, list, useAllButton;
        juce::Rectangle<float> countLine, listFrame, emptyHint, subfolderNote, statusLine, presetNote;
    };
    static Layout layoutFor (int width, int height);

    /** Every callable may be empty. */
    SampleFolderPanel (std::function<void()> addSampleFolders, std::function<void (const std::vector<juce::String>&)> setSampleFolders,
                       std::function<View()> getSampleFolderView);
    ~SampleFolderPanel() override;

    /** The checked folders: the view's folders, else its first folder, else none. */
    std::vector<juce::String> activeFolders() const;
    /** The selected row's folder, or empty. */
    juce::String selectedFolder() const;
    /** Checks or unchecks the folder of a row (out-of-range rows do nothing). */
    void toggleFolder (int row);
    /** Writes the selection to SampleFolders.xml, then hands it to the processor; a failed
        write shows its sentence and changes nothing else. */
    void applySelection (const std::vector<juce::String>& folders);
    /** Re-reads the processor's state and the file (rebuilding the rows when the remembered
        folders changed); the timer's step. */
    void update();
    /** The options menu's actions, by item ID (1 refresh, 2 remove `folder`, 3 clear). */
    void runOption (int itemId, const juce::String& folder);

    /** Row `row`'s label (in range): the folder's name, with its parent's name when another
        remembered folder's name reads the same (ignoring case: "Drums" and "drums" look alike
        to the user even though they are two folders). */
    juce::String labelFor (int row) const;
    /** The status line's sentence and whether it is a failure. */
    std::pair<juce::String, bool> statusText() const;
    const std::vector<juce::String>& rememberedFolders() const noexcept { return folderList.folders; }
    const juce::String& getMessage() const noexcept { return message; }

    void paint (juce::Graphics&) override;
    void resized() override;

    // The page's controls, for the tests.
    juce::TextButton addButton { "Add folders..." }, optionsButton { "..." }, useAllButton { "Use all folders" };
    juce::ListBox list;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void returnKeyPressed (int row) override;
    juce::String getTooltipForRow (int row) override;
    juce::String getNameForRow (int row) override;
    void timerCallback() override { update(); }

    void refreshList();
    void updateButtons();
    void showOptionsMenu();

    SampleFolderList folderList;
    std::function<void()> addSampleFolders;
    std::function<void (const std::vector<juce::String>&)> setSampleFolders;
    std::function<View()> getSampleFolderView;
    View view;
    juce::String message;
    bool refreshing = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleFolderPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleFolderPanel)
};
