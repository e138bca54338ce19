/*
 * Builds and runs the editor's main popup menu. A snapshot of processor state (busy flag, active
 * preset path, recent sounds, corners with missing impulses, zoom, theme and eco settings) is read
 * first. That snapshot alone then decides which items are enabled and ticked. showMainMenu shows
 * the menu asynchronously and copies what the result handler needs into a MainMenuCallback
 * captured by value, so ids are resolved against the recent list and active path as they were when
 * the menu opened. handleMainMenuResult turns the chosen id into a processor action or a file
 * chooser, and hands any other id to an optional extra handler.
 */
#include "ui/shell/MainMenu.h"

#include "core/KestrimonProcessor.h"
#include "state/PresetContainer.h"
#include "ui/design/Palette.h"
#include "ui/panels/SoundLibrary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iterator>

namespace
{
// Does nothing without a trigger and holder; the chooser callback checks parent and trigger again
// because it runs later, and it skips loading on cancel, which gives an empty array.
void showLoadDialog (const MainMenuCallback& cb)
{
    if (cb.trigger == nullptr || cb.holder == nullptr)
        return;
    const auto folder = getDefaultSoundsFolder();
    // Ensures the default sounds folder exists before the chooser opens in it.
    folder.createDirectory();
    // Plain pointers are copied out because the chooser callback runs after cb has gone out of
    // scope.
    auto* processor = cb.processor;
    auto* holder = cb.holder;
    cb.holder->launchChooser ({ "Load Kestrimon preset", folder, "*.ktsound;*.ktpreset;*.ktevolve",
                                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
                              [holder, processor, parent = cb.parent, trigger = cb.trigger] (const juce::Array<juce::File>& chosen) {
                                  if (parent != nullptr && trigger != nullptr && ! chosen.isEmpty())
                                      loadPresetOrSoundFile (*holder, *processor, chosen.getFirst(), true);
                              });
}

// corner is zero-based, so the title shows corner + 1. The chooser starts at the impulse path the
// processor recorded for that corner. processor is dereferenced unchecked; the caller has already
// rejected a null processor.
void showLocateDialog (const MainMenuCallback& cb, int corner)
{
    if (cb.holder == nullptr)
        return;
    auto* processor = cb.processor;
    cb.holder->launchChooser ({ "Locate impulse " + juce::String (corner + 1), fileAtAbsolutePath (processor->getMissingImpulsePath (corner)),
                                "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3",
                                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
                              [processor, corner, parent = cb.parent] (const juce::Array<juce::File>& chosen) {
                                  // An empty array or a default-constructed File counts as a
                                  // cancel and leaves the corner source unchanged.
                                  if (parent != nullptr && ! chosen.isEmpty() && chosen.getFirst() != juce::File())
                                      processor->requestCornerSource (corner, chosen.getFirst().getFullPathName());
                              });
}
} // namespace

// Item ids encode percentages offset by 400, so id 525 gives (525 - 400) * 0.01 = 1.25. fitWindow
// maps to 0, which the tick logic reads as "fit". 488 is special-cased to 0.875 because the
// formula would give 0.88.
float mainmenu::scaleForItem (int itemId) noexcept
{
    if (itemId == fitWindow)
        return 0.0f;
    if (itemId == 488)
        return 0.875f;
    return (float) (itemId - 400) * 0.01f;
}

MainMenuSnapshot readMainMenuSnapshot (KestrimonProcessor& processor, bool full, int ecoSetting, bool ecoActive)
{
    MainMenuSnapshot s;
    s.full = full;
    s.busy = processor.isFileJobBusy();
    s.activePath = processor.getActivePresetFile();
    s.activeWritable = s.activePath.isNotEmpty() && isWritablePresetFile (fileAtAbsolutePath (s.activePath));
    s.recent = processor.getRecentSounds();
    // Capped at 8 entries so the recent item ids stay within the range handleMainMenuResult
    // accepts.
    if (s.recent.size() > 8)
        s.recent.resize (8);
    for (int corner = 0; corner < KestrimonProcessor::numCorners; ++corner)
    {
        const auto view = processor.getCornerView (corner);
        const auto recorded = processor.getMissingImpulsePath (corner);
        // A corner counts as missing if its view reports any status text, or if it has a recorded
        // path that no longer exists on disk.
        const auto missing = view.status.isNotEmpty() || (recorded.isNotEmpty() && ! fileAtAbsolutePath (recorded).exists());
        if (missing)
            s.missing.emplace_back (corner, "Locate " + juce::String::charToString ((juce::juce_wchar) ('A' + corner)) + " / " + view.name + "...");
    }
    s.storedScale = processor.editorZoom.load();
    s.darkMode = design::darkModeSetting();
    s.ecoSetting = ecoSetting;
    s.ecoActive = ecoActive;
    return s;
}

juce::PopupMenu buildMainMenu (const MainMenuSnapshot& s)
{
    using namespace mainmenu;
    juce::PopupMenu menu;
    menu.addSectionHeader ("PRESETS");
    menu.addItem (initPreset, "Init preset", ! s.busy);
    menu.addItem (loadPreset, "Load preset...", ! s.busy);
    const auto overwriteCaption = s.activePath.isEmpty() ? juce::String ("Overwrite preset")
                                                         : "Overwrite " + fileAtAbsolutePath (s.activePath).getFileNameWithoutExtension();
    // Overwrite is enabled only when no file job is running and the active preset file is
    // writable.
    menu.addItem (overwritePreset, overwriteCaption, ! s.busy && s.activeWritable);
    menu.addItem (savePresetAs, "Save preset as...", ! s.busy);
    menu.addItem (soundLibrary, "Sound library...");

    if (! s.recent.empty())
    {
        juce::PopupMenu recent;
        // Item ids are firstRecent + index, and the caption is the text after the last '/'.
        for (size_t i = 0; i < s.recent.size() && i < 8; ++i)
            recent.addItem (firstRecent + (int) i, s.recent[i].fromLastOccurrenceOf ("/", false, false));
        menu.addSubMenu ("Recent presets", recent);
    }
    if (! s.missing.empty())
    {
        juce::PopupMenu missing;
        for (const auto& [corner, caption] : s.missing)
            missing.addItem (firstLocate + corner, caption);
        menu.addSubMenu ("Missing impulses", missing);
    }
    // The compact menu ends after the preset section.
    if (! s.full)
        return menu;

    menu.addSeparator();
    menu.addItem (recordVideo, "Record video...");
    menu.addSeparator();
    juce::PopupMenu sizes;
    // Captions are matched to interfaceSizeIds by position, so both must list the sizes in the
    // same order.
    const char* const captions[] = { "Fit window", "87.5%", "100%", "125%", "150%", "200%" };
    for (size_t i = 0; i < std::size (interfaceSizeIds); ++i)
    {
        const auto id = interfaceSizeIds[i];
        // Fit is ticked for any stored scale of zero or below; other sizes need a match within
        // 0.001, so a stored 0.875 ticks item 488.
        const auto ticked = id == fitWindow ? s.storedScale <= 0.0f : std::abs (s.storedScale - scaleForItem (id)) <= 0.001f;
        sizes.addItem (id, captions[i], true, ticked);
    }
    menu.addSubMenu ("Interface size", sizes);
    menu.addItem (darkMode, "Dark mode", true, s.darkMode);
    juce::PopupMenu eco;
    // Each eco id is ecoModeAuto plus the setting it selects (0 auto, 1 on, 2 off); these ids
    // reach the extra handler.
    eco.addItem (ecoModeAuto, "Auto (below 30 FPS)", true, s.ecoSetting == 0);
    eco.addItem (ecoModeAuto + 1, "On", true, s.ecoSetting == 1);
    eco.addItem (ecoModeAuto + 2, "Off", true, s.ecoSetting == 2);
    menu.addSubMenu (s.ecoActive ? "ECO mode (active)" : "ECO mode", eco);
    menu.addSeparator();
    menu.addItem (resetSpaces, "Reset spaces");
    return menu;
}

void showMainMenu (NavigationHolder& holder, juce::Component& parent, juce::Component* trigger, KestrimonProcessor& processor, bool full,
                   std::function<void (int)> extraHandler, int ecoSetting, bool ecoActive)
{
    const auto snapshot = readMainMenuSnapshot (processor, full, ecoSetting, ecoActive);
    auto menu = buildMainMenu (snapshot);
    menu.setLookAndFeel (&parent.getLookAndFeel());

    MainMenuCallback cb;
    cb.holder = &holder;
    cb.parent = &parent;
    cb.trigger = trigger;
    cb.processor = &processor;
    cb.recent = snapshot.recent;
    cb.activePath = snapshot.activePath;
    cb.extraHandler = std::move (extraHandler);

    juce::Component* menuParent = &parent;
    // When parent is not itself an editor, the menu is attached to the enclosing
    // AudioProcessorEditor if there is one.
    if (dynamic_cast<juce::AudioProcessorEditor*> (&parent) == nullptr)
        if (auto* editor = parent.findParentComponentOfClass<juce::AudioProcessorEditor>())
            menuParent = editor;
    auto options = juce::PopupMenu::Options().withParentComponent (menuParent).withMinimumWidth (240).withStandardItemHeight (34);
    if (trigger != nullptr)
        options = options.withTargetComponent (trigger);
    // cb is captured by value so it outlives this call.
    menu.showMenuAsync (options, [cb] (int id) { handleMainMenuResult (cb, id); });
}

void handleMainMenuResult (const MainMenuCallback& cb, int id)
{
    using namespace mainmenu;
    if (cb.parent == nullptr || cb.processor == nullptr)
        return;
    // The extra handler hears menuClosed before any dispatch, including when the menu is
    // dismissed.
    if (cb.extraHandler)
        cb.extraHandler (menuClosed);

    auto& processor = *cb.processor;
    auto* triggerButton = dynamic_cast<juce::Button*> (cb.trigger.getComponent());
    const auto passOn = [&] {
        if (cb.extraHandler)
            cb.extraHandler (id);
    };

    // Id 0 means the menu closed with no selection.
    if (id == 0)
        return;
    if (id == loadPreset)
        showLoadDialog (cb);
    else if (id == initPreset)
        processor.loadInitPreset();
    else if (id == savePresetAs && triggerButton != nullptr && cb.holder != nullptr)
    {
        const PresetBankList banks (getPresetBanksFile(), getDefaultSoundsFolder().getFullPathName());
        const auto selected = banks.getSelectedFolder();
        // Saving targets the default sounds folder when the factory bank is selected or the bank
        // folder path is not absolute.
        const auto folder = banks.isFactoryBankSelected() || ! juce::File::isAbsolutePath (selected) ? getDefaultSoundsFolder() : juce::File (selected);
        showSavePresetAsDialog (*cb.holder, *cb.parent, *triggerButton, processor, folder, {}, design::CalloutPlacement::anchored);
    }
    else if (id == overwritePreset)
        processor.overwriteActivePreset (fileAtAbsolutePath (cb.activePath));
    else if (id == soundLibrary && triggerButton != nullptr && cb.holder != nullptr)
        showSoundLibrary (*cb.holder, *cb.parent, *triggerButton, processor, false, design::CalloutPlacement::anchored, true);
    else if (id >= firstRecent && id < firstRecent + (int) cb.recent.size() && cb.holder != nullptr)
        loadPresetOrSoundFile (*cb.holder, processor, fileAtAbsolutePath (cb.recent[(size_t) (id - firstRecent)]), true);
    else if (id >= firstLocate && id < firstLocate + KestrimonProcessor::numCorners)
        showLocateDialog (cb, id - firstLocate);
    else
        passOn();
}
