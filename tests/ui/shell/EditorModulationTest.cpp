// The sequence grid, the LFO page and the modulation overlay in the real editor window: their
// places, bindings and frame-loop refresh, and the pointer and keyboard of the X server (XTest)
// painting steps, drawing an LFO curve and dragging an LFO's header.

#include "EditorTestAccess.h"
#include "EditorTestSupport.h"
#include "RealPointer.h"

#include "core/KestrimonProcessor.h"
#include "state/ModulationDestinations.h"
#include "ui/design/GlassOrb.h"
#include "ui/design/Palette.h"
#include "ui/motion/LFORoutes.h"
#include "ui/shell/KestrimonEditor.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace editor_modulation_test
{

using namespace kestrimon::test;

namespace
{
// Fixture for tests that need a live window: each test gets a fresh processor and an editor placed
// on the desktop, so pointer and key events arrive through the X server rather than being
// synthesized. The SeenPointer listener lets the helpers below wait until the editor has actually
// served each event before the test goes on.
struct ShownEditor : ::testing::Test
{
    ShownEditor()
    {
        // createEditor returns a base-class pointer; the static cast relies on this processor's
        // editor being a KestrimonEditor, and the unique_ptr takes ownership so the destructor
        // controls teardown.
        editor.reset (static_cast<KestrimonEditor*> (processor.createEditor()));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        // With the nested-children flag set to true, the listener records the position whichever
        // child component lies under the pointer.
        editor->addMouseListener (&seen, true);
    }
    ~ShownEditor() override
    {
        // Teardown runs in reverse: the listener is detached and the window leaves the desktop
        // before the editor itself is destroyed.
        editor->removeMouseListener (&seen);
        editor->removeFromDesktop();
        editor.reset();
    }

    /** Where the editor last saw the pointer (screen pixels), from the events it served. */
    struct SeenPointer : juce::MouseListener
    {
        // Starts at a point outside the window, so a wait for an on-screen target is not met
        // before any event has been served.
        juce::Point<int> last { -100, -100 };
        void mouseMove (const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
        void mouseDrag (const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
        void mouseDown (const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
        void mouseUp (const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    };

    /** A design-canvas point on the screen. */
    juce::Point<int> onScreen (juce::Point<float> design) const
    {
        // The design offset is scaled and then rounded. For example, a scale of 0.5 maps the
        // design point (700, 40) to 350 and 20 pixels from the editor's screen origin.
        return editor->getScreenPosition() + (design * editor->getLayoutScale()).roundToInt();
    }
    /** Serves events until done() holds, nudging the window's X connection now and then (see
        RealPointer::nudge); false after a generous hang guard. */
    bool waitFor (RealPointer& pointer, const std::function<bool()>& done, double seconds = 60.0)
    {
        // The deadline is in milliseconds of the high-resolution counter, so the default of 60
        // seconds allows 60000 ms.
        const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        // Each round serves the message loop for 50 ms. Only when a round ends without done()
        // holding are the deadline and the nudge considered.
        while (! waitUntil (done, 0.05))
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;
            // Without a peer there is no native handle, so the nudge is skipped and the loop
            // simply tries again.
            if (auto* peer = editor->getPeer())
                pointer.nudge (peer->getNativeHandle());
        }
        return true;
    }
    /** Moves the server's pointer there and waits until the editor has served the move. */
    bool moveTo (RealPointer& pointer, juce::Point<float> design)
    {
        // The target is kept in screen pixels so the wait can compare it directly with the screen
        // position the listener recorded.
        const auto target = onScreen (design);
        pointer.moveTo (target);
        // The event's position comes back through the canvas's scale: within a pixel.
        return waitFor (pointer, [&] { return seen.last.getDistanceFrom (target) <= 1; });
    }
    bool press (RealPointer& pointer)
    {
        pointer.press (1);
        // The press counts as served only once JUCE's global modifier state shows the left button,
        // which it does after the press event has been dispatched.
        return waitFor (pointer, [] { return juce::ModifierKeys::currentModifiers.isLeftButtonDown(); });
    }
    bool release (RealPointer& pointer)
    {
        pointer.release (1);
        // This waits for no button at all to be down, not just the left one.
        return waitFor (pointer, [] { return ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); });
    }
    /** A left click where the design point lies. */
    bool click (RealPointer& pointer, juce::Point<float> design)
    {
        // The chain short-circuits: a timed-out move presses nothing, and a failed press skips the
        // release.
        return moveTo (pointer, design) && press (pointer) && release (pointer);
    }
    juce::Point<float> centreOf (juce::Component& c) const
    {
        // Maps the component's own bounds into design-canvas coordinates, so the centre can be fed
        // to moveTo however deeply c is nested.
        return editor->getDesignCanvas().getLocalArea (&c, c.getLocalBounds()).toFloat().getCentre();
    }
    bool showLfoPage()
    {
        // If no button named "LFO" exists, nothing is clicked and the wait below times out after
        // 30 seconds, returning false.
        if (auto* lfo = dynamic_cast<juce::Button*> (editor->findControl ("LFO")))
            lfo->triggerClick();
        // isShowing holds only when the card and every parent are visible and on the desktop, so
        // it proves that the page switch took effect.
        return waitUntil ([&] { return editor->getLfoCard (0).isShowing(); }, 30.0);
    }

    // Declared before the editor, so the processor is built first and destroyed after it.
    KestrimonProcessor processor { false };
    std::unique_ptr<KestrimonEditor> editor;
    SeenPointer seen;
};

// Reads a parameter by id through the processor's char-pointer interface. The tests compare the
// result with plain values such as 5 and 4.
float raw (KestrimonProcessor& p, const juce::String& id) { return p.getRawParameter (id.toRawUTF8()); }
} // namespace

// Checks the layout in design units: the grid sits directly on the canvas, the four cards share
// one parent, and the overlay covers the whole canvas.
TEST_F (ShownEditor, TheGridFillsTheFooterAndTheLfoCardsTheLfoPage)
{
    auto& grid = editor->getSequenceGrid();
    EXPECT_EQ (grid.getBounds(), juce::Rectangle<int> (28, 856, 1344, 108));
    EXPECT_EQ (grid.getParentComponent(), &editor->getDesignCanvas());
    // The footer buttons stay in front of the grid.
    auto* dice = editor->findControl ("Randomize sequence");
    ASSERT_NE (dice, nullptr);
    // getComponentAt returns the front-most child at a point, so getting the dice button back
    // there proves it lies above the grid.
    EXPECT_EQ (editor->getDesignCanvas().getComponentAt (dice->getBounds().getCentre()), dice);

    // The cards sit in two columns at x 0 and 454 and two rows at y 0 and 274, each 430 by 260.
    // That gives 454 + 430 = 884 by 274 + 260 = 534, the parent size checked below.
    const juce::Rectangle<int> cards[] { { 0, 0, 430, 260 }, { 454, 0, 430, 260 }, { 0, 274, 430, 260 }, { 454, 274, 430, 260 } };
    for (int l = 0; l < 4; ++l)
    {
        auto& card = editor->getLfoCard (l);
        EXPECT_EQ (card.getBounds(), cards[l]);
        EXPECT_EQ (card.getLfoIndex(), l);
        EXPECT_EQ (card.getParentComponent()->getBounds(), juce::Rectangle<int> (258, 132, 884, 534));
        EXPECT_FALSE (card.isShowing()); // each opening starts on the Vector page
    }

    auto& overlay = editor->getModulationOverlay();
    EXPECT_EQ (overlay.getBounds(), juce::Rectangle<int> (0, 0, 1400, 1000));
    EXPECT_EQ (overlay.getParentComponent()->getBounds(), editor->getDesignCanvas().getBounds());
}

TEST_F (ShownEditor, LfoCardControlsAndEveryDestinationControlAreModulationTargets)
{
    const auto& targets = editor->getModulationTargets();
    for (int l = 0; l < 4; ++l)
    {
        auto& card = editor->getLfoCard (l);
        const auto p = card.getPrefix();
        const std::pair<juce::Component*, juce::String> expected[] { { &card.getRateSlider(), p + "rate" },
                                                                     { &card.getDepthSlider(), p + "depth" },
                                                                     { &card.getShapeBox(), p + "shape" },
                                                                     { &card.getHostSyncToggle(), p + "sync" },
                                                                     { &card.getDivisionCombo(), p + "division" } };
        for (const auto& [control, id] : expected)
        {
            // Asserting the count first keeps at() from throwing on a missing control. The
            // streamed id names the entry that failed.
            ASSERT_EQ (targets.count (control), 1u) << id;
            EXPECT_EQ (targets.at (control), id);
        }
    }
    // The overlay knows the same pairs (the wet-offset knob by its current binding).
    const auto& overlayTargets = editor->getModulationOverlay().getTargets();
    // Equal sizes, together with each overlay entry matching the editor's map, tie the two lists
    // to each other.
    EXPECT_EQ (overlayTargets.size(), targets.size());
    for (const auto& t : overlayTargets)
    {
        ASSERT_EQ (targets.count (t.control), 1u) << t.parameterId;
        EXPECT_EQ (targets.at (t.control), t.parameterId);
    }
}

// Nothing calls a refresh after the changes, so the wait passes only if the frame loop picks them
// up.
TEST_F (ShownEditor, TheLfoPageRefreshesItsCardsEachFrame)
{
    ASSERT_TRUE (showLfoPage());
    auto& card = editor->getLfoCard (2);
    // LFO index 2 is addressed with zero-based indices here, while its parameter ids are one-based
    // ("lfo3sync"). Two routes should make the routes button read "2 / 8".
    processor.addLfoRoute (2, "mix");
    processor.addLfoRoute (2, "decay");
    // With sync on, the card is expected to swap its rate slider for the division combo.
    setPlain (processor, "lfo3sync", 1.0f);
    EXPECT_TRUE (waitUntil ([&] { return card.getDivisionCombo().isVisible() && ! card.getRateSlider().isVisible()
                                         && card.getRoutesButton().getButtonText() == "2 / 8"; }, 30.0));
}

TEST_F (ShownEditor, ThePaletteSwitchCrossFadesThePaletteRow)
{
    // The current ECO choice is saved so it can be restored at the end.
    const auto ecoChoice = editor->getEcoModeChoice();
    editor->setEcoModeSetting (2); // transitions run with ECO off
    editor->applyEcoMode (false);
    auto& grid = editor->getSequenceGrid();
    // The request counter is read before the click so that exactly one new request can be
    // detected.
    auto& slot = editor->getTransitions().regions[2];
    const auto requests = slot.requests.load();
    const auto at = grid.getLayout().paletteSwitch.getCentre();
    // This calls mouseDown directly with a constructed event at the switch's centre; the real
    // pointer is not used here.
    grid.mouseDown (mouseEventOn (grid, at, leftButton, at));
    EXPECT_EQ (slot.requests.load(), requests + 1);
    EXPECT_EQ (slot.area, juce::Rectangle<float> (464.0f, 858.0f, 806.0f, 48.0f));
    EXPECT_TRUE (grid.isShowingActions());
    editor->setEcoModeSetting (ecoChoice); // the setting is the process's and the settings file's
}

// With mix at 0.5 and routed to LFO 0, a snapshot pixel at the top of the knob's orb should carry
// LFO 0's colour.
TEST_F (ShownEditor, TheKnobOfARoutedDestinationShowsTheLfoColourMark)
{
    setPlain (processor, "mix", 0.5f);
    processor.addLfoRoute (0, "mix");
    auto* knob = dynamic_cast<juce::Slider*> (editor->findControl ("mix"));
    ASSERT_NE (knob, nullptr);
    // The scaled layers drawn as the window shows them (software rendering of the same tree).
    const design::ThemeScope theme (0);
    auto& canvas = editor->getDesignCanvas();
    auto* layers = canvas.getParentComponent(); // the window-sized parent of the scaled layers
    // A scale of 1 / layoutScale renders the window-sized parent at design resolution, so
    // canvas-local design coordinates index the snapshot directly.
    const auto shot = layers->createComponentSnapshot (layers->getLocalBounds(), true, 1.0f / editor->getLayoutScale());
    const auto area = canvas.getLocalArea (knob, knob->getLookAndFeel().getSliderLayout (*knob).sliderBounds.toFloat());
    // The hover amount defaults to 0 when the property is unset; the double cast goes through
    // var's numeric conversion.
    const auto hover = (float) (double) knob->getProperties().getWithDefault ("orbHover", 0.0);
    // The mark is sampled 1.23 times the projected orb radius above the centre.
    const auto radius = design::orbProjectedRadius (area, hover) * 1.23f;
    const auto dot = juce::Point<float> (area.getCentreX(), area.getCentreY() - radius).roundToInt(); // value 0.5: straight up
    // A channel distance under 30 tolerates antialiasing. On failure, the streamed text shows the
    // colour actually found.
    EXPECT_LT (channelDistance (shot.getPixelAt (dot.x, dot.y), design::lfoColours[0]), 30)
        << shot.getPixelAt (dot.x, dot.y).toDisplayString (true).toStdString();
}

//==============================================================================
// The server's own pointer and keyboard.

TEST_F (ShownEditor, PaintingStepsThreeToFiveAndBackWithTheRealPointerWritesFourTimes)
{
    RealPointer pointer;
    ASSERT_TRUE (pointer.isValid());
    // At least three presented frames means the window has been drawn before real events are sent
    // to it.
    ASSERT_TRUE (waitUntil ([&] { return editor->getPresentedFrames() >= 3; }, 60.0));
    auto& grid = editor->getSequenceGrid();
    // Layout rectangles are grid-local, so adding the grid's position gives canvas points.
    const auto inCanvas = [&] (juce::Rectangle<float> r) { return r.getCentre() + grid.getPosition().toFloat(); };
    // Cells are zero-based: cell (2) is step3 and cell (4) is step5.
    const auto cell = [&] (int i) { return inCanvas (grid.getLayout().cells[(size_t) i]); };

    // Pick corner F's tile, then paint.
    ASSERT_TRUE (moveTo (pointer, inCanvas (grid.getLayout().cornerTiles[5])));
    ASSERT_TRUE (press (pointer));
    ASSERT_TRUE (release (pointer));
    ASSERT_EQ (grid.getBrushValue(), 5);

    std::vector<juce::String> written;
    // Records the id of each value change in order, so a repeated write to one step shows up
    // twice.
    struct Writes : juce::AudioProcessorParameter::Listener
    {
        std::vector<juce::String>& ids;
        juce::RangedAudioParameter& p;
        Writes (std::vector<juce::String>& w, juce::RangedAudioParameter& param) : ids (w), p (param) { p.addListener (this); }
        ~Writes() override { p.removeListener (this); }
        void parameterValueChanged (int, float) override { ids.push_back (p.paramID); }
        void parameterGestureChanged (int, bool) override {}
    };
    std::vector<std::unique_ptr<Writes>> listeners;
    // Only steps 3 to 5 are watched, so writes to any other step are not recorded.
    for (auto* id : { "step3", "step4", "step5" })
        listeners.push_back (std::make_unique<Writes> (written, *processor.getParameterState().getParameter (id)));

    ASSERT_TRUE (moveTo (pointer, cell (2)));
    ASSERT_TRUE (press (pointer));
    // The path is pressed on cell 2 (step3), then moved to cell 3 (step4), cell 4 (step5) and back
    // to cell 3 (step4). That makes four writes, step4 twice, as expected below.
    for (const auto i : { 3, 4, 3 })
        ASSERT_TRUE (moveTo (pointer, cell (i)));
    ASSERT_TRUE (release (pointer));
    // Moves the pointer off the grid before the writes are checked.
    ASSERT_TRUE (moveTo (pointer, { 700.0f, 40.0f }));
    EXPECT_EQ (written, (std::vector<juce::String> { "step3", "step4", "step5", "step4" }));
    // Each painted step holds the brush value 5 picked from the corner tile.
    for (int s = 3; s <= 5; ++s)
        EXPECT_EQ (raw (processor, "step" + juce::String (s)), 5.0f);
}

TEST_F (ShownEditor, DrawingACurveOnLfoOneWithTheRealPointerAndKeys)
{
    RealPointer pointer;
    ASSERT_TRUE (pointer.isValid());
    ASSERT_TRUE (showLfoPage());
    auto& wave = editor->getLfoCard (0).getWaveEditor();
    // Starts from a flat two-point curve at level -1, so each click below lands in empty space.
    processor.setLfoCustomPoints (0, { { 0.0f, -1.0f, 0.0f }, { 1.0f, -1.0f, 0.0f } });
    // Takes (x, y) in the wave editor's curve units through pointToScreen and maps the result into
    // canvas coordinates for moveTo.
    const auto onCanvas = [&] (float x, float y) { return editor->getDesignCanvas().getLocalPoint (&wave, wave.pointToScreen (x, y)); };

    // Two clicks in empty space: a four-point curve.
    for (const auto& [x, y] : { std::pair<float, float> { 0.3f, 0.8f }, { 0.6f, -0.2f } })
    {
        ASSERT_TRUE (moveTo (pointer, onCanvas (x, y)));
        ASSERT_TRUE (press (pointer));
        ASSERT_TRUE (release (pointer));
    }
    const auto points = processor.getLfoShapePoints (0);
    ASSERT_EQ (points.size(), 4u);
    EXPECT_NEAR (points[1].x, 0.3f, 0.01f);
    EXPECT_NEAR (points[1].y, 0.8f, 0.05f); // a screen pixel is 0.04 of level here
    EXPECT_NEAR (points[2].x, 0.6f, 0.01f);
    // The shape parameter is expected to read 4 once custom points exist.
    EXPECT_EQ (raw (processor, "lfo1shape"), 4.0f);

    // Ctrl+A then Delete on the focused editor: the first and last points stay.
    ASSERT_TRUE (wave.hasKeyboardFocus (false));
    pointer.pressKey (XK_Control_L);
    pointer.pressKey (XK_a);
    pointer.releaseKey (XK_a);
    pointer.releaseKey (XK_Control_L);
    // Ctrl+A should select all four points.
    ASSERT_TRUE (waitFor (pointer, [&] { return wave.getSelection().count() == 4; }));
    pointer.pressKey (XK_Delete);
    pointer.releaseKey (XK_Delete);
    // Deleting the whole selection leaves only the two endpoints.
    ASSERT_TRUE (waitFor (pointer, [&] { return processor.getLfoShapePoints (0).size() == 2; }));
    EXPECT_EQ (raw (processor, "lfo1shape"), 4.0f);
}

TEST_F (ShownEditor, DraggingTheLfoHeaderCarriesItsDescriptionAndABodyPressDoesNot)
{
    RealPointer pointer;
    ASSERT_TRUE (pointer.isValid());
    ASSERT_TRUE (showLfoPage());
    auto& card = editor->getLfoCard (1);
    // The card's origin in canvas coordinates; header and body points are offsets from it.
    const auto cardOrigin = editor->getDesignCanvas().getLocalPoint (&card, juce::Point<float>());
    auto* knob = editor->findControl ("mix");
    ASSERT_NE (knob, nullptr);

    // A press in the header (under 36 units from the top, away from its buttons), dragged onto
    // Dry/Wet.
    const auto header = cardOrigin + juce::Point<float> (170.0f, 20.0f);
    // The vector from the header point to the Dry/Wet knob's centre, reused for both drags.
    const auto path = knob->getBounds().getCentre().toFloat() - header;
    ASSERT_TRUE (moveTo (pointer, header));
    ASSERT_TRUE (press (pointer));
    // Eight steps of one eighth each (k = 4 is halfway), so the editor sees a series of drag moves
    // rather than a single jump.
    for (int k = 1; k <= 8; ++k)
        ASSERT_TRUE (moveTo (pointer, header + path * ((float) k / 8.0f)));
    ASSERT_TRUE (editor->isDragAndDropActive());
    // The suffix 1 matches the card index dragged.
    EXPECT_EQ (editor->getCurrentDragDescription().toString(), "kestrimon-lfo:1");
    ASSERT_TRUE (release (pointer));
    // The drop must finish before the second gesture starts.
    ASSERT_TRUE (waitFor (pointer, [&] { return ! editor->isDragAndDropActive(); }));

    // A press on the wave editor, dragged the same way, starts no LFO drag.
    const auto body = cardOrigin + juce::Point<float> (200.0f, 90.0f);
    ASSERT_TRUE (moveTo (pointer, body));
    ASSERT_TRUE (press (pointer));
    for (int k = 1; k <= 8; ++k)
        ASSERT_TRUE (moveTo (pointer, body + path * ((float) k / 8.0f)));
    EXPECT_FALSE (editor->isDragAndDropActive());
    ASSERT_TRUE (release (pointer));
    // Parks the pointer away from the card after the gesture.
    ASSERT_TRUE (moveTo (pointer, { 700.0f, 40.0f }));
}

TEST_F (ShownEditor, TheRouteSheetAndItsListsOpenInTheEditorsPopoverLayerWithPopupMotion)
{
    RealPointer pointer;
    ASSERT_TRUE (pointer.isValid());
    ASSERT_TRUE (showLfoPage());
    auto& layer = KestrimonEditorTestAccess::popoverLayer (*editor);
    const auto& motions = editor->getLook().popupMotions;
    // True when any registered popup motion belongs to that component.
    const auto inMotion = [&] (juce::Component* popup) {
        return std::any_of (motions.begin(), motions.end(), [popup] (const auto& m) { return m->getPopup() == popup; });
    };

    // The card's "0 / 8" button: LFO 3's eight-route sheet in a callout the editor owns.
    ASSERT_TRUE (click (pointer, centreOf (editor->getLfoCard (2).getRoutesButton())));
    // The callout opens asynchronously, so the test waits for the editor's count of owned callouts
    // to reach one.
    ASSERT_TRUE (waitFor (pointer, [&] { return editor->getNumOwnedCallouts() == 1; }));
    juce::CallOutBox* box = nullptr;
    // Scans the popover layer's children; if there are several CallOutBoxes, the last one wins.
    for (auto* c : layer.getChildren())
        if (auto* b = dynamic_cast<juce::CallOutBox*> (c))
            box = b;
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (inMotion (box));
    LFORoutes* sheet = nullptr;
    for (auto* c : box->getChildren())
        if (auto* r = dynamic_cast<LFORoutes*> (c))
            sheet = r;
    ASSERT_NE (sheet, nullptr);
    EXPECT_EQ (sheet->getLfoIndex(), 2);

    // A route's destination list opens in the same layer, its fish-gene tree built on opening.
    auto& selector = sheet->getSelector (4);
    // The gene items are absent before the click because the tree is built only when the list
    // opens.
    EXPECT_FALSE (selector.hasGeneItems());
    ASSERT_TRUE (click (pointer, centreOf (selector)));
    // The destination list is identified as a motion popup other than the callout whose parent is
    // the popover layer.
    ASSERT_TRUE (waitFor (pointer, [&] {
        return std::any_of (motions.begin(), motions.end(), [&] (const auto& m) {
            return m->getPopup() != nullptr && m->getPopup() != box && m->getPopup()->getParentComponent() == &layer;
        });
    })) << "the destination list did not open in the popover layer";
    EXPECT_TRUE (selector.hasGeneItems());
    // Closes open menus before the fixture tears the editor down.
    juce::PopupMenu::dismissAllActiveMenus();
}
} // namespace editor_modulation_test
