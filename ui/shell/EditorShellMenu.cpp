// The main menu and the sound library as the editor opens them: the brand button's full menu,
// the Evolve page's presets-only menu and the folder button's library. Message thread.

#include "ui/shell/KestrimonEditor.h"

#include "core/KestrimonProcessor.h"
#include "ui/shell/MainMenu.h"

void KestrimonEditor::installMenuOpeners()
{
    panelOpeners.mainMenu = [] (KestrimonEditor& editor, juce::Component& anchor) {
        editor.showShellMenu (anchor, true);
        return true;
    };
    panelOpeners.soundLibrary = [] (KestrimonEditor& editor, juce::Component&) { editor.openSampleFolderLibrary(); };
}

void KestrimonEditor::showShellMenu (juce::Component& trigger, bool full)
{
    // A panel the menu opens (the library, the save form) takes the menu's corner as its anchor.
    look.captureMenuAnchor = true;
    showMainMenu (navigationHolder, *this, &trigger, processor, full,
                  [safe = juce::Component::SafePointer<KestrimonEditor> (this)] (int id) {
                      if (auto* editor = safe.getComponent())
                          editor->handleShellMenuItem (id);
                  },
                  ecoSetting, ecoActive.load());
}

void KestrimonEditor::showPresetsMenu (juce::Component& trigger)
{
    showShellMenu (trigger, false);
}

void KestrimonEditor::openSampleFolderLibrary()
{
    showSoundLibrary (navigationHolder, *this, folderButton, processor, true, design::CalloutPlacement::pointing, true);
}
