#include "ui/shell/KestrimonEditor.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/Palette.h"
#include "ui/shell/InterfaceSettings.h"
#include "ui/shell/MainMenu.h"

void KestrimonEditor::openMainMenu()
{
    showMainMenu (navigationHolder, *this, &brandButton, processor, true,
                  [safe = juce::Component::SafePointer<KestrimonEditor> (this)] (int id) {
                      if (auto* editor = safe.getComponent())
                          editor->handleShellMenuItem (id);
                  },
                  ecoSetting, ecoActive.load());
}

void KestrimonEditor::openSampleFolderLibrary()
{
    showSoundLibrary (navigationHolder, *this, folderButton, processor, true, design::CalloutPlacement::pointing, true);
}

void KestrimonEditor::handleShellMenuItem (int id)
{
    if (id == mainmenu::menuClosed)
    {
        mainMenuOpen = false;
        brandButton.setState (juce::Button::buttonNormal);
    }
    else if (id >= mainmenu::fitWindow && id <= 600)
    {
        setInterfaceScale (mainmenu::scaleForItem (id)); // clears the stored scale first
    }
    else if (id == mainmenu::resetSpaces)
    {
        processor.resetSpaces();
    }
    else if (id == mainmenu::darkMode)
    {
        // The frame loop notices the new setting at its next frame and plays the theme ripple.
        auto& dark = design::darkModeSetting();
        dark = ! dark;
        writeDarkModeSetting (dark);
    }
    else if (id >= mainmenu::ecoAuto && id <= mainmenu::ecoAuto + 2)
    {
        setEcoModeSetting (id - mainmenu::ecoAuto);
    }
    // mainmenu::recordVideo opens the video panel, which the editor does not have yet.
}
