#pragma once

#include "ui/panels/PresetBankList.h"
#include "ui/panels/PresetBankScan.h"
#include "ui/panels/PresetDescriptionPanel.h"
#include "ui/panels/SampleFolderPanel.h"
#include "ui/panels/SoundLibraryCallbacks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

/** The sound library's content. Its Presets tab shows a selector of the remembered preset
    folders (banks), a search field, the presets found below the selected bank with their
    descriptions, and the buttons that load, save, overwrite and describe presets; its Samples
    tab is the embedded SampleFolderPanel.

    The user's place (bank, selected preset, search text, scroll position) lives in a
    Navigation record that the editor keeps between openings. The bank's presets come from a
    scan on a short-lived low-priority thread: a newer scan or the panel's destruction cancels
    the older one, and a cancelled or stale result never reaches the list. A 4 Hz timer watches
    the processor's file job and, once it has ended, reveals the file a load or save asked for.

    Message thread only (the scan thread touches no panel state). */
class PresetBankPanel : public juce::Component,
                        private juce::ListBoxModel,
                        private juce::Timer
{
public:
    /** Where the user was in the library; full paths or text, empty when unset. */
    struct Navigation
    {
        juce::String bankFolder;          // the bank the rest of the record belongs to
        juce::String selectedFile;        // the preset that is (to be) selected
        juce::String pendingRevealFile;   // to reveal once it has become the active preset
        juce::String searchText;
        std::optional<int> scrollPosition; // the list's vertical view position
    };

    /** The cancel flag of one scan; the panel holds the current one, each scan job its own. */
    struct ScanState
    {
        std::atomic<bool> cancelled { false };
    };

    /** Named rectangles of the panel for a size (panel coordinates); the search field moves up
        when the factory bank is selected. */
    struct Layout
    {
        juce::Rectangle<int> presetsTab, samplesTab, samplePage, bankSelector, addFolderButton, bankOptionsButton, searchField,
            presetList, editDescriptionButton, loadButton, loadFileButton, overwriteButton, saveAsButton;
        juce::Rectangle<float> title, folderPath, listFrame, emptySentence, statusLine, statusStrip;
    };
    static Layout layoutFor (int width, int height, bool factoryBankSelected);

    static constexpr int defaultWidth = 500, defaultHeight = 486;

    PresetBankPanel (PresetBankList, SoundLibraryCallbacks, bool startOnSamplesTab, std::shared_ptr<Navigation>,
                     bool revealActivePreset);
    ~PresetBankPanel() override;

    // Operations the controls run (public for the tests, which drive the same paths).
    void showTab (bool samples);
    void startScan();
    void applyFilter();
    void updateButtons();
    void rebuildBankSelector();
    bool revealPresetFile (const juce::File&);
    void loadSelected();
    void overwriteActive();
    void saveAsIntoBank();
    void editSelectedDescription();
    /** The bank options menu's actions: 1 refresh, 2 remove the selected folder. */
    void runBankOption (int itemId);
    /** The bank selector chose item id (1-based position in the bank list). */
    void selectBankItem (int itemId);
    juce::String getSelectedPresetFile() const;

    /** The sentence shown over an empty list, or empty while rows are visible. */
    juce::String emptyListSentence() const;
    /** The status line's text and whether it is the panel's own failure. */
    std::pair<juce::String, bool> statusText() const;

    bool isScanning() const noexcept { return scanning; }
    bool isSamplesTabShown() const noexcept { return samplesTabShown; }
    const PresetBankList& getBankList() const noexcept { return bankList; }
    const std::vector<PresetBankEntry>& getEntries() const noexcept { return entries; }
    const std::vector<size_t>& getVisibleRows() const noexcept { return visibleRows; }
    const juce::String& getMessage() const noexcept { return message; }
    PresetDescriptionPanel* getDescriptionPanel() const noexcept { return descriptionPanel.get(); }
    /** The accessible name of a row: the preset's name, with " (loaded)" for the active one. */
    juce::String getNameForRow (int row) override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The panel's controls, for the tests.
    SampleFolderPanel samplePage;
    juce::TextButton presetsTab { "Presets" }, samplesTab { "Samples" };
    juce::ComboBox bankSelector;
    juce::TextEditor searchField;
    juce::ListBox presetList;
    juce::TextButton addFolderButton { "Add folder..." }, bankOptionsButton { "..." }, loadButton { "Load preset" },
        loadFileButton { "Load file..." }, overwriteButton { "Overwrite" }, saveAsButton { "Save as..." },
        editDescriptionButton { "Edit description..." };

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void returnKeyPressed (int row) override;
    void listWasScrolled() override;
    void timerCallback() override;

    /** Takes a finished scan (message thread); stale or cancelled results are dropped. */
    static void applyScanResult (juce::WeakReference<PresetBankPanel>, std::shared_ptr<ScanState>, PresetBankScanResult);
    void showBankOptionsMenu();
    void closeDescriptionPanel();
    /** Copies an action of the callbacks, dismisses the library, then runs the copy. */
    void runAfterClosing (std::function<void()> action);
    juce::File activePresetFile() const;
    bool isBusy() const;
    bool isLoaded (const PresetBankEntry&) const;
    /** The ten controls of the Presets tab, in their order of addition. */
    std::array<juce::Component*, 10> presetPageControls() noexcept;

    PresetBankList bankList;
    SoundLibraryCallbacks callbacks;
    std::shared_ptr<Navigation> navigation;
    bool samplesTabShown = false;
    std::unique_ptr<PresetDescriptionPanel> descriptionPanel;
    std::vector<PresetBankEntry> entries;
    std::vector<size_t> visibleRows;
    std::shared_ptr<ScanState> scanState;
    bool scanning = false, bankFolderExists = false, suppressSelectionEvents = false;
    bool activeFileWritable = false, waitingForIdle = false;
    juce::String message, scannedFolder, lastActiveFile, revealAfterScan;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetBankPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBankPanel)
};
