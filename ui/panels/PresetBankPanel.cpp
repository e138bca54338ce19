/*
 * Implements the sound-library panel: a preset page showing one bank's files, and a samples page,
 * switched by two tabs. Bank choices go through PresetBankList. startScan runs scanPresetFolder on
 * a background thread and posts the result back. applyScanResult drops stale results by comparing
 * ScanState pointers, and applyFilter maps the entries to visibleRows by the search text. A shared
 * Navigation carries the bank folder, search text, selected file, scroll position and a pending
 * reveal. A 4 Hz timer reveals the active preset once the file job is idle, and refreshes the
 * buttons and the status strip.
 */
#include "ui/panels/PresetBankPanel.h"

#include "state/PresetContainer.h"
#include "state/PresetDescriptions.h"
#include "ui/design/CalloutDismissal.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
constexpr const char* scanFailedSentence = "Could not read this bank. Try Refresh.";
constexpr const char* missingPresetSentence = "That preset moved or was removed. Refresh this bank.";

// revealPresetFile and the overwrite button's writability both accept only these two extensions.
bool hasPresetExtension (const juce::File& f)
{
    return f.hasFileExtension (".ktpreset") || f.hasFileExtension (".ktsound");
}

// layoutFor's fixed offsets go negative on a narrow panel; example: w = 200 gives a title width of
// 200 - 268 = -68, clamped to 0.
juce::Rectangle<float> atLeastEmpty (juce::Rectangle<float> r)
{
    return r.withSize (juce::jmax (0.0f, r.getWidth()), juce::jmax (0.0f, r.getHeight()));
}
} // namespace

// paint, resized and timerCallback each recompute this from the size alone. With the factory bank
// there is no folder-path line, so the search field sits at 54 + 36 + 10 = 100 instead of 126.
PresetBankPanel::Layout PresetBankPanel::layoutFor (int w, int h, bool factory)
{
    Layout l;
    l.presetsTab = { w - 232, 12, 100, 30 };
    l.samplesTab = { w - 124, 12, 106, 30 };
    l.samplePage = { 0, 48, w, juce::jmax (0, h - 48) };
    l.bankSelector = { 18, 54, juce::jmax (0, w - 202), 36 };
    l.addFolderButton = { w - 176, 54, 118, 36 };
    l.bankOptionsButton = { w - 50, 54, 32, 36 };
    l.searchField = { 18, factory ? l.bankSelector.getBottom() + 10 : 126, juce::jmax (0, w - 36), 34 };
    const auto listY = l.searchField.getBottom() + 10;
    // The list leaves 94 px below it for the status line and the bottom button row.
    l.presetList = { 18, listY, juce::jmax (0, w - 36), juce::jmax (0, h - listY - 94) };
    l.editDescriptionButton = { w - 155, h - 88, 137, 28 };

    // The bottom row: three equal buttons (a quarter of the width less the gaps), the fourth
    // taking what remains.
    auto x = 18, remaining = juce::jmax (0, w - 36);
    // Example, w = 500: each width is (500 - 60) / 4 = 110 with 8 px steps. The buttons start at x
    // = 18, 136 and 254, and Save as gets the remaining 110 at x = 372, ending at 482 = w - 18.
    for (auto* button : { &l.loadButton, &l.loadFileButton, &l.overwriteButton })
    {
        const auto width = juce::jmin ((w - 60) / 4, remaining);
        *button = { x, h - 52, juce::jmax (0, width), 36 };
        // The gap shrinks when less than 8 px would remain after the button.
        const auto step = width + juce::jmin (remaining - width, 8);
        remaining -= step;
        x += step;
    }
    l.saveAsButton = { x, h - 52, juce::jmax (0, remaining), 36 };

    l.title = atLeastEmpty ({ 18.0f, 12.0f, (float) w - 268.0f, 28.0f });
    l.folderPath = atLeastEmpty ({ 18.0f, 97.0f, (float) w - 36.0f, 22.0f });
    l.listFrame = atLeastEmpty (l.presetList.toFloat().expanded (0.5f));
    l.emptySentence = atLeastEmpty (l.presetList.toFloat().reduced (22.0f));
    l.statusLine = atLeastEmpty ({ 18.0f, (float) h - 88.0f, (float) l.editDescriptionButton.getX() - 26.0f, 30.0f });
    l.statusStrip = atLeastEmpty ({ 18.0f, (float) h - 88.0f, (float) w - 36.0f, 30.0f });
    return l;
}

// samplePage gets its three sample-folder callbacks. Without a shared Navigation a fresh one is
// made, so bank, search and scroll are kept only for this instance.
PresetBankPanel::PresetBankPanel (PresetBankList list, SoundLibraryCallbacks cb, bool startOnSamplesTab,
                                  std::shared_ptr<Navigation> nav, bool revealActivePreset)
    : samplePage (cb.addSampleFolders, cb.setSampleFolders, cb.getSampleFolderView),
      bankList (std::move (list)),
      callbacks (std::move (cb)),
      navigation (nav != nullptr ? std::move (nav) : std::make_shared<Navigation>())
{
    setName ("Sound library");
    setSize (defaultWidth, defaultHeight);

    for (auto* c : presetPageControls())
        addAndMakeVisible (c);
    for (auto* c : std::initializer_list<juce::Component*> { &presetsTab, &samplesTab, &samplePage })
        addAndMakeVisible (c);

    presetsTab.setName ("Preset library tab");
    samplesTab.setName ("Sample library tab");
    bankSelector.setName ("Preset bank");
    bankSelector.setTooltip ("Choose a remembered preset folder.");
    addFolderButton.setName ("Add preset folder");
    bankOptionsButton.setName ("Bank options");
    bankOptionsButton.setTooltip ("Refresh this bank or remove its folder from the selector.");
    searchField.setName ("Search presets");
    presetList.setName ("Bank presets");
    loadButton.setName ("Load selected preset");
    saveAsButton.setName ("Save preset into bank");
    saveAsButton.setTooltip ("Save the current settings under a new name.");
    loadFileButton.setName ("Load preset file");
    overwriteButton.setName ("Overwrite loaded preset");
    editDescriptionButton.setName ("Edit preset description");
    // The tabs do not toggle themselves; showTab sets both states so exactly one appears active.
    for (auto* tab : { &presetsTab, &samplesTab })
        tab->setClickingTogglesState (false);

    searchField.setTextToShowWhenEmpty ("Search this bank...", design::currentPalette()[4]);
    searchField.setFont (design::getFont (13.0f, false));
    searchField.setSelectAllWhenFocused (true);

    presetList.setModel (this);
    presetList.setRowHeight (48);
    presetList.setMultipleSelectionEnabled (false);
    presetList.setOutlineThickness (6);
    // Transparent, so the frame and background drawn in paint show through the list.
    presetList.setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
    presetList.setColour (juce::ListBox::outlineColourId, juce::Colour (0x00000000));

    presetsTab.onClick = [this] { showTab (false); };
    samplesTab.onClick = [this] { showTab (true); };
    bankSelector.onChange = [this] { selectBankItem (bankSelector.getSelectedId()); };
    // Dropping the saved scroll lets applyFilter scroll to the selected row for the new query.
    searchField.onTextChange = [this] {
        navigation->searchText = searchField.getText();
        navigation->scrollPosition.reset();
        applyFilter();
    };
    searchField.onReturnKey = [this] { loadSelected(); };
    addFolderButton.onClick = [this] { runAfterClosing (callbacks.addBankFolder); };
    bankOptionsButton.onClick = [this] { showBankOptionsMenu(); };
    loadButton.onClick = [this] { loadSelected(); };
    loadFileButton.onClick = [this] { runAfterClosing (callbacks.choosePresetFile); };
    overwriteButton.onClick = [this] { overwriteActive(); };
    saveAsButton.onClick = [this] { saveAsIntoBank(); };
    editDescriptionButton.onClick = [this] { editSelectedDescription(); };

    // Revealing before the selector is built lets bankList switch to, or add, the folder holding
    // the active preset. While a file job is busy, timerCallback does it later through
    // waitingForIdle.
    if (revealActivePreset && ! startOnSamplesTab)
    {
        waitingForIdle = isBusy();
        if (! waitingForIdle)
            revealPresetFile (activePresetFile());
    }
    rebuildBankSelector();
    startScan();
    startTimerHz (4);
    showTab (startOnSamplesTab);
}

PresetBankPanel::~PresetBankPanel()
{
    // Setting the cancel flag makes a running scan post nothing. Suppressing selection events
    // keeps setModel (nullptr) from writing to navigation.
    stopTimer();
    if (scanState != nullptr)
        scanState->cancelled.exchange (true);
    suppressSelectionEvents = true;
    presetList.setModel (nullptr);
    descriptionPanel.reset();
}

//==============================================================================
std::array<juce::Component*, 10> PresetBankPanel::presetPageControls() noexcept
{
    return { &bankSelector,        &addFolderButton, &bankOptionsButton, &searchField,  &presetList,
             &loadButton,          &loadFileButton,  &overwriteButton,   &saveAsButton, &editDescriptionButton };
}

juce::File PresetBankPanel::activePresetFile() const
{
    return callbacks.getActivePresetFile ? callbacks.getActivePresetFile() : juce::File();
}

bool PresetBankPanel::isBusy() const
{
    return callbacks.isFileJobBusy && callbacks.isFileJobBusy();
}

bool PresetBankPanel::isLoaded (const PresetBankEntry& entry) const
{
    const auto active = activePresetFile();
    // Compared as full path strings; an empty active file marks nothing as loaded.
    return active != juce::File() && entry.file == active.getFullPathName();
}

juce::String PresetBankPanel::getSelectedPresetFile() const
{
    const auto row = presetList.getSelectedRow();
    // Guards both a bad row and an index into entries left stale by a rescan.
    if (! juce::isPositiveAndBelow (row, (int) visibleRows.size()) || visibleRows[(size_t) row] >= entries.size())
        return {};
    return entries[visibleRows[(size_t) row]].file;
}

void PresetBankPanel::runAfterClosing (std::function<void()> action)
{
    // The dismissal deletes this panel later; the copy outlives it.
    design::dismissEnclosingCallout (*this);
    if (action)
        action();
}

//==============================================================================
void PresetBankPanel::showTab (bool samples)
{
    // Coming back from the samples tab re-reveals the active preset, which may have changed
    // meanwhile. The panel rescans only when the reveal succeeded.
    if (samplesTabShown && ! samples)
    {
        waitingForIdle = isBusy();
        if (! waitingForIdle && revealPresetFile (activePresetFile()))
        {
            rebuildBankSelector();
            startScan();
        }
    }
    samplesTabShown = samples;
    for (auto* c : presetPageControls())
        c->setVisible (! samples);
    samplePage.setVisible (samples);
    presetsTab.setToggleState (! samples, juce::dontSendNotification);
    samplesTab.setToggleState (samples, juce::dontSendNotification);
    repaint();
}

void PresetBankPanel::selectBankItem (int itemId)
{
    const auto& folders = bankList.getFolders();
    // Item IDs are folder index + 1 (see rebuildBankSelector), because a ComboBox reserves ID 0
    // for no selection.
    if (! juce::isPositiveAndBelow (itemId - 1, (int) folders.size()))
        return;
    const auto result = bankList.selectFolder (folders[(size_t) itemId - 1]);
    // The selector is rebuilt either way, because selectFolder reloaded the list from the file.
    message = result.failed() ? result.getErrorMessage() : juce::String();
    rebuildBankSelector();
    startScan();
}

void PresetBankPanel::rebuildBankSelector()
{
    bankSelector.clear (juce::dontSendNotification);
    // applyFilter may raise this to 56 when any entry has a description.
    presetList.setRowHeight (bankList.isFactoryBankSelected() ? 56 : 48);

    const auto& folders = bankList.getFolders();
    for (size_t i = 0; i < folders.size(); ++i)
    {
        const auto& folder = folders[i];
        juce::String label;
        if (i == 0)
            label = "User presets";
        else if (bankList.isFactoryFolder (folder))
            label = "Factory presets";
        else
        {
            label = juce::File (folder).getFileName();
            // Example: added folders /x/Pads and /y/pads get the labels "Pads / x" and "pads / y".
            // Names are compared ignoring case.
            for (size_t j = 1; j < folders.size(); ++j)
                if (j != i && juce::File (folders[j]).getFileName().equalsIgnoreCase (label))
                {
                    label << " / " << juce::File (folder).getParentDirectory().getFileName();
                    break;
                }
            // The item is skipped but its index is consumed, so later IDs still equal index + 1. A
            // selected root folder leaves the selector blank.
            if (juce::File (folder).getFileName().isEmpty())
                continue; // a root folder has no name to show
        }
        bankSelector.addItem (label, (int) i + 1);
        if (folder == bankList.getSelectedFolder())
            bankSelector.setSelectedId ((int) i + 1, juce::dontSendNotification);
    }
    // The layout depends on whether the factory bank is selected.
    resized();
}

//==============================================================================
void PresetBankPanel::startScan()
{
    // Each scan gets a new ScanState, and its pointer identifies the current scan when results
    // arrive.
    if (scanState != nullptr)
        scanState->cancelled.exchange (true);
    auto state = std::make_shared<ScanState>();
    scanState = state;
    const auto folder = bankList.getSelectedFolder();
    // Stops programmatic text and selection changes below from overwriting
    // navigation->selectedFile.
    const juce::ScopedValueSetter<bool> suppress (suppressSelectionEvents, true);

    // Clearing lastActiveFile forces updateButtons to recheck writability.
    lastActiveFile = {};
    activeFileWritable = false;
    // On a bank switch, selection, search and scroll reset. The selection becomes the active
    // preset's path, or empty without that callback.
    if (navigation->bankFolder != folder)
    {
        navigation->bankFolder = folder;
        navigation->selectedFile = callbacks.getActivePresetFile ? activePresetFile().getFullPathName() : juce::String();
        navigation->searchText = {};
        navigation->scrollPosition.reset();
    }
    searchField.setText (navigation->searchText, false);

    if (scannedFolder != folder)
    {
        // A rescan of the same folder keeps the old rows on screen until its result arrives.
        scannedFolder = folder;
        bankFolderExists = false;
        entries.clear();
        visibleRows.clear();
        presetList.deselectAllRows();
        presetList.updateContent();
    }
    scanning = true;
    updateButtons();
    repaint();

    // The thread holds only a weak reference and the shared state. A non-absolute folder is
    // scanned as an empty File.
    const auto launched = juce::Thread::launch (juce::Thread::Priority::low, [panel = juce::WeakReference<PresetBankPanel> (this), state, folder] {
        auto result = std::make_shared<PresetBankScanResult> (
            scanPresetFolder (juce::File::isAbsolutePath (folder) ? juce::File (folder) : juce::File(),
                              [state] { return state->cancelled.load(); }));
        if (state->cancelled.load())
            return;
        juce::MessageManager::callAsync ([panel, state, result] { applyScanResult (panel, state, std::move (*result)); });
    });
    // If no thread starts, scanning ends with an error message and the old rows stay.
    if (! launched)
    {
        scanning = false;
        message = scanFailedSentence;
        repaint();
    }
}

void PresetBankPanel::applyScanResult (juce::WeakReference<PresetBankPanel> weak, std::shared_ptr<ScanState> state,
                                       PresetBankScanResult result)
{
    auto* panel = weak.get();
    // Drops a result when the panel is gone, its scan was cancelled, or a newer scan replaced it.
    if (panel == nullptr || state->cancelled.load() || panel->scanState != state)
        return;
    panel->scanning = false;
    panel->bankFolderExists = result.folderExists;
    panel->entries = std::move (result.entries);
    panel->applyFilter();
}

void PresetBankPanel::applyFilter()
{
    const juce::ScopedValueSetter<bool> suppress (suppressSelectionEvents, true);

    // Runs once after the scan finishes. If the revealed file is in the bank but hidden by the
    // search, the search is cleared so its row appears.
    if (! scanning && revealAfterScan.isNotEmpty())
    {
        const auto found = std::find_if (entries.begin(), entries.end(), [&] (const auto& e) { return e.file == revealAfterScan; });
        if (found != entries.end() && ! found->matchesSearch (navigation->searchText.trim()))
        {
            navigation->searchText = {};
            searchField.setText ({}, false);
        }
        revealAfterScan = {};
    }

    const auto query = searchField.getText().trim();
    visibleRows.clear();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].matchesSearch (query))
            visibleRows.push_back (i);

    const auto described = std::any_of (entries.begin(), entries.end(), [] (const auto& e) { return e.description.isNotEmpty(); });
    // Factory banks, or any described entry, get 56 px rows to fit two description lines.
    presetList.setRowHeight (bankList.isFactoryBankSelected() || described ? 56 : 48);
    presetList.updateContent();

    auto row = -1;
    for (size_t i = 0; i < visibleRows.size() && row < 0; ++i)
        if (entries[visibleRows[i]].file == navigation->selectedFile)
            row = (int) i;

    if (row >= 0)
        presetList.selectRow (row, true, true);
    else if (! visibleRows.empty())
    {
        // While scanning, or when the remembered file exists but is filtered out, the first row is
        // only highlighted; selectedFile stays. Example: a search hides the remembered preset, and
        // clearing the search selects it again.
        const auto listed = std::any_of (entries.begin(), entries.end(), [&] (const auto& e) { return e.file == navigation->selectedFile; });
        if (! scanning && ! listed)
            navigation->selectedFile = entries[visibleRows.front()].file;
        row = 0;
        presetList.selectRow (0, true, true);
    }
    else
        presetList.deselectAllRows();

    // A saved scroll position wins; otherwise the selected row is scrolled into view. After the
    // scan, the resulting position is stored.
    if (navigation->scrollPosition.has_value())
        presetList.getViewport()->setViewPosition (0, *navigation->scrollPosition);
    else if (row >= 0)
        presetList.scrollToEnsureRowIsOnscreen (row);
    if (! scanning)
        navigation->scrollPosition = presetList.getViewport()->getViewPositionY();

    updateButtons();
    repaint();
}

void PresetBankPanel::updateButtons()
{
    const auto idle = ! isBusy();
    // Loading and editing a description need a selected row, no scan running and no busy file job.
    const auto selectable = idle && getSelectedPresetFile().isNotEmpty() && ! scanning;
    loadButton.setEnabled (selectable);
    editDescriptionButton.setEnabled (selectable);
    loadFileButton.setEnabled (idle);
    // The user folder allows Save as even when the scan found no folder there.
    saveAsButton.setEnabled (idle && (bankFolderExists || bankList.isUserFolder (bankList.getSelectedFolder())));

    const auto active = activePresetFile();
    const auto activePath = active == juce::File() ? juce::String() : active.getFullPathName();
    // Writability is checked again only when the active path changes, not on every timer tick.
    if (activePath != lastActiveFile)
    {
        lastActiveFile = activePath;
        activeFileWritable = activePath.isNotEmpty() && hasPresetExtension (active) && isWritablePresetFile (active);
        presetList.repaint(); // the loaded highlight moves
    }
    overwriteButton.setEnabled (idle && activeFileWritable && callbacks.overwritePreset != nullptr);
    const auto tip = activeFileWritable ? "Save changes to " + active.getFileName() : juce::String ("Use Save as to create a writable preset.");
    if (overwriteButton.getTooltip() != tip)
        overwriteButton.setTooltip (tip);
}

// Returns true when navigation now points at the file and a rescan is due. Returns false for a
// missing or non-preset file, or when the bank list refused the change (message holds why).
bool PresetBankPanel::revealPresetFile (const juce::File& file)
{
    if (file == juce::File() || ! hasPresetExtension (file) || ! file.existsAsFile())
        return false;

    const auto selected = bankList.getSelectedFolder();
    // Outside the selected bank, the deepest remembered folder holding the file is chosen;
    // example: with /a and /a/b remembered, /a/b/x.ktpreset selects /a/b. If no folder holds it,
    // its parent is added as a bank.
    if (! (juce::File::isAbsolutePath (selected) && file.isAChildOf (juce::File (selected))))
    {
        juce::String pick;
        for (const auto& folder : bankList.getFolders())
            if (juce::File::isAbsolutePath (folder) && file.isAChildOf (juce::File (folder))
                && (pick.isEmpty() || juce::File (folder).isAChildOf (juce::File (pick))))
                pick = folder;
        const auto result = pick.isEmpty() ? bankList.addFolder (file.getParentDirectory().getFullPathName()) : bankList.selectFolder (pick);
        if (result.failed())
        {
            message = result.getErrorMessage();
            return false;
        }
    }

    navigation->bankFolder = bankList.getSelectedFolder();
    navigation->selectedFile = file.getFullPathName();
    navigation->scrollPosition.reset();
    // Clears a pending reveal of this same file so the timer does not reveal it again.
    if (navigation->pendingRevealFile == file.getFullPathName())
        navigation->pendingRevealFile = {};
    revealAfterScan = file.getFullPathName();
    return true;
}

//==============================================================================
void PresetBankPanel::loadSelected()
{
    const auto path = getSelectedPresetFile();
    if (isBusy() || path.isEmpty())
        return;
    // Checked at load time, since the scan result may be out of date.
    if (juce::File (path).existsAsFile())
    {
        message = {};
        navigation->selectedFile = path;
        if (callbacks.loadPreset)
            callbacks.loadPreset (juce::File (path));
    }
    else
        message = missingPresetSentence;
    repaint();
}

void PresetBankPanel::overwriteActive()
{
    if (isBusy() || ! callbacks.overwritePreset)
        return;
    // Does not re-check writability; updateButtons enables the button only for a writable preset.
    callbacks.overwritePreset (activePresetFile());
}

void PresetBankPanel::saveAsIntoBank()
{
    const auto selected = bankList.getSelectedFolder();
    // The factory bank, or a non-absolute selection, saves into the default sounds folder. The
    // callback is copied because dismissing the callout deletes the panel later.
    const auto folder = bankList.isFactoryBankSelected() || ! juce::File::isAbsolutePath (selected) ? getDefaultSoundsFolder()
                                                                                                    : juce::File (selected);
    auto save = callbacks.savePresetAs;
    runAfterClosing ([save, folder] {
        if (save)
            save (folder);
    });
}

void PresetBankPanel::editSelectedDescription()
{
    const auto row = presetList.getSelectedRow();
    if (isBusy() || ! juce::isPositiveAndBelow (row, (int) visibleRows.size()))
        return;
    // A copy, so the onSave handler below does not depend on entries staying unchanged.
    const auto entry = entries[visibleRows[(size_t) row]];

    descriptionPanel = std::make_unique<PresetDescriptionPanel> (entry.file, entry.description, false);
    // Returns the error text, or an empty string on success. On success every entry with that file
    // gets the trimmed text and the list is re-filtered.
    descriptionPanel->onSave = [this, entry] (const juce::String& text) -> juce::String {
        const auto result = savePresetDescription (juce::File (entry.file), text, entry.factoryDescription);
        if (result.failed())
            return result.getErrorMessage();
        for (auto& e : entries)
            if (e.file == entry.file)
                e.description = text.trim();
        message = {};
        applyFilter();
        return {};
    };
    descriptionPanel->onCancel = [this] { closeDescriptionPanel(); };

    // Hides every child, tabs and sample page included. closeDescriptionPanel restores them.
    for (auto* child : getChildren())
        child->setVisible (false);
    addAndMakeVisible (*descriptionPanel);
    descriptionPanel->setBounds (getLocalBounds());
    if (descriptionPanel->isShowing())
        descriptionPanel->editor.grabKeyboardFocus();
    repaint();
}

void PresetBankPanel::closeDescriptionPanel()
{
    // Called from inside the form's own handler: hidden now, deleted with the next one.
    descriptionPanel->setVisible (false);
    presetsTab.setVisible (true);
    samplesTab.setVisible (true);
    // Restores the preset-page controls. samplesTabShown is false here, so no reveal runs.
    showTab (false);
    if (editDescriptionButton.isShowing() && editDescriptionButton.isEnabled())
        editDescriptionButton.grabKeyboardFocus();
}

void PresetBankPanel::showBankOptionsMenu()
{
    const auto selected = bankList.getSelectedFolder();
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (1, "Refresh bank");
    // Disabled for the built-in banks, which removeSelectedFolder also refuses.
    menu.addItem (2, "Remove folder from banks", ! bankList.isUserFolder (selected) && ! bankList.isFactoryFolder (selected));
    auto options = juce::PopupMenu::Options().withTargetComponent (&bankOptionsButton).withStandardItemHeight (34);
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        options = options.withParentComponent (editor);
    // The menu result arrives asynchronously, so the panel is reached through a weak reference.
    menu.showMenuAsync (options, [safe = juce::WeakReference<PresetBankPanel> (this)] (int result) {
        if (auto* panel = safe.get())
            panel->runBankOption (result);
    });
}

void PresetBankPanel::runBankOption (int itemId)
{
    // Refresh only clears the message. Both options then reload from the file and rescan, so
    // folders another instance saved appear.
    if (itemId == 1)
        message = {};
    else if (itemId == 2)
    {
        const auto result = bankList.removeSelectedFolder();
        message = result.failed() ? result.getErrorMessage() : juce::String();
    }
    else
        return;
    bankList.load();
    rebuildBankSelector();
    startScan();
}

//==============================================================================
juce::String PresetBankPanel::emptyListSentence() const
{
    // The checks run in order: scanning, then a missing non-user folder, then an empty bank, then
    // no match.
    if (! visibleRows.empty())
        return {};
    if (scanning)
        return "Finding presets...";
    if (! bankFolderExists && ! bankList.isUserFolder (bankList.getSelectedFolder()))
        return "This folder is unavailable.";
    if (entries.empty())
        return "No presets here yet. Add a folder or save a preset.";
    return "No presets match your search.";
}

std::pair<juce::String, bool> PresetBankPanel::statusText() const
{
    // The panel's own error comes first (drawn as a failure), then the callback's status, then the
    // row count.
    if (message.isNotEmpty())
        return { message, true };
    if (callbacks.getStatusMessage)
        if (const auto status = callbacks.getStatusMessage(); status.isNotEmpty())
            return { status, false };
    const auto count = visibleRows.size();
    return { juce::String ((int) count) + (count == 1 ? " preset" : " presets") + " / double-click or Enter to load", false };
}

void PresetBankPanel::paint (juce::Graphics& g)
{
    const auto l = layoutFor (getWidth(), getHeight(), bankList.isFactoryBankSelected());
    g.setColour (design::panelColour().withAlpha (0.55f));
    g.fillPath (design::continuousRoundedRect (getLocalBounds().toFloat(), 5.0f));
    // While the description form is showing, only the background is drawn.
    if (descriptionPanel != nullptr && descriptionPanel->isVisible())
        return;

    g.setColour (design::textColour());
    g.setFont (design::getFont (16.0f, true));
    g.drawText ("SOUND LIBRARY", l.title, juce::Justification::centredLeft, true);
    if (samplesTabShown)
        return;

    // The folder path is not drawn for the factory bank; layoutFor moves the search field up into
    // that space.
    if (! bankList.isFactoryBankSelected())
    {
        g.setColour (design::secondaryTextColour());
        g.setFont (design::getFont (11.0f, false));
        g.drawFittedText (bankList.getSelectedFolder(), l.folderPath.toNearestInt(), juce::Justification::centredLeft, 1, 1.0f);
    }

    g.setColour (design::mutedColour());
    g.strokePath (design::continuousRoundedRect (l.listFrame, 5.0f), juce::PathStrokeType (1.0f));

    if (const auto sentence = emptyListSentence(); sentence.isNotEmpty())
    {
        g.setColour (design::secondaryTextColour());
        g.setFont (design::getFont (13.0f, false));
        g.drawFittedText (sentence, l.emptySentence.toNearestInt(), juce::Justification::centred, 3, 1.0f);
    }

    const auto [status, failure] = statusText();
    g.setColour (failure ? design::cornerColours[6] : design::secondaryTextColour());
    g.setFont (design::getFont (11.0f, false));
    g.drawFittedText (status, l.statusLine.toNearestInt(), juce::Justification::centredLeft, 2, 1.0f);
}

void PresetBankPanel::resized()
{
    const auto l = layoutFor (getWidth(), getHeight(), bankList.isFactoryBankSelected());
    presetsTab.setBounds (l.presetsTab);
    samplesTab.setBounds (l.samplesTab);
    samplePage.setBounds (l.samplePage);
    bankSelector.setBounds (l.bankSelector);
    addFolderButton.setBounds (l.addFolderButton);
    bankOptionsButton.setBounds (l.bankOptionsButton);
    searchField.setBounds (l.searchField);
    presetList.setBounds (l.presetList);
    editDescriptionButton.setBounds (l.editDescriptionButton);
    loadButton.setBounds (l.loadButton);
    loadFileButton.setBounds (l.loadFileButton);
    overwriteButton.setBounds (l.overwriteButton);
    saveAsButton.setBounds (l.saveAsButton);
    if (descriptionPanel != nullptr)
        descriptionPanel->setBounds (getLocalBounds());
}

//==============================================================================
int PresetBankPanel::getNumRows()
{
    return (int) visibleRows.size();
}

juce::String PresetBankPanel::getNameForRow (int row)
{
    if (! juce::isPositiveAndBelow (row, (int) visibleRows.size()))
        return {};
    const auto& entry = entries[visibleRows[(size_t) row]];
    // The row name gets a "(loaded)" suffix when the entry is the active preset, matching the
    // LOADED badge drawn in the row.
    return isLoaded (entry) ? entry.name + " (loaded)" : entry.name;
}

void PresetBankPanel::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    if (! juce::isPositiveAndBelow (row, (int) visibleRows.size()))
        return;
    const auto& entry = entries[visibleRows[(size_t) row]];
    const auto loaded = isLoaded (entry);
    const auto shape = design::continuousRoundedRect ({ 3.0f, 2.0f, (float) w - 6.0f, (float) h - 4.0f }, 5.0f);

    // Loaded rows get a faint fill and an outline; the selected row gets a stronger fill.
    if (selected || loaded)
    {
        g.setColour (design::accentColour.withAlpha (selected ? (design::isDarkTheme() ? 0.14f : 0.2f) : 0.08f));
        g.fillPath (shape);
    }
    if (loaded)
    {
        g.setColour (design::accentColour.withAlpha (0.65f));
        g.strokePath (shape, juce::PathStrokeType (1.0f));
    }

    g.setColour (design::textColour());
    g.setFont (design::getFont (13.0f, true));
    // Width w - 86 keeps the name clear of the 62 px badge at the right.
    g.drawFittedText (entry.name, juce::Rectangle<int> (12, 4, w - 86, 22), juce::Justification::centredLeft, 1, 1.0f);

    g.setColour (design::secondaryTextColour());
    g.setFont (design::getFont (12.0f, false));
    const auto second = juce::Rectangle<int> (12, 26, w - 24, h - 30);
    // A description gets up to two lines; otherwise the relative path gets one.
    if (entry.description.isNotEmpty())
        g.drawFittedText (entry.description, second, juce::Justification::centredLeft, 2, 1.0f);
    else
        g.drawFittedText (entry.relativePath, second, juce::Justification::centredLeft, 1, 1.0f);

    const auto badge = juce::Rectangle<int> (w - 74, 5, 62, 21);
    if (loaded)
    {
        g.setColour (design::textColour());
        g.setFont (design::getFont (10.0f, true));
        g.drawText ("LOADED", badge, juce::Justification::centredRight, true);
    }
    else
    {
        g.setColour (design::secondaryTextColour());
        g.setFont (design::getFont (10.0f, false));
        g.drawText (juce::File (entry.file).hasFileExtension (".ktsound") ? "SOUND" : "PRESET", badge, juce::Justification::centredRight, true);
    }
}

void PresetBankPanel::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    loadSelected();
}

void PresetBankPanel::returnKeyPressed (int)
{
    loadSelected();
}

void PresetBankPanel::selectedRowsChanged (int)
{
    // Only selections the user makes are remembered; scan and filter changes run suppressed.
    if (! suppressSelectionEvents)
        if (const auto file = getSelectedPresetFile(); file.isNotEmpty())
            navigation->selectedFile = file;
    updateButtons();
}

void PresetBankPanel::listWasScrolled()
{
    // Scroll is stored only for user scrolling of an existing bank.
    if (! suppressSelectionEvents && bankFolderExists)
        navigation->scrollPosition = presetList.getViewport()->getViewPositionY();
}

// The pending reveal is consumed on every idle tick. It is revealed only when it equals the active
// preset; waitingForIdle substitutes the active preset itself.
void PresetBankPanel::timerCallback()
{
    if (! isBusy())
    {
        auto candidate = navigation->pendingRevealFile;
        navigation->pendingRevealFile = {};
        if (waitingForIdle)
        {
            waitingForIdle = false;
            candidate = activePresetFile().getFullPathName();
        }
        const auto active = activePresetFile();
        if (candidate.isNotEmpty() && active != juce::File() && candidate == active.getFullPathName()
            && revealPresetFile (juce::File (candidate)))
        {
            rebuildBankSelector();
            startScan();
        }
    }
    updateButtons();
    // Repaints just the status strip, since the status text can change without other events.
    repaint (layoutFor (getWidth(), getHeight(), bankList.isFactoryBankSelected()).statusStrip.getSmallestIntegerContainer());
}
