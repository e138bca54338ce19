#pragma once

#include "ui/design/Callouts.h"
#include "ui/panels/LibraryFileChooser.h"
#include "ui/panels/PresetBankPanel.h"

#include <memory>
#include <vector>

class KestrimonProcessor;

/*  The sound library window and the file flows around it: opening the library as a callout
    over the editor, the choosers it closes itself for (add a bank, load a file, save as, add
    sample folders) and reopens after, and the requests it hands to the processor's file jobs.

    Everything here runs on the message thread. Callables built here hold the editor and the
    anchor button by weak reference: after the editor has closed, a chooser's result or a late
    timer tick does nothing (and the editor's holder, which owns the chooser, is gone with it). */

/** What the sound library keeps between openings; one per editor (the freeze panel keeps one
    too). Its chooser and navigation record outlive every opening and end with the editor. */
struct NavigationHolder
{
    /** The one chooser the library runs (or a save's overwrite question); a new launch deletes
        the previous one. */
    std::unique_ptr<LibraryFileChooser> activeChooser;
    std::shared_ptr<PresetBankPanel::Navigation> navigation = std::make_shared<PresetBankPanel::Navigation>();

    /** Launches a chooser as the holder's one active chooser. */
    void launchChooser (const LibraryFileChooser::Request&, LibraryFileChooser::ResultHandler);
};

/** The file at a stored path when the path is absolute, else no file (juce::File() would
    otherwise take a relative path from the process's working folder). */
juce::File fileAtAbsolutePath (const juce::String& path);

/** min(editor window height − 104, 486): the library's height over a window of that height. */
int soundLibraryHeight (int editorWindowHeight) noexcept;

/** Opens the library: asks the processor for a sample-folder rescan, builds a PresetBankPanel
    on the remembered banks (PresetBanks.xml, the default sounds folder as the user bank), sizes
    it 500 × soundLibraryHeight and launches it in a callout from the plug-in's editor window
    (editorComponent or its nearest editor ancestor) pointing at anchorButton. Returns the panel
    (owned by its callout). */
PresetBankPanel* showSoundLibrary (NavigationHolder&, juce::Component& editorComponent, juce::Button& anchorButton, KestrimonProcessor&,
                                   bool startOnSamplesTab, design::CalloutPlacement, bool revealActivePreset);

/** The library again on its Presets tab, without reveal, when the editor and the anchor are
    still alive; else nothing. */
void reopenSoundLibrary (NavigationHolder&, juce::Component::SafePointer<juce::Component> editor,
                         juce::Component::SafePointer<juce::Button> anchor, KestrimonProcessor&, design::CalloutPlacement);

/** Asks the processor to load a preset (".ktpreset"), sound (".ktsound") or, for any other
    file, Evolve buffer. A "ktschool" file is refused with its sentence in the processor's
    status. With remember set, an accepted preset or sound waits in the navigation record to
    be revealed once loaded. */
void loadPresetOrSoundFile (NavigationHolder&, KestrimonProcessor&, const juce::File&, bool remember);

/** "Save preset as": creates the folder (its failure text becomes the processor's status, and
    onCancel runs), proposes "Untitled" or the active preset's name with its extension
    (".ktsound" for an active sound, else ".ktpreset") in a save chooser, and passes a chosen
    file (the proposed extension appended to a name without a preset extension) on to the
    description step, which queues the save. When that appended extension names an existing
    file, the chooser's overwrite question is asked about it first, kept as the holder's
    chooser. No choice, or Cancel to the question, runs onCancel. */
void showSavePresetAsDialog (NavigationHolder&, juce::Component& editor, juce::Button& anchor, KestrimonProcessor&, const juce::File& folder,
                             std::function<void()> onCancel, design::CalloutPlacement);

/** The file a save chooser's answer stands for: itself when it has a preset extension, else a
    sibling named by the whole chosen name plus `extension`. */
juce::File withPresetExtension (const juce::File& chosen, const juce::String& extension);

/** The save chooser's proposal for an active preset path: the file name (with extension) in
    folder, and whether sounds are listed first. */
struct SaveProposal
{
    juce::File file;
    juce::String patterns;
};
SaveProposal proposeSaveAs (const juce::File& folder, const juce::String& activePresetPath);

/** Remembers chosen sample folders in SampleFolders.xml and adds them to the processor's
    selection; a refusal (a folder that is not an existing directory) or a failed write becomes
    the processor's status and changes nothing. An empty choice does nothing. */
void addChosenSampleFolders (KestrimonProcessor&, const juce::Array<juce::File>& folders);

/** The processor's status sentence, set under its file lock. */
void setProcessorStatusMessage (KestrimonProcessor&, const juce::String& sentence);
