// The editor answering the user: keys, clicks, right-clicks and LFO drops made with the X
// server's own pointer and keyboard (XTest) on the real editor window, and what its buttons,
// callouts, menus and tooltip do.

#include "EditorTestSupport.h"
#include "EditorTestAccess.h"
#include "host/editor/RealPointer.h"
#include "support/GestureLog.h"

#include "core/KestrimonProcessor.h"
#include "core/ParameterLayout.h"
#include "state/ModulationDestinations.h"
#include "ui/design/Palette.h"
#include "ui/motion/ModulationPopover.h"
#include "ui/panels/CornerCard.h"
#include "ui/panels/PresetDescriptionPanel.h"
#include "ui/shell/EditorGLEffects.h"
#include "ui/shell/EditorLayoutRules.h"
#include "ui/shell/InterfaceSettings.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace editor_input_test
{

using namespace kestrimon::test;
using Access = KestrimonEditorTestAccess;

/** The editor open in a window of the display, driven by the server's pointer and keyboard. */
struct LiveEditor : ::testing::Test
{
    LiveEditor()
    {
        processor.editorWidth.store (1400);
        editor.reset (static_cast<KestrimonEditor*> (processor.createEditor()));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }
    ~LiveEditor() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE (pointer.isValid()) << "the display offers no XTest";
        ASSERT_TRUE (waitUntil ([this] { return editor->isShowing() && editor->getPresentedFrames() >= 3; }));
    }

    /** Waits until the frame loop has presented n more frames. With ECO on (as the tests run)
        a window with nothing to redraw presents none: a step that changed nothing on screen
        would wait for the tooltip's dwell or for the hang guard. So each animation tick asks
        for one pixel of the front layer, as the frame loop does itself with ECO off. */
    bool frames (int n = 3)
    {
        const auto start = editor->getPresentedFrames();
        auto askedAtTick = editor->getFrameRequests() - 1;
        return waitUntil ([&] {
            if (const auto tick = editor->getFrameRequests(); tick != askedAtTick)
            {
                askedAtTick = tick;
                Access::frontLayer (*editor).repaint (0, 0, 1, 1);
            }
            return editor->getPresentedFrames() >= start + n;
        });
    }

    juce::Point<int> onScreen (juce::Point<float> design) const
    {
        return editor->getScreenPosition() + (design * editor->getLayoutScale()).roundToInt();
    }

    juce::Point<float> centreOf (juce::Component& c) const
    {
        return editor->getDesignCanvas().getLocalArea (&c, c.getLocalBounds()).toFloat().getCentre();
    }

    /** frames (n) inside a gesture: a wait that ends only at the hang guard is a fault of its own. */
    void settle (int n)
    {
        EXPECT_TRUE (frames (n)) << "the editor presented no frame";
    }

    void moveTo (juce::Point<float> design)
    {
        pointer.moveTo (onScreen (design));
        settle (2);
    }

    /** A click, and the keyboard focus on the window, as a window manager gives it. */
    void click (juce::Point<float> design, int button = 1)
    {
        moveTo (design);
        pointer.press (button);
        settle (1);
        pointer.release (button);
        pointer.focusWindowUnderPointer();
        settle (2);
    }

    /** A left drag from one design point to another in small steps. */
    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        moveTo (from);
        pointer.press (1);
        settle (1);
        for (int i = 1; i <= 12; ++i)
        {
            pointer.moveTo (onScreen (from + (to - from) * ((float) i / 12.0f)));
            settle (1);
        }
    }

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor.getParameterState().getParameter (id); }

    /** The sixteen sequence steps (a randomise changes them). */
    std::vector<float> steps()
    {
        std::vector<float> values;
        for (int i = 1; i <= 16; ++i)
            values.push_back (parameter ("step" + juce::String (i)).getValue());
        return values;
    }

    /** The newest callout box of the popover layer, or null. */
    juce::CallOutBox* shownCallout()
    {
        juce::CallOutBox* box = nullptr;
        for (auto* c : Access::popoverLayer (*editor).getChildren())
            if (auto* b = dynamic_cast<juce::CallOutBox*> (c))
                box = b;
        return box;
    }
    template <typename Content>
    static Content* contentOf (juce::CallOutBox* box)
    {
        for (auto* c : box != nullptr ? box->getChildren() : juce::Array<juce::Component*>())
            if (auto* content = dynamic_cast<Content*> (c))
                return content;
        return nullptr;
    }

    KestrimonProcessor processor { false };
    std::unique_ptr<KestrimonEditor> editor;
    RealPointer pointer;
};

/** A place on the canvas that is no control: the pad's glass left of the cube. */
const juce::Point<float> emptyCanvas { 300.0f, 300.0f };

//==============================================================================
// Undo and redo keys.

TEST_F (LiveEditor, CtrlZUndoesAndCtrlShiftZAndCtrlYRedoARandomise)
{
    const auto before = steps();
    processor.randomiseSequence();
    const auto randomised = steps();
    ASSERT_TRUE (processor.canUndo());

    click (emptyCanvas); // the canvas takes the keyboard focus
    pointer.typeChord ({ "Control_L", "z" });
    ASSERT_TRUE (waitUntil ([&] { return processor.canRedo(); })) << "Ctrl+Z did not undo";
    EXPECT_EQ (steps(), before);
    EXPECT_FALSE (processor.canUndo());

    pointer.typeChord ({ "Control_L", "Shift_L", "z" });
    ASSERT_TRUE (waitUntil ([&] { return processor.canUndo(); })) << "Ctrl+Shift+Z did not redo";
    EXPECT_EQ (steps(), randomised);

    pointer.typeChord ({ "Control_L", "z" });
    ASSERT_TRUE (waitUntil ([&] { return processor.canRedo(); }));
    pointer.typeChord ({ "Control_L", "y" });
    ASSERT_TRUE (waitUntil ([&] { return processor.canUndo(); })) << "Ctrl+Y did not redo";
    EXPECT_EQ (steps(), randomised);
}

struct KeyCase
{
    const char* name;
    juce::KeyPress key;
    bool historyBefore; // a randomise waits to be undone
    bool used;
};

class EditorKeys : public LiveEditor, public ::testing::WithParamInterface<KeyCase> {};

// A key the history cannot use goes on to the host (the editor does not use it).
TEST_P (EditorKeys, AreUsedOnlyWhenTheHistoryMoves)
{
    const auto& c = GetParam();
    if (c.historyBefore)
        processor.randomiseSequence();
    EXPECT_EQ (editor->keyPressed (c.key), c.used);
}

const auto ctrl = juce::ModifierKeys::ctrlModifier, shift = juce::ModifierKeys::shiftModifier, alt = juce::ModifierKeys::altModifier;

INSTANTIATE_TEST_SUITE_P (
    Keys, EditorKeys,
    ::testing::Values (KeyCase { "UndoWithNothingToUndo", juce::KeyPress ('Z', ctrl, 0), false, false },
                       KeyCase { "RedoWithNothingToRedo", juce::KeyPress ('Y', ctrl, 0), false, false },
                       KeyCase { "UndoARandomise", juce::KeyPress ('Z', ctrl, 0), true, true },
                       KeyCase { "LowerCaseUndo", juce::KeyPress ('z', ctrl, 0), true, true },
                       KeyCase { "RedoBeforeAnyUndo", juce::KeyPress ('Z', ctrl | shift, 0), true, false },
                       KeyCase { "AltIsNotUndo", juce::KeyPress ('Z', ctrl | alt, 0), true, false },
                       KeyCase { "PlainZ", juce::KeyPress ('z'), true, false },
                       KeyCase { "RecordingKeyWithNoTake", juce::KeyPress ('R', ctrl | shift, 0), false, false }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST_F (LiveEditor, KeysTypedIntoATextBoxNeverMoveTheHistory)
{
    processor.randomiseSequence();
    const auto randomised = steps();

    // A click on the decay knob's value opens its text box.
    auto& decay = Access::knob (*editor, 0);
    auto* label = dynamic_cast<juce::Label*> (decay.getChildComponent (0));
    ASSERT_NE (label, nullptr);
    click (centreOf (*label));
    ASSERT_TRUE (waitUntil ([&] { return label->getCurrentTextEditor() != nullptr && label->getCurrentTextEditor()->hasKeyboardFocus (true); }))
        << "the value box did not open";

    for (auto chord : { std::initializer_list<const char*> { "Control_L", "z" }, { "Control_L", "y" }, { "Control_L", "Shift_L", "z" } })
    {
        pointer.typeChord (chord);
        frames (3);
    }
    EXPECT_TRUE (processor.canUndo());
    EXPECT_FALSE (processor.canRedo());
    EXPECT_EQ (steps(), randomised);

    // Whatever the text box leaves unhandled, the editor takes without moving the history.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('Z', ctrl, 0)));
    EXPECT_TRUE (processor.canUndo());
    pointer.typeChord ({ "Escape" });
}

TEST_F (LiveEditor, TheUndoAndRedoArrowsMoveTheHistory)
{
    processor.randomiseSequence();
    const auto randomised = steps();
    auto* undo = editor->findControl ("Undo randomization");
    auto* redo = editor->findControl ("Redo randomization");
    ASSERT_TRUE (undo != nullptr && redo != nullptr);
    ASSERT_TRUE (waitUntil ([&] { return undo->isEnabled(); }));

    click (centreOf (*undo));
    ASSERT_TRUE (waitUntil ([&] { return processor.canRedo(); }));
    EXPECT_NE (steps(), randomised);
    ASSERT_TRUE (waitUntil ([&] { return redo->isEnabled() && ! undo->isEnabled(); }));
    click (centreOf (*redo));
    ASSERT_TRUE (waitUntil ([&] { return processor.canUndo(); }));
    EXPECT_EQ (steps(), randomised);
}

//==============================================================================
// The motion strip.

TEST_F (LiveEditor, TheMotionToggleShowsTheMotionSettingsAndTheBackArrowReturnsToXyz)
{
    auto* toggle = editor->findControl ("Motion");
    auto* back = editor->findControl ("motion-panel-back");
    ASSERT_TRUE (toggle != nullptr && back != nullptr);
    auto& x = Access::xyzSlider (*editor, 0);
    auto& modeBox = Access::motionModeBox (*editor);
    auto& rate = Access::knob (*editor, 9);
    ASSERT_EQ (processor.getRawParameter ("mode"), 0.0f);
    ASSERT_TRUE (x.isVisible());

    // Off → on: the remembered mode (free), its settings.
    kestrimon::test::GestureLog mode (parameter ("mode"));
    click (centreOf (*toggle));
    EXPECT_EQ (processor.getRawParameter ("mode"), 1.0f);
    EXPECT_EQ (mode.begins, 1);
    EXPECT_EQ (mode.ends, 1);
    EXPECT_FALSE (editor->xyzShown);
    EXPECT_TRUE (modeBox.isVisible());
    EXPECT_FALSE (x.isVisible());
    EXPECT_TRUE (rate.isVisible() && rate.isEnabled());

    // The back arrow: XYZ, motion keeps running; the toggle from XYZ returns to the settings.
    click (centreOf (*back));
    EXPECT_TRUE (x.isVisible());
    EXPECT_FALSE (modeBox.isVisible());
    EXPECT_EQ (processor.getRawParameter ("mode"), 1.0f);
    click (centreOf (*toggle));
    EXPECT_TRUE (modeBox.isVisible());
    EXPECT_EQ (processor.getRawParameter ("mode"), 1.0f);
    EXPECT_TRUE (dynamic_cast<juce::Button&> (*toggle).getToggleState());

    // On → off: XYZ, the mode remembered for the next time.
    click (centreOf (*toggle));
    EXPECT_EQ (processor.getRawParameter ("mode"), 0.0f);
    EXPECT_TRUE (x.isVisible());
    EXPECT_FALSE (dynamic_cast<juce::Button&> (*toggle).getToggleState());

    // In manual mode the back arrow still shows the settings: rate and depth show, disabled.
    click (centreOf (*back));
    ASSERT_TRUE (frames (6)); // past a 30 Hz step of the frame loop
    EXPECT_TRUE (rate.isVisible());
    EXPECT_FALSE (rate.isEnabled());
    EXPECT_FALSE (Access::knob (*editor, 10).isEnabled());
}

// The painter's captions follow the views the clicks bring, not the motion mode: Motion running
// with the X, Y, Z sliders shown (a preset saved with Motion on, or the back arrow) keeps the
// letters and draws no rate or depth over the sliders.
TEST_F (LiveEditor, TheStripCaptionsNameTheControlsThatShow)
{
    auto* toggle = editor->findControl ("Motion");
    auto* back = editor->findControl ("motion-panel-back");
    ASSERT_TRUE (toggle != nullptr && back != nullptr);
    const auto captions = [&] {
        juce::StringArray texts;
        for (const auto& c : editor->motionStripCaptions())
            texts.add (c.text);
        return texts.joinIntoString (" ");
    };
    const auto xyzShows = [&] { return Access::xyzSlider (*editor, 1).isVisible(); };

    ASSERT_TRUE (xyzShows());
    EXPECT_EQ (captions(), "X Y Z");

    // Motion switched on from outside the editor (a preset, the host): the sliders stay.
    processor.setParameterValue ("mode", 1.0f);
    ASSERT_TRUE (frames (6)); // past a 30 Hz step of the frame loop
    EXPECT_TRUE (xyzShows());
    EXPECT_EQ (captions(), "X Y Z");

    // The toggle from XYZ with Motion running: its settings.
    click (centreOf (*toggle));
    EXPECT_FALSE (xyzShows());
    EXPECT_TRUE (Access::knob (*editor, 9).isVisible());
    EXPECT_EQ (captions(), "RATE DEPTH");

    // The back arrow: the sliders, their letters, and still Motion.
    click (centreOf (*back));
    ASSERT_TRUE (frames (6));
    EXPECT_EQ (processor.getRawParameter ("mode"), 1.0f);
    EXPECT_TRUE (xyzShows());
    EXPECT_EQ (captions(), "X Y Z");
}

//==============================================================================
// LFO drops and right-clicks.

TEST_F (LiveEditor, LfoOnesHeaderDroppedOnAKnobRoutesItAndADropElsewhereDoesNothing)
{
    click (centreOf (*editor->findControl ("LFO")));
    auto& card = editor->getLfoCard (0);
    ASSERT_TRUE (waitUntil ([&] { return card.isShowing(); }));
    // The header, right of the title and left of Snap: no child control takes the press there.
    const auto header = editor->getDesignCanvas().getLocalPoint (&card, juce::Point<float> (170.0f, 20.0f));
    auto& mix = Access::knob (*editor, 7);
    const auto mixIndex = getModulationDestinations().indexOf ("mix"); // a route's target value
    ASSERT_GT (mixIndex, 0);

    std::vector<std::unique_ptr<kestrimon::test::GestureLog>> routes;
    for (int r = 0; r < 8; ++r)
        routes.push_back (std::make_unique<kestrimon::test::GestureLog> (parameter (makeRouteTargetID (0, r))));

    // Elsewhere first: the gap between the cards of the LFO page is no target.
    const auto gap = editor->getDesignCanvas().getLocalPoint (card.getParentComponent(), juce::Point<float> (442.0f, 130.0f));
    drag (header, gap);
    ASSERT_TRUE (editor->isDragAndDropActive());
    EXPECT_EQ (editor->getCurrentDragDescription().toString(), "kestrimon-lfo:0");
    EXPECT_TRUE (editor->getDropHighlight().isEmpty());
    pointer.release (1);
    ASSERT_TRUE (waitUntil ([&] { return ! editor->isDragAndDropActive(); })); // the drop has been served
    for (auto& r : routes)
        EXPECT_EQ (r->changes, 0);

    drag (header, centreOf (mix));
    EXPECT_EQ (editor->getDropHighlight(), mix.getBounds().toFloat()) << "the knob under the drag is highlighted";
    pointer.release (1);
    ASSERT_TRUE (waitUntil ([&] { return (int) processor.getRawParameter (makeRouteTargetID (0, 0).toRawUTF8()) == mixIndex; }));
    EXPECT_EQ (routes[0]->begins, 1);
    EXPECT_EQ (routes[0]->ends, 1);
    for (size_t r = 1; r < routes.size(); ++r)
        EXPECT_EQ (routes[r]->changes, 0) << r;
    EXPECT_TRUE (editor->getDropHighlight().isEmpty());
    EXPECT_TRUE (waitUntil ([&] { return card.getRoutesButton().getButtonText() == "1 / 8"; })) << "the card counts the route";
}

TEST_F (LiveEditor, ARightClickOnAKnobOpensItsModulationPopoverWithItsRoutesInACalloutTheEditorOwns)
{
    processor.addLfoRoute (0, "mix");
    processor.addLfoRoute (2, "mix");
    processor.addLfoRoute (1, "decay");

    click ({ 700.0f, 985.0f }, 3); // the status line: no control
    EXPECT_EQ (editor->getNumOwnedCallouts(), 0);

    click (centreOf (Access::knob (*editor, 7)), 3);
    ASSERT_TRUE (waitUntil ([&] { return editor->getNumOwnedCallouts() > 0; }));
    ASSERT_EQ (editor->getNumOwnedCallouts(), 1);
    EXPECT_EQ (processor.getRawParameter ("mix"), (float) parameter ("mix").convertFrom0to1 (parameter ("mix").getDefaultValue()))
        << "the right button never moves the knob";

    // The popover sits in the popover layer, beside the click, and opens with the popup motion.
    auto* box = shownCallout();
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->isVisible());
    const auto& motions = editor->getLook().popupMotions;
    EXPECT_TRUE (std::any_of (motions.begin(), motions.end(), [box] (const auto& m) { return m->getPopup() == box; }));

    auto* popover = contentOf<ModulationPopover> (box);
    ASSERT_NE (popover, nullptr);
    EXPECT_EQ (popover->getParameterId(), "mix");
    EXPECT_EQ (popover->getAssignedCount(), 2);
    EXPECT_EQ (popover->getWidth(), ModulationPopover::listWidth);
    EXPECT_EQ (popover->getHeight(), ModulationPopover::listHeightFor (2));
    EXPECT_TRUE (popover->getRow (0, 0).isVisible());
    EXPECT_TRUE (popover->getRow (2, 0).isVisible());
    EXPECT_FALSE (popover->getRow (1, 0).isVisible()) << "LFO 2 routes to Decay, not here";
    juce::Component::SafePointer<juce::CallOutBox> shown (box);

    // The editor closing takes the callout with it.
    editor->removeFromDesktop();
    editor.reset();
    EXPECT_EQ (shown.getComponent(), nullptr);
}

TEST_F (LiveEditor, ARightClickOnAStepCellOpensThatStepsPopoverAndPaintsNothing)
{
    processor.addLfoRoute (3, "step5");
    const auto before = steps();
    auto& grid = editor->getSequenceGrid();
    click (editor->getDesignCanvas().getLocalPoint (&grid, grid.getLayout().cells[4].getCentre()), 3);
    ASSERT_EQ (editor->getNumOwnedCallouts(), 1);
    auto* popover = contentOf<ModulationPopover> (shownCallout());
    ASSERT_NE (popover, nullptr);
    EXPECT_EQ (popover->getParameterId(), "step5");
    EXPECT_EQ (popover->getAssignedCount(), 1);
    EXPECT_TRUE (popover->getRow (3, 0).isVisible());
    EXPECT_EQ (steps(), before) << "the right button paints no step";

    // Its Close button ends the callout, and the editor's timer deletes it.
    click (centreOf (popover->getCloseButton()));
    EXPECT_TRUE (waitUntil ([&] { return editor->getNumOwnedCallouts() == 0; }));
}

TEST_F (LiveEditor, StepCellsOfTheSequenceGridAreTargets)
{
    auto& grid = editor->getSequenceGrid();
    const auto& cells = grid.getLayout().cells;
    const auto inEditor = [&] (juce::Point<float> inGrid) { return editor->getLocalPoint (&grid, inGrid).roundToInt(); };

    EXPECT_EQ (editor->findModulationTargetAt (inEditor (cells[2].getCentre())), "step3");
    EXPECT_EQ (editor->getDropHighlight(), cells[2] + grid.getPosition().toFloat());
    const auto gap = juce::Point<float> (cells[0].getRight() + 2.5f, cells[0].getCentreY());
    EXPECT_EQ (editor->findModulationTargetAt (inEditor (gap)), "");
    EXPECT_TRUE (editor->getDropHighlight().isEmpty());
}

//==============================================================================
// Tooltip, menus and callouts.

TEST_F (LiveEditor, AHoveredKnobShowsItsTooltipAfterTheDwellAndNotBefore)
{
    auto& decay = Access::knob (*editor, 0);
    auto& tooltip = editor->getTooltip();
    moveTo (emptyCanvas);
    ASSERT_TRUE (waitUntil ([&] { return ! tooltip.isVisible(); }));

    const auto arrived = juce::Time::getMillisecondCounterHiRes();
    pointer.moveTo (onScreen (centreOf (decay) - juce::Point<float> (0.0f, 20.0f)));
    ASSERT_TRUE (waitUntil ([&] { return tooltip.getFade() > 0.0f; })) << "no tooltip appeared";
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - arrived, 770.0) << "shown before the dwell time";
    EXPECT_EQ (tooltip.getTarget(), &decay);
    EXPECT_EQ (tooltip.getText(), decay.getTooltip());
    EXPECT_EQ (tooltip.getParentComponent(), &Access::popoverLayer (*editor));
    ASSERT_TRUE (waitUntil ([&] { return tooltip.getFade() >= 1.0f; }));
    EXPECT_TRUE (tooltip.isVisible());

    moveTo (emptyCanvas); // moving on fades it out
    ASSERT_TRUE (waitUntil ([&] { return ! tooltip.isVisible(); }));
}

TEST_F (LiveEditor, TheOffsetMenuOpensInThePopoverLayerWithPopupMotion)
{
    auto& look = editor->getLook();
    click (centreOf (*editor->findControl ("OFFSET")));
    ASSERT_TRUE (waitUntil ([&] { return ! look.popupMotions.empty() && look.popupMotions.front()->getPopup() != nullptr; }));
    auto* menu = look.popupMotions.front()->getPopup();
    EXPECT_EQ (menu->getParentComponent(), &Access::popoverLayer (*editor));
    ASSERT_TRUE (waitUntil ([&] { return menu->getAlpha() >= 1.0f; })) << "the menu never finished fading in";

    pointer.typeChord ({ "Escape" });
    ASSERT_TRUE (waitUntil ([&] { return look.popupMotions.empty(); })) << "the finished motion was never deleted";
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}

TEST_F (LiveEditor, APanelsCalloutIsOwnedByTheEditorAndTheTimerDeletesItOnceDismissed)
{
    click (centreOf (*editor->findControl ("Global options")));
    // The X server's click can reach the message thread after the frames the click waits for.
    ASSERT_TRUE (waitUntil ([&] { return editor->getNumOwnedCallouts() > 0; }));
    ASSERT_EQ (editor->getNumOwnedCallouts(), 1);
    EXPECT_TRUE (editor->isShowingCallout());
    EXPECT_EQ (editor->getLook().popupMotions.size(), 1u) << "the callout opens with popup motion";

    pointer.typeChord ({ "Escape" });
    ASSERT_TRUE (waitUntil ([&] { return editor->getNumOwnedCallouts() == 0; }));
    ASSERT_TRUE (waitUntil ([&] { return editor->getLook().popupMotions.empty(); }));
    EXPECT_FALSE (editor->isShowingCallout());
}

//==============================================================================
// The glass window opening that accompanies every panel the editor opens over itself.

struct OpeningCase
{
    const char* panel;
    std::function<void (KestrimonEditor&, KestrimonProcessor&)> open;
};

// Found by gtest through the argument; the declaration tells a prototype-checking compiler so.
void PrintTo (const OpeningCase& c, std::ostream* os);
void PrintTo (const OpeningCase& c, std::ostream* os) { *os << c.panel; }

const OpeningCase openingCases[] {
    { "SoundLibrary", [] (KestrimonEditor& e, KestrimonProcessor&) { e.openSampleFolderLibrary(); } },
    { "RandomisationPanel", [] (KestrimonEditor& e, KestrimonProcessor&) { Access::optionsButton (e).onClick(); } },
    { "DescriptionForm", [] (KestrimonEditor& e, KestrimonProcessor& p) {
          const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Opening.ktpreset");
          showSavePresetDialog (e, Access::brandButton (e), p, file, false, {}, design::CalloutPlacement::pointing, {});
      } },
    { "VideoPanel", [] (KestrimonEditor& e, KestrimonProcessor&) { e.showVideoPanel(); } },
    { "ModulationPopover", [] (KestrimonEditor& e, KestrimonProcessor&) {
          auto& knob = Access::knob (e, 0);
          e.showModulationPopover (e.getModulationTargets().at (&knob), e.getLocalArea (&knob, knob.getLocalBounds()).getCentre());
      } },
};

class CalloutOpening : public LiveEditor, public ::testing::WithParamInterface<std::tuple<OpeningCase, int>> {};

// Opened on the editor's held clock: the window is the callout's glass outline (its box inset
// by 32.7) taken through the layout scale into the front layer, which comes to the front, and
// progress follows the clock to its end at 1.26 s, with ECO on as with it off.
TEST_P (CalloutOpening, StartsAtTheCalloutsGlassOutlineAndEndsAfterItsDuration)
{
    const auto& [panel, eco] = GetParam();
    editor->setSize (1120, 800);
    ASSERT_FLOAT_EQ (editor->getLayoutScale(), 0.8f);
    auto now = design::nowSeconds() + 1000.0; // ahead of the counter: no stray frame of the timer runs
    editor->setAnimationClock ([&now] { return now; });
    editor->setEcoModeSetting (eco);
    editor->refreshFrame (now);
    ASSERT_EQ (editor->isEcoActive(), eco == ecoOn);

    auto& window = editor->getTransitions().window;
    const auto requests = window.requests.load();
    panel.open (*editor, processor);
    auto* box = shownCallout();
    ASSERT_NE (box, nullptr) << "nothing opened";
    EXPECT_EQ (window.requests.load(), requests + 1);
    ASSERT_TRUE (window.isCalloutOpening());

    const auto b = box->getBounds().toFloat(); // popover layer: design units
    const auto sx = 0.8f / (float) editor->getWidth(), sy = 0.8f / (float) editor->getHeight();
    const auto w = b.getWidth() - 65.4f, h = b.getHeight() - 65.4f;
    ASSERT_GT (juce::jmin (w, h), 0.0f);
    EXPECT_NEAR (window.window.getX(), (b.getX() + 32.7f) * sx, 1.0e-4f);
    EXPECT_NEAR (window.window.getY(), (b.getY() + 32.7f) * sy, 1.0e-4f);
    EXPECT_NEAR (window.window.getWidth(), w * sx, 1.0e-4f);
    EXPECT_NEAR (window.window.getHeight(), h * sy, 1.0e-4f);
    EXPECT_NEAR (window.cornerRadius, juce::jmin (0.5f * juce::jmin (w, h), 24.0f) * sy, 1.0e-5f);
    EXPECT_DOUBLE_EQ (window.startMs, now * 1000.0);
    EXPECT_EQ (window.progress.load(), 0.0f);
    juce::Component* topmost = nullptr; // the resize corner is always on top; the front layer next
    for (auto* child : editor->getChildren())
        if (! child->isAlwaysOnTop())
            topmost = child;
    EXPECT_EQ (topmost, &Access::frontLayer (*editor));

    editor->refreshFrame (now += 0.63);
    EXPECT_NEAR (window.progress.load(), 0.5f, 1.0e-4f);
    editor->refreshFrame (now += 0.62);
    EXPECT_LT (window.progress.load(), 1.0f);
    EXPECT_EQ (editor->isEcoActive(), eco == ecoOn);
    editor->refreshFrame (now += 0.02);
    EXPECT_EQ (window.progress.load(), 1.0f);

    box->dismiss();
    editor->setAnimationClock ({});
    editor->setEcoModeSetting (ecoOn);
}

INSTANTIATE_TEST_SUITE_P (Panels, CalloutOpening, ::testing::Combine (::testing::ValuesIn (openingCases), ::testing::Values (ecoOn, ecoOff)),
                          [] (const auto& caseInfo) {
                              return std::string (std::get<0> (caseInfo.param).panel) + (std::get<1> (caseInfo.param) == ecoOn ? "EcoOn" : "EcoOff");
                          });

// On the real clock and the real OpenGL passes: a callout dismissed while its opening plays
// lets the opening end (with ECO on its textures go at the frame it ends on), and closing the
// editor while one plays releases it with the context.
class LiveCalloutOpening : public LiveEditor, public ::testing::WithParamInterface<int> {};

TEST_P (LiveCalloutOpening, ClosedEarlyEndsAndAnEditorClosedMidOpeningLetsItGo)
{
    const auto eco = GetParam();
    auto* effects = dynamic_cast<EditorGLEffects*> (editor->getEffectPasses());
    ASSERT_NE (effects, nullptr);
    const auto& opening = effects->getWindowTransition();
    const auto& window = editor->getTransitions().window;
    editor->setEcoModeSetting (eco);
    ASSERT_TRUE (waitUntil ([&] { return editor->isEcoActive() == (eco == ecoOn); }));

    editor->openSampleFolderLibrary();
    auto* box = shownCallout();
    ASSERT_NE (box, nullptr);
    ASSERT_TRUE (waitUntil ([&] { return opening.wasDrawn(); })) << "the opening was never drawn";
    box->dismiss();
    ASSERT_TRUE (waitUntil ([&] { return editor->getNumOwnedCallouts() == 0 && ! window.isRunning(); }));
    if (eco == ecoOn)
    {
        EXPECT_TRUE (waitUntil ([&] { return ! opening.hasTextures(); })) << "ECO keeps the window's textures after it ended";
    }

    // Closed a few frames into the next opening (on a slow machine it may have ended: the
    // teardown is the same).
    editor->openSampleFolderLibrary();
    EXPECT_TRUE (window.isRunning());
    ASSERT_TRUE (frames (2));
    editor->removeFromDesktop();
    editor.reset(); // the context's closing releases the holders
    EXPECT_EQ (ecoModeSetting(), eco);
    writeEcoModeSetting (ecoOn);
}

INSTANTIATE_TEST_SUITE_P (Eco, LiveCalloutOpening, ::testing::Values (ecoOn, ecoOff),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param == ecoOn ? "On" : "Off"); });

//==============================================================================
// Pages, the brand button and the main menu's shell items.

TEST_F (LiveEditor, PageButtonsSwitchPagesAndTheQuietCaption)
{
    auto& vector = Access::vectorButton (*editor);
    auto& lfo = Access::lfoButton (*editor);
    const auto& pal = design::currentPalette();

    click (centreOf (lfo));
    EXPECT_TRUE (processor.editorLFOTab.load());
    EXPECT_TRUE (Access::lfoPage (*editor).isVisible());
    EXPECT_FALSE (editor->getVectorPad().isVisible());
    EXPECT_TRUE (lfo.getToggleState());
    EXPECT_EQ (vector.findColour (juce::TextButton::textColourOffId), pal[4]);

    click (centreOf (*editor->findControl ("EVOLVE")));
    EXPECT_TRUE (processor.editorEvolveTab.load());
    EXPECT_FALSE (processor.editorLFOTab.load());
    EXPECT_FALSE (Access::lfoPage (*editor).isVisible());

    click (centreOf (vector));
    EXPECT_FALSE (processor.editorEvolveTab.load() || processor.editorLFOTab.load());
    EXPECT_TRUE (editor->getVectorPad().isVisible());
    EXPECT_EQ (vector.findColour (juce::TextButton::textColourOffId), pal[3]);
    EXPECT_EQ (lfo.findColour (juce::TextButton::textColourOffId), pal[4]);
}

TEST_F (LiveEditor, TheBrandButtonNeverStaysOpenWithoutAMenuAndFollowsTheMenuWithOne)
{
    auto& brand = editor->getBrandButton();
    editor->panelOpeners.mainMenu = nullptr; // as if the menu were not there
    click (centreOf (brand));
    EXPECT_FALSE (editor->mainMenuOpen);
    frames (10);
    EXPECT_LT (brand.getMorphValue(), 0.01f);

    juce::Component* anchor = nullptr;
    editor->panelOpeners.mainMenu = [&anchor] (KestrimonEditor&, juce::Component& a) { anchor = &a; return true; };
    click (centreOf (brand));
    // The server may deliver the click some frames later on a loaded machine.
    ASSERT_TRUE (waitUntil ([&] { return anchor != nullptr; })) << "the click never reached the brand button";
    EXPECT_EQ (anchor, &brand);
    EXPECT_TRUE (editor->mainMenuOpen);
    EXPECT_TRUE (editor->getLook().captureMenuAnchor);
    ASSERT_TRUE (waitUntil ([&] { return brand.getMorphValue() > 0.99f; }));
    editor->handleShellMenuItem (-1); // the menu closed
    EXPECT_FALSE (editor->mainMenuOpen);
    ASSERT_TRUE (waitUntil ([&] { return brand.getMorphValue() < 0.01f; }));
    editor->getLook().captureMenuAnchor = false;
}

TEST_F (LiveEditor, ShellMenuItemsSizeTheWindowAndSwitchThemeAndEco)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (editor->getScreenBounds());
    ASSERT_NE (display, nullptr);
    editor->handleShellMenuItem (488);
    const auto size = editor::interfaceScaleWindowSize (0.875f, display->userArea);
    EXPECT_EQ (editor->getWidth(), size.x);
    EXPECT_EQ (editor->getHeight(), size.y);
    editor->handleShellMenuItem (500);
    EXPECT_EQ (editor->getWidth(), editor::interfaceScaleWindowSize (1.0f, display->userArea).x);
    const auto before = editor->getBounds();
    editor->handleShellMenuItem (400); // "Fit window" only lays out again
    EXPECT_EQ (editor->getBounds(), before);

    auto& dark = design::darkModeSetting();
    const auto wasDark = dark;
    editor->handleShellMenuItem (710);
    EXPECT_EQ (dark, ! wasDark);
    EXPECT_EQ (design::readDarkModeSetting(), ! wasDark);
    // The frame loop follows with the look's colours of the new theme.
    ASSERT_TRUE (waitUntil ([&] {
        const design::ThemeScope theme (dark ? 1 : 0);
        return editor->getLook().findColour (juce::PopupMenu::textColourId) == design::currentPalette()[3];
    }));
    editor->handleShellMenuItem (710);
    EXPECT_EQ (dark, wasDark);

    editor->handleShellMenuItem (722);
    EXPECT_EQ (ecoModeSetting(), (int) ecoOff);
    editor->handleShellMenuItem (721);
    EXPECT_EQ (ecoModeSetting(), (int) ecoOn);
    EXPECT_TRUE (editor->isEcoActive());

    processor.randomiseSequence();
    editor->handleShellMenuItem (700); // "Reset spaces" clears the history
    EXPECT_FALSE (processor.canUndo());
}

//==============================================================================
// The frame loop's readings.

TEST_F (LiveEditor, TheEvolveMixerTooltipReadsTheEnginesOutput)
{
    auto& mixer = Access::evolveMixer (*editor);
    processor.getEvolveEngine().outputPeak.store (0.5f);
    ASSERT_TRUE (waitUntil ([&] { return mixer.getTooltip().endsWith ("/ -6.0 dBFS"); })) << mixer.getTooltip();
    processor.getEvolveEngine().outputPeak.store (0.0f);
}

TEST_F (LiveEditor, ACornerSlidersValueGivesWayToItsCaptionWhenItsDisplayEnds)
{
    auto& volume = editor->getCornerCard (0).getVolumeSlider();
    auto& props = volume.getProperties();
    ASSERT_TRUE (props.contains ("idleCaption"));
    props.set ("valueVisibleUntil", juce::Time::getMillisecondCounterHiRes() + 200.0);
    ASSERT_TRUE (waitUntil ([&] { return (bool) props.getWithDefault ("valueCaptionVisible", false); }));
    ASSERT_TRUE (waitUntil ([&] { return ! (bool) props.getWithDefault ("valueCaptionVisible", true); }));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes(), (double) props["valueVisibleUntil"]);
}
} // namespace editor_input_test
