/*
 * These tests cover the Evolve page in the real editor window. Each test opens the editor on the
 * desktop and switches pages with their page buttons. Real clicks and drags go through
 * RealPointer, the display's own pointer, and settle waits for frame requests so each event
 * reaches the editor. GestureCount listens to one parameter and counts gesture begins and ends, so
 * a rung drag can be checked to make exactly one gesture. The tests cover the panel's clip and
 * bounds, rung modulation targets, frame-loop animation only on that page, the ECO switch, and the
 * capture, menu, rung and presets interactions.
 */
#include "EditorTestSupport.h"
#include "host/editor/RealPointer.h"

#include "core/KestrimonProcessor.h"
#include "evolve/EvolveEngine.h"
#include "ui/motion/EvolvePanel.h"
#include "ui/shell/KestrimonEditor.h"

#include <gtest/gtest.h>

namespace editor_evolve_page_test
{
using namespace kestrimon::test;

/** Counts one parameter's change gestures. */
struct GestureCount : juce::AudioProcessorParameter::Listener
{
    // Listens for as long as it lives; the parameter must outlive it.
    explicit GestureCount (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCount() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    // The conditional yields a reference to either counter, so one statement counts both kinds of
    // gesture.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0;
};

/** The real editor in its own window; the Evolve page is switched to by its page button. */
struct EvolvePage : ::testing::Test
{
    EvolvePage()
    {
        editor.reset (static_cast<KestrimonEditor*> (processor.createEditor()));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }
    ~EvolvePage() override
    {
        // Closes any popup menu a test left open before its editor goes away.
        juce::PopupMenu::dismissAllActiveMenus();
        editor->removeFromDesktop();
        editor.reset();
    }

    juce::Button& pageButton (const char* name) { return *dynamic_cast<juce::Button*> (editor->findControl (name)); }
    void showPage (const char* name)
    {
        // triggerClick posts the click as a message, so the pending messages are delivered to make
        // the page switch happen now.
        pageButton (name).triggerClick();
        deliverPendingMessages();
    }
    EvolvePanel& evolvePanel() { return editor->getVectorPad().getEvolvePanel(); }
    FreezePanel& freezePanel() { return editor->getVectorPad().getFreezePanel(); }
    EvolveEngine& engine() { return processor.getEvolveEngine(); }
    bool panelTakesClicks()
    {
        bool self = false, children = false;
        evolvePanel().getInterceptsMouseClicks (self, children);
        // True only when both the panel and its children take mouse clicks.
        return self && children;
    }

    /** Moves the display's pointer onto c's centre and clicks it with button (1 left, 3 right). */
    void clickOn (juce::Component& c, int button = 1)
    {
        pointer.moveTo (c.getScreenBounds().getCentre());
        settle();
        pointer.press (button);
        settle();
        pointer.release (button);
        settle();
    }
    /** Lets the window system's events reach the editor. */
    void settle()
    {
        const auto frames = editor->getFrameRequests();
        // Waits for three more frame requests. The waitUntil result is ignored, so a slow settle
        // never fails a test by itself.
        waitUntil ([&] { return editor->getFrameRequests() >= frames + 3; }, 30.0);
    }

    KestrimonProcessor processor { false };
    std::unique_ptr<KestrimonEditor> editor;
    RealPointer pointer;
};

TEST_F (EvolvePage, TheEvolvePageShowsTheEvolvePanelInItsClipAndTheVectorPageHidesIt)
{
    EXPECT_FALSE (evolvePanel().isVisible());
    showPage ("EVOLVE");
    EXPECT_TRUE (processor.editorEvolveTab.load());
    ASSERT_TRUE (evolvePanel().isVisible());
    EXPECT_EQ (evolvePanel().getParentComponent()->getComponentID(), "evolve-view-clip");
    // 232 - 248 is -16 and 368 - 122 is 246, so the panel starts 16 px left of its clip.
    EXPECT_EQ (evolvePanel().getBounds(), juce::Rectangle<int> (232 - 248, 368 - 122, 936, 324));
    EXPECT_EQ (freezePanel().getBounds(), juce::Rectangle<int> (36, 36, 864, 252));
    EXPECT_TRUE (panelTakesClicks());
    EXPECT_TRUE (editor->getVectorPad().isFishView());

    showPage ("VECTOR");
    EXPECT_FALSE (evolvePanel().isVisible());
    EXPECT_FALSE (panelTakesClicks());
}

TEST_F (EvolvePage, TheRungsAreModulationTargetsAndFollowThePickedFish)
{
    const auto& targets = editor->getModulationTargets();
    ASSERT_EQ (targets.count (&freezePanel().getRung (0)), 1u);
    EXPECT_EQ (targets.at (&freezePanel().getRung (0)), "evolvevariation");
    EXPECT_EQ (targets.at (&freezePanel().getCollapseRung()), "evolvecollapse");
    EXPECT_EQ (freezePanel().getRung (0).getTitle(), processor.getParameterState().getParameter ("evolvevariation")->getName (40));

    // Picking fish index 2 rebinds rung 0 to the third fish's gene after updateTexts runs.
    engine().selectedFish.store (2);
    freezePanel().updateTexts();
    EXPECT_EQ (editor->getModulationTargets().at (&freezePanel().getRung (0)), "dna3gene1");
    EXPECT_EQ (editor->getModulationTargets().at (&freezePanel().getRung (11)), "evolvesingularity");
}

TEST_F (EvolvePage, TheFrameLoopDrivesThePanelOnlyOnTheEvolvePageAndShowingItResetsTheLens)
{
    ASSERT_TRUE (waitUntil ([&] { return editor->isOpenGLReady(); }));
    const auto stillClock = freezePanel().getClock();
    settle();
    // The clock stands still off the Evolve page, even after frames pass.
    EXPECT_EQ (freezePanel().getClock(), stillClock); // the Vector page: texts and animation rest

    showPage ("EVOLVE");
    // The pointer override puts the lens on the panel without moving the real pointer.
    freezePanel().pointerOverride = juce::Point<float> (500.0f, 140.0f);
    ASSERT_TRUE (waitUntil ([&] { return freezePanel().getCamera().strength > 1.4f; }));
    EXPECT_TRUE (freezePanel().isLensStarted());

    showPage ("VECTOR");
    freezePanel().pointerOverride = juce::Point<float> (-100.0f, -100.0f);
    // Showing the page again, with the override outside the panel, must reset the camera and the
    // lens.
    showPage ("EVOLVE");
    EXPECT_EQ (freezePanel().getCamera().strength, 1.0f);
    EXPECT_EQ (freezePanel().getCamera().active, 0.0f);
    EXPECT_FALSE (freezePanel().isLensStarted());
    EXPECT_EQ (freezePanel().getCollapseRung().getX(), 16);
}

TEST_F (EvolvePage, TheEcoSwitchReachesTheFreezePanel)
{
    editor->applyEcoMode (false);
    EXPECT_FALSE (freezePanel().isEcoMode());
    editor->applyEcoMode (true);
    EXPECT_TRUE (freezePanel().isEcoMode());
    // Turning ECO on also leaves the scene not ready.
    EXPECT_FALSE (freezePanel().isSceneReady());
}

TEST_F (EvolvePage, ClicksOfTheDisplaysPointerCaptureOpenTheMenuAndDragARung)
{
    ASSERT_TRUE (pointer.isValid());
    ASSERT_TRUE (waitUntil ([&] { return editor->isOpenGLReady(); }));
    clickOn (pageButton ("EVOLVE"));
    ASSERT_TRUE (waitUntil ([&] { return evolvePanel().isShowing(); }));

    // Capture with Evolve off: Evolve comes on and one capture is asked for.
    const auto captures = engine().captureRequests.load();
    clickOn (freezePanel().getCaptureButton());
    ASSERT_TRUE (waitUntil ([&] { return engine().captureRequests.load() == captures + 1; }));
    EXPECT_GT (processor.getRawParameter ("evolve"), 0.5f);
    settle();
    // The count must still be one after more frames, so the click asked for exactly one capture.
    EXPECT_EQ (engine().captureRequests.load(), captures + 1);

    // A right click on the panel's glass (between the dividers, above the strand) opens its menu.
    const auto glass = freezePanel().localPointToGlobal (juce::Point<int> (468, 56));
    pointer.moveTo (glass);
    settle();
    pointer.press (3);
    settle();
    pointer.release (3);
    settle();
    // dismissAllActiveMenus returns true only if a menu was open, which proves the right click
    // opened one.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());

    // A left drag along a rung towards strand 1 raises its value in one gesture. CHORUS sits in
    // the strand's middle, where the zoom towards the pointer leaves it under the pointer.
    auto& rung = freezePanel().getRung (5);
    GestureCount gestures (*processor.getParameterState().getParameter ("evolvechorus"));
    const auto before = processor.getRawParameter ("evolvechorus");
    const auto start = rung.getScreenBounds().getCentre();
    pointer.moveTo (start);
    settle();
    pointer.press (1);
    settle();
    ASSERT_TRUE (rung.dragging);
    // The drag moves 6 px per step for 8 steps, 48 px in total. With up = -1 it goes downward.
    const auto up = (int) rung.dragDirection; // -1: strand 1 lies below here and the drag is mirrored
    for (int step = 1; step <= 8; ++step)
    {
        pointer.moveTo (start.translated (0, -6 * step * up));
        settle();
    }
    pointer.release (1);
    settle();
    ASSERT_TRUE (waitUntil ([&] { return gestures.ends == 1; }));
    // The value must rise by more than 0.1 within a single begin and end gesture.
    EXPECT_GT (processor.getRawParameter ("evolvechorus"), before + 0.1f);
    EXPECT_EQ (gestures.begins, 1);
}

TEST_F (EvolvePage, ThePresetsButtonOpensThePresetsOnlyMainMenu)
{
    ASSERT_TRUE (pointer.isValid());
    ASSERT_TRUE (waitUntil ([&] { return editor->isOpenGLReady(); }));
    clickOn (pageButton ("EVOLVE"));
    ASSERT_TRUE (waitUntil ([&] { return evolvePanel().isShowing(); }));

    clickOn (freezePanel().getPresetsButton());
    ASSERT_TRUE (waitUntil ([&] { return findTitled (*editor, "Save preset as...") != nullptr; }));
    // The menu must hold the preset rows but not the shell rows, which only the brand button's
    // menu adds.
    for (const auto* row : { "Init preset", "Load preset...", "Sound library..." })
        EXPECT_NE (findTitled (*editor, row), nullptr) << row;
    // The shell's part of the menu belongs to the brand button alone.
    for (const auto* row : { "Record video...", "Dark mode", "Reset spaces" })
        EXPECT_EQ (findTitled (*editor, row), nullptr) << row;
    // The brand button must not take its open shape for the presets menu.
    EXPECT_FALSE (editor->mainMenuOpen) << "the brand button keeps its closed shape";
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
}
} // namespace editor_evolve_page_test
