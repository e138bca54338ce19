/*
 * Lists the remembered sample folders, with a check on each one that is in the processor's current
 * selection. Every user action builds a new selection and passes it to applySelection. That method
 * writes the folder list file first and hands the selection to the processor only if the write
 * succeeds, then reloads the rows and the view. A 4 Hz timer calls update, which re-reads the
 * processor's view every tick but rebuilds the rows only when the remembered folders differ. The
 * last failure sentence is kept in message until a success or a user row selection clears it.
 */
#include "ui/panels/SampleFolderPanel.h"

#include "ui/design/CalloutDismissal.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/IconButtons.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// Paths differing only in case are two folders on Linux, so rows compare exactly.
bool sameFolder (const juce::String& a, const juce::String& b)
{
    return a == b;
}

// Falls back to the full path when it has no final name component.
juce::String folderDisplayName (const juce::String& path)
{
    const auto name = juce::File (path).getFileName();
    return name.isNotEmpty() ? name : path;
}

// A minimum horizontal scale of 1 means text is never squeezed narrower to fit the area.
void drawFitted (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification j, int lines)
{
    g.drawFittedText (text, area.toNearestInt(), j, lines, 1.0f);
}
} // namespace

// Everything is measured from the panel's edges. For example, at 480 × 600 the list is {18, 56,
// 444, 414}, the subfolder note sits at y 478, the status line at 508 and the use-all button at
// 548. The list keeps at least 40 pixels of height even on very short panels.
SampleFolderPanel::Layout SampleFolderPanel::layoutFor (int w, int h)
{
    Layout l;
    l.addButton = { 18, 6, 142, 36 };
    l.optionsButton = { w - 50, 6, 32, 36 };
    l.list = { 18, 56, juce::jmax (0, w - 36), juce::jmax (h - 186, 40) };
    l.useAllButton = { 18, h - 52, 152, 36 };
    l.countLine = { 174.0f, 6.0f, (float) juce::jmax (0, w - 238), 36.0f };
    l.listFrame = l.list.toFloat().expanded (0.5f);
    const auto hint = l.list.toFloat().reduced (22.0f);
    // Clamps to zero so a list under 44 pixels in either direction gives an empty hint rather than
    // a negative size.
    l.emptyHint = hint.withSize (juce::jmax (0.0f, hint.getWidth()), juce::jmax (0.0f, hint.getHeight()));
    l.subfolderNote = { 18.0f, (float) h - 122.0f, (float) juce::jmax (0, w - 36), 25.0f };
    l.statusLine = { 18.0f, (float) h - 92.0f, (float) juce::jmax (0, w - 36), 32.0f };
    l.presetNote = { 186.0f, (float) h - 52.0f, (float) juce::jmax (0, w - 204), 36.0f };
    return l;
}

SampleFolderPanel::SampleFolderPanel (std::function<void()> add, std::function<void (const std::vector<juce::String>&)> set,
                                      std::function<View()> get)
    : addSampleFolders (std::move (add)), setSampleFolders (std::move (set)), getSampleFolderView (std::move (get))
{
    // Loads the remembered folders so the rows exist before the list is first asked for them.
    folderList.load();
    setName ("Sample folders");

    addButton.setName ("Add sample folder");
    addButton.setTooltip ("Remember sample folders in their current locations. Subfolders are included.");
    optionsButton.setName ("Sample folder options");
    optionsButton.setTooltip ("Refresh the pool, remove a remembered folder or clear the selection.");
    list.setName ("Remembered sample folders");
    // The panel is its own list model; the destructor detaches it.
    list.setModel (this);
    list.setRowHeight (58);
    list.setMultipleSelectionEnabled (false);
    list.setOutlineThickness (6);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
    list.setColour (juce::ListBox::outlineColourId, juce::Colour (0x00000000));
    list.setTooltip ("Check folders to combine them in the impulse dice. Arrow keys and Enter also toggle folders.");
    useAllButton.setName ("Use sample folders");
    for (auto* c : std::initializer_list<juce::Component*> { &addButton, &optionsButton, &list, &useAllButton })
        addAndMakeVisible (c);

    addButton.onClick = [this] {
        // The dismissal deletes this panel later; the copy outlives it.
        auto action = addSampleFolders;
        design::dismissEnclosingCallout (*this);
        if (action)
            action();
    };
    optionsButton.onClick = [this] { showOptionsMenu(); };
    // Makes every remembered folder the selection.
    useAllButton.onClick = [this] { applySelection (folderList.folders); };

    // Reads the processor's view before refreshList, so the first button states and check marks
    // reflect it.
    if (getSampleFolderView)
        view = getSampleFolderView();
    refreshList();
    // Four times a second, i.e. every 250 ms.
    startTimerHz (4);
}

SampleFolderPanel::~SampleFolderPanel()
{
    // Stops the timer and detaches the model before members are destroyed, so neither calls back
    // into a panel being torn down.
    stopTimer();
    list.setModel (nullptr);
}

std::vector<juce::String> SampleFolderPanel::activeFolders() const
{
    // For example, with no folders and firstFolder "/a", the result is {"/a"}.
    if (! view.folders.empty())
        return view.folders;
    if (view.firstFolder.isNotEmpty())
        return { view.firstFolder };
    return {};
}

juce::String SampleFolderPanel::selectedFolder() const
{
    const auto row = list.getSelectedRow();
    // With no selected row (-1) the result is empty.
    return juce::isPositiveAndBelow (row, (int) folderList.folders.size()) ? folderList.folders[(size_t) row] : juce::String();
}

void SampleFolderPanel::toggleFolder (int row)
{
    if (! juce::isPositiveAndBelow (row, (int) folderList.folders.size()))
        return;
    // Copied, since applySelection reloads folderList.
    const auto path = folderList.folders[(size_t) row];
    auto selection = activeFolders();
    const auto before = selection.size();
    // Removes every exact match of the path. If nothing was removed, the path is appended instead.
    // So with {A, B}, toggling B gives {A} and toggling C gives {A, B, C}.
    selection.erase (std::remove_if (selection.begin(), selection.end(), [&] (const auto& f) { return sameFolder (f, path); }),
                     selection.end());
    if (selection.size() == before)
        selection.push_back (path);
    applySelection (selection);
}

void SampleFolderPanel::applySelection (const std::vector<juce::String>& folders)
{
    // On a failed write, the processor's selection and the rows stay as they were; only the
    // sentence is shown.
    if (const auto failure = folderList.setFolders (folders); failure.isNotEmpty())
    {
        message = failure;
        repaint();
        return;
    }
    message = {};
    if (setSampleFolders)
        setSampleFolders (folders);
    // Reloads the rows and then re-reads the processor's view, so the checks show what the
    // processor reports after the change.
    refreshList();
    update();
}

void SampleFolderPanel::refreshList()
{
    // Suppresses the message clearing in selectedRowsChanged while selectRow runs below; the flag
    // is restored when the scope ends.
    const juce::ScopedValueSetter<bool> guard (refreshing, true);
    // Captured before load, which may add, drop or reorder rows.
    const auto remembered = selectedFolder();
    folderList.load();
    list.updateContent();
    const auto rows = (int) folderList.folders.size();
    // Keeps the same folder selected across the reload, falling back to row 0 when it is gone or
    // nothing was selected. An empty list selects nothing.
    if (rows > 0)
    {
        auto row = 0;
        for (int i = 0; i < rows; ++i)
            if (remembered.isNotEmpty() && sameFolder (folderList.folders[(size_t) i], remembered))
                row = i; // its last occurrence
        list.selectRow (row);
    }
    updateButtons();
    repaint();
}

void SampleFolderPanel::updateButtons()
{
    const auto active = activeFolders();
    const auto& remembered = folderList.folders;
    // "All" means every remembered folder is checked. With remembered {A, B} and active {A, B, C},
    // the button reads "All selected" and is disabled.
    const auto all = ! remembered.empty() && std::all_of (remembered.begin(), remembered.end(), [&] (const auto& f) {
        return std::any_of (active.begin(), active.end(), [&] (const auto& a) { return sameFolder (a, f); });
    });
    useAllButton.setButtonText (all ? "All selected" : "Use all folders");
    useAllButton.setEnabled (! all && ! remembered.empty());
    // The options stay usable while a selection remains even if no folders are remembered, so it
    // can still be cleared or refreshed.
    optionsButton.setEnabled (! remembered.empty() || ! active.empty());
}

void SampleFolderPanel::update()
{
    if (getSampleFolderView)
        view = getSampleFolderView();
    const auto before = folderList.folders;
    folderList.load();
    // The size check runs first, so std::equal never reads past the end of the new list.
    const auto changed = before.size() != folderList.folders.size()
                         || ! std::equal (before.begin(), before.end(), folderList.folders.begin());
    if (changed)
        refreshList();
    // Runs even when the rows are unchanged, because the view alone may have changed the checks.
    updateButtons();
    list.repaint();
    repaint();
}

void SampleFolderPanel::showOptionsMenu()
{
    // The folder is captured when the menu opens, so Remove acts on that row even if the selection
    // moves while the menu is up.
    const auto captured = selectedFolder();
    const auto hasActive = ! activeFolders().empty();
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (1, "Refresh sample pool", hasActive);
    menu.addItem (2, "Remove folder from list", captured.isNotEmpty());
    menu.addItem (3, "Clear folder selection", hasActive);

    auto options = juce::PopupMenu::Options().withTargetComponent (&optionsButton).withStandardItemHeight (34);
    // Inside an editor the menu is placed within it rather than in a window of its own.
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        options = options.withParentComponent (editor);
    // The weak reference lets a result that arrives after the panel is deleted be ignored; 0 means
    // the menu closed with no choice.
    menu.showMenuAsync (options, [safe = juce::WeakReference<SampleFolderPanel> (this), captured] (int result) {
        if (auto* panel = safe.get(); panel != nullptr && result != 0)
            panel->runOption (result, captured);
    });
}

void SampleFolderPanel::runOption (int itemId, const juce::String& folder)
{
    switch (itemId)
    {
        case 1:
            // The processor rescans the same selection; the file is not written.
            if (setSampleFolders && ! activeFolders().empty())
                setSampleFolders (activeFolders());
            break;
        case 2:
        {
            // With no captured folder, returns before the refresh below.
            if (folder.isEmpty())
                return;
            auto selection = activeFolders();
            selection.erase (std::remove_if (selection.begin(), selection.end(), [&] (const auto& f) { return sameFolder (f, folder); }),
                             selection.end());
            // Unchecks the folder first, then forgets it. message takes removeFolder's result,
            // replacing whatever applySelection set.
            applySelection (selection);
            message = folderList.removeFolder (folder);
            break;
        }
        case 3:
            applySelection ({});
            break;
        default:
            return;
    }
    // Each handled item ends by reloading the rows and the view.
    refreshList();
    update();
}

std::pair<juce::String, bool> SampleFolderPanel::statusText() const
{
    // The order is a stored failure, then nothing checked, then a pending scan, then the count.
    // For example, 120 files in 2 folders reads "120 audio files / 2 folders".
    if (message.isNotEmpty())
        return { message, true };
    const auto active = (int) activeFolders().size();
    if (active == 0)
        return { "Check folders to include them in the impulse dice.", false };
    if (view.scanPending != 0)
        return { "Finding samples in " + juce::String (active) + " folders...", false };
    auto text = juce::String (view.audioFileCount) + " audio files / " + juce::String (active) + " folders";
    if (view.scanMessage.isNotEmpty())
        text << " / " << view.scanMessage;
    return { text, false };
}

juce::String SampleFolderPanel::labelFor (int row) const
{
    const auto& folders = folderList.folders;
    // Indexes without a range check; callers pass in-range rows.
    const auto& path = folders[(size_t) row];
    const auto name = folderDisplayName (path);
    // For example, "/a/Drums" and "/b/drums" read "Drums / a" and "drums / b".
    for (size_t i = 0; i < folders.size(); ++i)
        if ((int) i != row && folderDisplayName (folders[i]).equalsIgnoreCase (name))
            return name + " / " + juce::File (path).getParentDirectory().getFileName();
    return name;
}

//==============================================================================
void SampleFolderPanel::paint (juce::Graphics& g)
{
    // Uses the same layout as resized, so the text lines up with the controls.
    const auto l = layoutFor (getWidth(), getHeight());
    const auto& palette = design::currentPalette();

    g.setColour (palette[4]);
    g.setFont (design::getFont (11.0f, false));
    g.drawText (juce::String (activeFolders().size()) + " selected / " + juce::String (folderList.folders.size()) + " folders",
                l.countLine, juce::Justification::centredLeft, true);

    g.setColour (palette[2]);
    g.strokePath (design::continuousRoundedRect (l.listFrame, 5.0f), juce::PathStrokeType (1.0f));

    if (folderList.folders.empty())
    {
        g.setColour (palette[4]);
        g.setFont (design::getFont (13.0f, false));
        drawFitted (g, "Add sample folders, then check the ones to combine.\nSamples stay in their original locations.", l.emptyHint,
                    juce::Justification::centred, 3);
    }

    g.setColour (palette[4]);
    g.setFont (design::getFont (11.0f, false));
    drawFitted (g, "Subfolders included. Overlapping folders count each sample once.", l.subfolderNote,
                juce::Justification::centredLeft, 2);

    const auto [status, failure] = statusText();
    // A failure is drawn in a different colour from the ordinary status.
    g.setColour (failure ? design::cornerColours[6] : palette[4]);
    drawFitted (g, status, l.statusLine, juce::Justification::centredLeft, 2);

    g.setColour (palette[4]);
    g.setFont (design::getFont (10.0f, false));
    drawFitted (g, "Presets restore their sample folders automatically.", l.presetNote, juce::Justification::centredLeft, 2);
}

void SampleFolderPanel::resized()
{
    const auto l = layoutFor (getWidth(), getHeight());
    addButton.setBounds (l.addButton);
    optionsButton.setBounds (l.optionsButton);
    list.setBounds (l.list);
    useAllButton.setBounds (l.useAllButton);
}

int SampleFolderPanel::getNumRows()
{
    return (int) folderList.folders.size();
}

void SampleFolderPanel::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    // Rows past the end are left blank.
    if (! juce::isPositiveAndBelow (row, (int) folderList.folders.size()))
        return;
    const auto& palette = design::currentPalette();
    const auto& path = folderList.folders[(size_t) row];

    if (selected)
    {
        g.setColour (design::accentColour.withAlpha (design::isDarkTheme() ? 0.14f : 0.2f));
        g.fillPath (design::continuousRoundedRect ({ 3.0f, 2.0f, (float) w - 6.0f, (float) h - 4.0f }, 5.0f));
    }

    // The check is recomputed from the processor's view on every paint, so it follows timer
    // updates.
    const auto active = activeFolders();
    const auto checked = std::any_of (active.begin(), active.end(), [&] (const auto& f) { return sameFolder (f, path); });
    const auto box = design::continuousRoundedRect ({ 12.0f, 16.0f, 19.0f, 19.0f }, 5.0f);
    if (checked)
    {
        g.setColour (design::accentColour);
        g.fillPath (box);
        design::drawCheckMark (g, { 15.0f, 19.0f, 13.0f, 13.0f }, design::inkColour);
    }
    else
    {
        g.setColour (palette[2]);
        g.strokePath (box, juce::PathStrokeType (1.0f));
    }

    g.setColour (palette[3]);
    g.setFont (design::getFont (13.0f, true));
    drawFitted (g, labelFor (row), { 44.0f, 7.0f, (float) w - 130.0f, 22.0f }, juce::Justification::centredLeft, 1);

    g.setColour (palette[4]);
    g.setFont (design::getFont (10.0f, false));
    g.drawText (path, juce::Rectangle<float> (44.0f, 32.0f, (float) w - 56.0f, 18.0f), juce::Justification::centredLeft, true);
    // Queries the filesystem on each paint, so a folder that disappears shows OFFLINE without a
    // reload.
    if (! juce::File (path).isDirectory())
        g.drawText ("OFFLINE", juce::Rectangle<float> ((float) w - 78.0f, 7.0f, 66.0f, 22.0f), juce::Justification::centredRight, false);
}

void SampleFolderPanel::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // A double click toggles once (its second press has two clicks); the right button never.
    if (e.mods.isRightButtonDown() || e.getNumberOfClicks() != 1)
        return;
    toggleFolder (row);
}

void SampleFolderPanel::selectedRowsChanged (int)
{
    // A user's row change clears the failure, but refreshList's own reselection does not.
    if (! refreshing)
        message = {};
    updateButtons();
    repaint();
}

// Enter toggles the row like a single click.
void SampleFolderPanel::returnKeyPressed (int row)
{
    toggleFolder (row);
}

// The tooltip shows the full path.
juce::String SampleFolderPanel::getTooltipForRow (int row)
{
    return juce::isPositiveAndBelow (row, (int) folderList.folders.size()) ? folderList.folders[(size_t) row] : juce::String();
}

juce::String SampleFolderPanel::getNameForRow (int row)
{
    // The row's accessible title: what it shows, not the framework's "Row n".
    return juce::isPositiveAndBelow (row, (int) folderList.folders.size()) ? labelFor (row) : juce::String();
}
