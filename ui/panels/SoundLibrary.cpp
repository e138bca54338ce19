/*
 * Opens the sound library as a callout over the plug-in's editor and runs the file flows started
 * from it: adding a bank folder, loading a preset or sound, saving as, and adding sample folders.
 * makeCallbacks builds one SoundLibraryCallbacks set per opening from the holder, the processor
 * and SafePointers to the editor and anchor button. Each callable checks those pointers before it
 * touches anything. Every chooser runs as the holder's single active chooser. After it answers,
 * the library is reopened through reopenSoundLibrary or showSoundLibrary, and the work goes to the
 * processor as a file job, a folder selection or a status sentence.
 */
#include "ui/panels/SoundLibrary.h"

#include "builder/SampleFolderList.h"
#include "core/KestrimonProcessor.h"
#include "ui/panels/PresetDescriptionPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// The status sentence for a "ktschool" file; loadPresetOrSoundFile sets it and returns without
// asking the processor for a file job.
constexpr const char* schoolRefusal = "Rhythm recipes belong to the prior Tarnwell version. Load a portable sound, settings preset or Freeze capture.";

using EditorRef = juce::Component::SafePointer<juce::Component>;
using AnchorRef = juce::Component::SafePointer<juce::Button>;

/** The plug-in's editor window the library opens over: c itself or its nearest editor ancestor. */
juce::Component& editorWindowOf (juce::Component& c)
{
    // An editor passed in directly is used as it is. Otherwise the nearest AudioProcessorEditor
    // ancestor is used, and with neither, c itself, so the callout always gets some parent.
    if (dynamic_cast<juce::AudioProcessorEditor*> (&c) != nullptr)
        return c;
    if (auto* editor = c.findParentComponentOfClass<juce::AudioProcessorEditor>())
        return *editor;
    return c;
}

// Starts the folder chooser at the selected bank folder, or at no folder when that stored path is
// not absolute. `banks` is local and is gone by the time the answer arrives, so the callback reads
// a fresh PresetBankList before adding to it.
void chooseBankFolder (NavigationHolder& holder, EditorRef editor, AnchorRef anchor, KestrimonProcessor& processor,
                       design::CalloutPlacement placement)
{
    const PresetBankList banks (getPresetBanksFile(), getDefaultSoundsFolder().getFullPathName());
    holder.launchChooser ({ "Add a preset bank folder", fileAtAbsolutePath (banks.getSelectedFolder()), {},
                            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories },
                          [&holder, editor, anchor, &processor, placement] (const juce::Array<juce::File>& chosen) {
                              // A null SafePointer means the editor was deleted; returning here
                              // keeps the captured holder and processor references from being
                              // used.
                              if (editor == nullptr)
                                  return;
                              if (! chosen.isEmpty())
                              {
                                  PresetBankList fresh (getPresetBanksFile(), getDefaultSoundsFolder().getFullPathName());
                                  // A failed add leaves the bank list as it was and puts the error
                                  // text in the processor's status.
                                  if (const auto result = fresh.addFolder (chosen.getFirst().getFullPathName()); result.failed())
                                      setProcessorStatusMessage (processor, result.getErrorMessage());
                              }
                              // Runs on a cancelled choice as well, so the library comes back
                              // whether or not a folder was picked.
                              reopenSoundLibrary (holder, editor, anchor, processor, placement);
                          });
}

void choosePresetToLoad (NavigationHolder& holder, EditorRef editor, AnchorRef anchor, KestrimonProcessor& processor,
                         design::CalloutPlacement placement)
{
    const PresetBankList banks (getPresetBanksFile(), getDefaultSoundsFolder().getFullPathName());
    // The filter lists presets and sounds only. remember is true, so an accepted file is revealed
    // in the library once loaded.
    holder.launchChooser ({ "Load Kestrimon preset", fileAtAbsolutePath (banks.getSelectedFolder()), "*.ktpreset;*.ktsound",
                            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
                          [&holder, editor, anchor, &processor, placement] (const juce::Array<juce::File>& chosen) {
                              if (editor == nullptr)
                                  return;
                              if (! chosen.isEmpty())
                                  loadPresetOrSoundFile (holder, processor, chosen.getFirst(), true);
                              reopenSoundLibrary (holder, editor, anchor, processor, placement);
                          });
}

void chooseSampleFolders (NavigationHolder& holder, EditorRef editor, AnchorRef anchor, KestrimonProcessor& processor,
                          design::CalloutPlacement placement)
{
    SampleFolderList stored;
    stored.load();
    // The chooser opens at the first remembered active folder, or at the processor's first folder
    // when none is stored.
    const auto start = ! stored.activeFolders.empty() ? stored.activeFolders.front() : processor.getSampleFolderState().firstFolder;
    holder.launchChooser ({ "Add sample folders", fileAtAbsolutePath (start), {},
                            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories
                                | juce::FileBrowserComponent::canSelectMultipleItems },
                          [&holder, editor, anchor, &processor, placement] (const juce::Array<juce::File>& chosen) {
                              // Both pointers are needed here, because showSoundLibrary takes the
                              // editor and the anchor by reference.
                              if (editor == nullptr || anchor == nullptr)
                                  return;
                              addChosenSampleFolders (processor, chosen);
                              // Reopens on the Samples tab with reveal on, even after a cancel:
                              // addChosenSampleFolders returns at once on an empty choice.
                              showSoundLibrary (holder, *editor, *anchor, processor, true, placement, true);
                          });
}

SoundLibraryCallbacks makeCallbacks (NavigationHolder& holder, EditorRef editor, AnchorRef anchor, KestrimonProcessor& processor,
                                     design::CalloutPlacement placement)
{
    // Holder and processor are captured as raw pointers. Every callable reaches them only after
    // its editor check passes.
    auto* h = &holder;
    auto* p = &processor;
    SoundLibraryCallbacks c;
    c.addBankFolder = [h, editor, anchor, p, placement] {
        if (editor != nullptr)
            chooseBankFolder (*h, editor, anchor, *p, placement);
    };
    c.choosePresetFile = [h, editor, anchor, p, placement] {
        if (editor != nullptr)
            choosePresetToLoad (*h, editor, anchor, *p, placement);
    };
    // remember is false: a file loaded from the library's own list is not queued for reveal.
    c.loadPreset = [h, editor, p] (const juce::File& file) {
        if (editor != nullptr)
            loadPresetOrSoundFile (*h, *p, file, false);
    };
    c.savePresetAs = [h, editor, anchor, p, placement] (const juce::File& folder) {
        if (editor != nullptr && anchor != nullptr)
            showSavePresetAsDialog (*h, *editor, *anchor, *p, folder,
                                    [h, editor, anchor, p, placement] { reopenSoundLibrary (*h, editor, anchor, *p, placement); }, placement);
    };
    c.overwritePreset = [editor, p] (const juce::File& file) {
        if (editor != nullptr)
            p->overwriteActivePreset (file);
    };
    // With the editor gone, these return no file, report busy and give an empty status.
    c.getActivePresetFile = [editor, p] { return editor != nullptr ? fileAtAbsolutePath (p->getActivePresetFile()) : juce::File(); };
    c.isFileJobBusy = [editor, p] { return editor == nullptr || p->isFileJobBusy(); };
    c.getStatusMessage = [editor, p] { return editor != nullptr ? p->getStatusMessage() : juce::String(); };
    c.addSampleFolders = [h, editor, anchor, p, placement] {
        if (editor != nullptr && anchor != nullptr)
            chooseSampleFolders (*h, editor, anchor, *p, placement);
    };
    c.setSampleFolders = [editor, p] (const std::vector<juce::String>& folders) {
        if (editor != nullptr)
            p->setSampleFolders (folders, true);
    };
    // Copies the processor's folder state into the panel's view. The scanning flag becomes the
    // count 1 or 0.
    c.getSampleFolderView = [editor, p] {
        SampleFolderPanel::View view;
        if (editor == nullptr)
            return view;
        const auto state = p->getSampleFolderState();
        view.firstFolder = state.firstFolder;
        view.audioFileCount = state.foundFileCount;
        view.scanPending = state.scanning ? 1 : 0;
        view.scanMessage = state.scanMessage;
        view.folders = state.folders;
        return view;
    };
    return c;
}
} // namespace

void NavigationHolder::launchChooser (const LibraryFileChooser::Request& request, LibraryFileChooser::ResultHandler onResult)
{
    activeChooser.reset(); // the previous dialog closes first: one chooser at a time
    // The result handler is moved into the new chooser, which now owns it.
    activeChooser = LibraryFileChooser::launch (request, std::move (onResult));
}

juce::File fileAtAbsolutePath (const juce::String& path)
{
    // A relative or empty stored path gives juce::File(), so no chooser starts in the working
    // folder.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

int soundLibraryHeight (int editorWindowHeight) noexcept
{
    // For a 400-pixel window this gives 296 when that is below defaultHeight. Windows under 104
    // pixels give a negative value, which showSoundLibrary clamps to 0.
    return juce::jmin (editorWindowHeight - 104, PresetBankPanel::defaultHeight);
}

PresetBankPanel* showSoundLibrary (NavigationHolder& holder, juce::Component& editorComponent, juce::Button& anchorButton,
                                   KestrimonProcessor& processor, bool startOnSamplesTab, design::CalloutPlacement placement,
                                   bool revealActivePreset)
{
    // A rescan is requested on every opening, so the Samples page shows current counts.
    processor.requestSampleRescan();
    // The callbacks get fresh SafePointers to this opening's editor and anchor.
    auto callbacks = makeCallbacks (holder, EditorRef (&editorComponent), AnchorRef (&anchorButton), processor, placement);
    auto& window = editorWindowOf (editorComponent);

    auto panel = std::make_unique<PresetBankPanel> (PresetBankList (getPresetBanksFile(), getDefaultSoundsFolder().getFullPathName()),
                                                    std::move (callbacks), startOnSamplesTab, holder.navigation, revealActivePreset);
    panel->setSize (PresetBankPanel::defaultWidth, juce::jmax (0, soundLibraryHeight (window.getHeight())));
    auto* shown = panel.get();
    // The anchor's bounds are converted into the window's coordinates to point the callout. The
    // callout takes ownership of the panel, and only a raw pointer is returned.
    design::launchCallout (std::move (panel), window.getLocalArea (&anchorButton, anchorButton.getLocalBounds()), &window,
                           &editorComponent.getLookAndFeel(), placement);
    return shown;
}

void reopenSoundLibrary (NavigationHolder& holder, EditorRef editor, AnchorRef anchor, KestrimonProcessor& processor,
                         design::CalloutPlacement placement)
{
    if (editor != nullptr && anchor != nullptr)
        showSoundLibrary (holder, *editor, *anchor, processor, false, placement, false);
}

void loadPresetOrSoundFile (NavigationHolder& holder, KestrimonProcessor& processor, const juce::File& file, bool remember)
{
    // juce::File::hasFileExtension matches with or without the leading dot, so "ktschool" and
    // ".ktsound" are checked the same way.
    if (file.hasFileExtension ("ktschool"))
    {
        setProcessorStatusMessage (processor, schoolRefusal);
        return;
    }
    const auto isSound = file.hasFileExtension (".ktsound");
    // A sound counts as a preset too. Any other extension goes to the file job with both flags
    // false.
    const auto isPreset = isSound || file.hasFileExtension (".ktpreset");
    const auto accepted = processor.requestFileJob (file, false, isPreset, isSound);
    // Only an accepted preset or sound is remembered; a refused request or another file type
    // leaves the reveal record alone.
    if (accepted && remember && isPreset)
        holder.navigation->pendingRevealFile = file.getFullPathName();
}

juce::File withPresetExtension (const juce::File& chosen, const juce::String& extension)
{
    if (chosen.hasFileExtension (".ktpreset") || chosen.hasFileExtension (".ktsound"))
        return chosen;
    // "Bass" with ".ktpreset" becomes "Bass.ktpreset", and "Bass.wav" becomes "Bass.wav.ktpreset",
    // because the whole chosen name is kept.
    return chosen.getSiblingFile (chosen.getFileName() + extension);
}

SaveProposal proposeSaveAs (const juce::File& folder, const juce::String& activePresetPath)
{
    // An active path "/x/Lead.ktsound" proposes Lead.ktsound in folder with sounds listed first.
    // An empty or relative path proposes "Untitled.ktpreset".
    const auto active = fileAtAbsolutePath (activePresetPath);
    const auto sound = active.hasFileExtension (".ktsound");
    const auto name = active == juce::File() ? juce::String ("Untitled") : active.getFileNameWithoutExtension();
    return { folder.getChildFile (name + (sound ? ".ktsound" : ".ktpreset")), sound ? "*.ktsound;*.ktpreset" : "*.ktpreset;*.ktsound" };
}

void showSavePresetAsDialog (NavigationHolder& holder, juce::Component& editorComponent, juce::Button& anchorButton,
                             KestrimonProcessor& processor, const juce::File& folder, std::function<void()> onCancel,
                             design::CalloutPlacement placement)
{
    // juce::File::createDirectory also succeeds when the folder already exists. The isDirectory
    // check catches a path that still is not a folder.
    if (const auto made = folder.createDirectory(); made.failed() || ! folder.isDirectory())
    {
        setProcessorStatusMessage (processor, made.failed() ? made.getErrorMessage() : "Could not create the folder " + folder.getFullPathName());
        if (onCancel)
            onCancel();
        return;
    }

    const auto proposal = proposeSaveAs (folder, processor.getActivePresetFile());
    // getFileExtension includes the dot, for example ".ktsound", so withPresetExtension can append
    // it directly.
    const auto extension = proposal.file.getFileExtension();
    const auto editor = EditorRef (&editorComponent);
    const auto anchor = AnchorRef (&anchorButton);
    // Runs after the save question has been answered. An empty answer counts as a cancel and runs
    // onCancel.
    auto carryOn = [h = &holder, editor, anchor, &processor, onCancel, placement] (const juce::Array<juce::File>& confirmed) {
        if (editor == nullptr || anchor == nullptr)
            return;
        if (confirmed.isEmpty())
        {
            if (onCancel)
                onCancel();
            return;
        }
        const auto file = confirmed.getFirst();
        // The navigation record is held by shared_ptr, so the reveal callback keeps it alive
        // without relying on the holder.
        auto navigation = h->navigation;
        showSavePresetDialog (*editor, *anchor, processor, file, file.hasFileExtension (".ktsound"), onCancel, placement,
                              [navigation, path = file.getFullPathName()] { navigation->pendingRevealFile = path; });
    };
    holder.launchChooser ({ "Save preset as", proposal.file, proposal.patterns,
                            juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                | juce::FileBrowserComponent::warnAboutOverwriting },
                          [h = &holder, editor, anchor, extension, carryOn] (const juce::Array<juce::File>& chosen) {
                              if (editor == nullptr || anchor == nullptr)
                                  return;
                              // A typed name gets its extension here, after the chooser's own
                              // overwrite warning: the completed file is asked about again.
                              LibraryFileChooser::confirmSave (
                                  h->activeChooser, *editor, chosen, [extension] (const juce::File& f) { return withPresetExtension (f, extension); },
                                  carryOn);
                          });
}

void addChosenSampleFolders (KestrimonProcessor& processor, const juce::Array<juce::File>& chosen)
{
    if (chosen.isEmpty())
        return;
    // Paths are collected in the chooser's order before anything is stored.
    std::vector<juce::String> paths;
    for (const auto& f : chosen)
        paths.push_back (f.getFullPathName());

    SampleFolderList stored;
    // The folders are written to the stored list before the processor's selection changes; a
    // failure stops here, so the two never disagree about a refused folder.
    if (const auto failure = stored.addFolders (paths); failure.isNotEmpty())
    {
        setProcessorStatusMessage (processor, failure);
        return;
    }
    auto selection = processor.getSampleFolderState().folders;
    for (const auto& path : paths)
        addSampleFolderPath (selection, path);
    processor.setSampleFolders (selection, true);
}

void setProcessorStatusMessage (KestrimonProcessor& processor, const juce::String& sentence)
{
    processor.setStatusMessage (sentence);
}
