#pragma once

#include "ui/panels/SampleFolderPanel.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** How the sound library reaches the processor and the editor. showSoundLibrary builds one set
    per opening; each callable holds only weak references to the editor and the anchor button,
    so one that runs after the editor closed (a chooser result, a late timer tick) does nothing
    or answers "busy" / empty. PresetBankPanel uses members 1 to 8; its Samples page gets copies
    of 9 to 11. Any member may be empty (the panels then skip its action). Message thread. */
struct SoundLibraryCallbacks
{
    std::function<void()> addBankFolder;                            // 1: "Add a preset bank folder" chooser
    std::function<void()> choosePresetFile;                         // 2: "Load Kestrimon preset" chooser
    std::function<void (const juce::File&)> loadPreset;             // 3: load without remembering
    std::function<void (const juce::File&)> savePresetAs;           // 4: "Save preset as" into a folder
    std::function<void (const juce::File&)> overwritePreset;        // 5: save over the active preset
    std::function<juce::File()> getActivePresetFile;                // 6: empty when none or the editor is gone
    std::function<bool()> isFileJobBusy;                            // 7: true also when the editor is gone
    std::function<juce::String()> getStatusMessage;                 // 8: the processor's status sentence
    std::function<void()> addSampleFolders;                         // 9: "Add sample folders" chooser
    std::function<void (const std::vector<juce::String>&)> setSampleFolders; // 10: remembered selection
    std::function<SampleFolderPanel::View()> getSampleFolderView;   // 11: the processor's folder state
};
