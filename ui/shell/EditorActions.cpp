// What the editor's own buttons and the main menu's shell items do: pages, the motion strip's
// views, undo and redo, the brand button's menu, the sound library, the video panel and the
// randomisation panel. Message thread.

#include "ui/shell/KestrimonEditor.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/MotionToggle.h"
#include "ui/design/Palette.h"
#include "ui/design/PopupMotion.h"
#include "ui/panels/RandomizationPanel.h"
#include "ui/shell/InterfaceSettings.h"
#include "ui/shell/MainMenu.h"

#include <cmath>

namespace
{
// Page-area cross-fades (region slot 0): the whole page area, or the Evolve panel's area.
const juce::Rectangle<float> pageArea { 248.0f, 122.0f, 904.0f, 552.0f };
const juce::Rectangle<float> evolvePanelArea { 268.0f, 404.0f, 864.0f, 252.0f };

const juce::Identifier lastMotionModeProperty { "lastMotionMode" };
} // namespace

void KestrimonEditor::bindActions()
{
    undoButton.onClick = [this] { processor.undo(); };
    redoButton.onClick = [this] { processor.redo(); };
    vectorButton.onClick = [this] { showLfoPage (false); };
    lfoButton.onClick = [this] { showLfoPage (true); };
    evolveButton.onClick = [this] { showEvolvePage(); };
    motionToggle.onClick = [this] { toggleMotion(); };
    backArrow.onClick = [this] { toggleMotionStripView(); };
    sequencerToggle.onClick = [this] {
        // The toggle's attachment has already changed "sequence".
        startRegionTransition (1, motionStripArea.toFloat());
        sequenceOn = processor.getRawParameter ("sequence") > 0.5f;
        resized();
    };
    brandButton.onClick = [this] { openMainMenu(); };
    folderButton.onClick = [this] { openSoundLibrary(); };
    optionsButton.onClick = [this] {
        design::launchCallout (std::make_unique<RandomizationPanel> (processor), getLocalArea (&optionsButton, optionsButton.getLocalBounds()),
                               this, &look, design::CalloutPlacement::pointing);
    };
}

//==============================================================================
void KestrimonEditor::showLfoPage (bool lfo)
{
    if (processor.editorEvolveTab.load())
        startRegionTransition (0, lfo ? pageArea : evolvePanelArea);
    else if (lfo != processor.editorLFOTab.load())
        startRegionTransition (0, pageArea);

    processor.editorEvolveTab.store (false);
    processor.editorLFOTab.store (lfo);
    vectorPad.setVisible (! lfo);
    lfoPage.setVisible (lfo);
    vectorButton.setToggleState (! lfo, juce::dontSendNotification);
    lfoButton.setToggleState (lfo, juce::dontSendNotification);
    applyPageButtonColours();
    resized();
}

void KestrimonEditor::showEvolvePage()
{
    if (! processor.editorEvolveTab.load())
        startRegionTransition (0, processor.editorLFOTab.load() ? pageArea : evolvePanelArea);
    processor.editorEvolveTab.store (true);
    processor.editorLFOTab.store (false);
    resized();
    repaint();
}

void KestrimonEditor::applyPageButtonColours()
{
    // The page not shown reads quieter: VECTOR dims on the LFO page, LFO elsewhere.
    const auto& pal = design::currentPalette();
    const auto lfo = processor.editorLFOTab.load() && ! processor.editorEvolveTab.load();
    vectorButton.setColour (juce::TextButton::textColourOffId, lfo ? pal[4] : pal[3]);
    lfoButton.setColour (juce::TextButton::textColourOffId, lfo ? pal[3] : pal[4]);
}

//==============================================================================
void KestrimonEditor::toggleMotion()
{
    startRegionTransition (1, design::motionToggleRegion (motionStripArea.toFloat()));

    const auto mode = (int) processor.getRawParameter ("mode");
    auto& toggleProperties = motionToggle.getProperties();
    const auto step = design::motionToggleStep (mode, (int) toggleProperties.getWithDefault (lastMotionModeProperty, 1), xyzShown);
    toggleProperties.set (lastMotionModeProperty, step.lastMotionMode);
    xyzShown = step.xyzShown;
    if (step.mode != mode)
        if (auto* parameter = processor.getParameterState().getParameter ("mode"))
        {
            // One click, one gesture: hosts record it as one automation edit.
            parameter->beginChangeGesture();
            processor.setParameterValue ("mode", (float) step.mode);
            parameter->endChangeGesture();
        }

    motionModeCache = (int) processor.getRawParameter ("mode");
    resized();
}

void KestrimonEditor::sequencePaletteSwitching()
{
    // The palette row right of the grid's palette switch.
    const auto grid = designCanvas.getLocalArea (sequenceGrid.getParentComponent(), sequenceGrid.getBounds()).toFloat();
    const auto x = std::ceil (grid.getX() + (grid.getWidth() - 456.0f) * 0.5f - 8.0f);
    startRegionTransition (2, { x, 858.0f, juce::jmax (0.0f, 1270.0f - x), 48.0f });
}

void KestrimonEditor::toggleMotionStripView()
{
    startRegionTransition (1, design::motionToggleRegion (motionStripArea.toFloat()));
    xyzShown = ! xyzShown;
    resized();
}

//==============================================================================
void KestrimonEditor::openMainMenu()
{
    mainMenuOpen = true;
    brandButton.morphTarget = true;
    auto opened = false;
    if (panelOpeners.mainMenu != nullptr)
    {
        look.captureMenuAnchor = true; // a callout opened from the menu takes its corner
        opened = panelOpeners.mainMenu (*this, brandButton);
    }
    if (! opened)
    {
        look.captureMenuAnchor = false;
        handleShellMenuItem (-1);
    }
}

void KestrimonEditor::handleShellMenuItem (int itemId)
{
    using namespace mainmenu;
    switch (itemId)
    {
        case menuClosed:
            mainMenuOpen = false;
            brandButton.morphTarget = false;
            brandButton.setState (juce::Button::buttonNormal); // the menu took the button's mouse-up
            break;
        case fitWindow:
        case 488:
        case 500:
        case 525:
        case 550:
        case 600: setInterfaceScale (scaleForItem (itemId)); break;
        case resetSpaces: processor.resetSpaces(); break;
        case darkMode:
        {
            // The frame loop sees the new setting and cross-fades the window into it.
            auto& dark = design::darkModeSetting();
            dark = ! dark;
            writeDarkModeSetting (dark);
            break;
        }
        case ecoModeAuto:
        case ecoModeAuto + 1:
        case ecoModeAuto + 2: setEcoModeSetting (itemId - ecoModeAuto); break;
        case recordVideo: showVideoPanel(); break;
        default: break;
    }
}

void KestrimonEditor::openSoundLibrary()
{
    if (panelOpeners.soundLibrary != nullptr)
        panelOpeners.soundLibrary (*this, folderButton);
}

void KestrimonEditor::showVideoPanel()
{
    if (auto* open = dynamic_cast<juce::CallOutBox*> (videoCallout.getComponent()); open != nullptr && open->isVisible())
    {
        open->toFront (false);
        return;
    }
    if (panelOpeners.videoPanel == nullptr)
        return;
    auto content = panelOpeners.videoPanel();
    if (content == nullptr)
        return;
    auto& box = design::launchCallout (std::move (content), getLocalArea (&brandButton, brandButton.getLocalBounds()), this, &look,
                                       design::CalloutPlacement::centred);
    box.getProperties().set (design::PopupMotion::excludeFromVideoProperty, true); // no take shows its own panel
    // The panel is modal, but the recording indicator still stops a take and closes the panel.
    if (auto* stable = dynamic_cast<design::StableCallout*> (&box))
        stable->passthroughComponent = &recordingIndicator;
    videoCallout = &box;
}
