/*
 * Tests VectorPad's interaction and rendering against a live processor. Mouse presses, drags, keys
 * and the wheel move the "x", "y" and "z" parameters or fish genes, and GestureLog counts the host
 * gestures they open and close. PadFixture places an 884×552 pad in a desktop host. Tests advance
 * it by calling updateFromProcessor with a frame time, which is what animates values and closes
 * gestures. Sprite data and offscreen video frames are checked through an OpenGL test window, with
 * GL resources released inside the window's run.
 */
#include "OpenGLTestWindow.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/Palette.h"
#include "ui/panels/VectorPad.h"

#include <gtest/gtest.h>
#include <map>

namespace vector_pad_test
{

using namespace kestrimon::test;

/** Counts the change gestures the host would see on "x", "y" and "z". */
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // The listener is added to the three parameters here and removed in the destructor, so a log
    // must not outlive its processor.
    explicit GestureLog (KestrimonProcessor& p) : processor (p)
    {
        for (auto* id : { "x", "y", "z" })
            processor.getParameterState().getParameter (id)->addListener (this);
    }
    ~GestureLog() override
    {
        for (auto* id : { "x", "y", "z" })
            processor.getParameterState().getParameter (id)->removeListener (this);
    }
    void parameterValueChanged (int, float) override {}
    // The index is looked up in getParameters() to find the parameter's ID; each begin or end adds
    // one under that ID.
    void parameterGestureChanged (int index, bool starting) override
    {
        auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index])->paramID;
        (starting ? begins : ends)[id]++;
    }
    // True only if all three IDs have exactly n entries; a missing ID fails instead of counting as
    // zero.
    bool each (const std::map<juce::String, int>& counts, int n) const
    {
        return counts.count ("x") && counts.at ("x") == n && counts.count ("y") && counts.at ("y") == n && counts.count ("z") && counts.at ("z") == n;
    }

    KestrimonProcessor& processor;
    // Gesture begin and end counts, keyed by parameter ID.
    std::map<juce::String, int> begins, ends;
};

struct PadFixture : ::testing::Test
{
    PadFixture()
    {
        host.addAndMakeVisible (pad);
        pad.setBounds (0, 0, 884, 552);
    }

    // The plain value is converted to the parameter's 0..1 range and written as the host would, so
    // listeners are notified.
    void set (const char* id, float plain)
    {
        auto* p = processor.getParameterState().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    /** A point of the cube's middle z plane, on the screen, away from every corner. */
    juce::Point<float> inside (float x, float y) { return pad.projectToScreen ({ x, y, processor.getRawParameter ("z") }); }

    // The down position equals the event position, so each call reads as a fresh press.
    void press (juce::Point<float> at, juce::ModifierKeys mods) { pad.mouseDown (mouseEventOn (pad, at, mods, at)); }

    // Declaration order builds the processor and host before the pad that uses them, and destroys
    // the pad first.
    KestrimonProcessor processor;
    DesktopHost host { 884, 552 };
    VectorPad pad { processor };
};

// The press opens one gesture on each axis. After release, frames of 1/144 s are run, at most 400,
// until the pad closes the gesture. By then x and y must have reached 0.8 and 0.25 within 1e-3,
// with x, y and z each beginning and ending once.
TEST_F (PadFixture, DragMovesXAndYInOneGesturePerAxisThatClosesOnceSettled)
{
    GestureLog log (processor);
    const auto from = inside (0.5f, 0.5f), to = inside (0.8f, 0.25f);
    press (from, leftButton);
    EXPECT_TRUE (pad.isShapeGestureOpen());
    pad.mouseDrag (mouseEventOn (pad, to, leftButton, from, true));
    pad.mouseUp (mouseEventOn (pad, to, {}, from, true));

    for (int frame = 0; frame < 400 && pad.isShapeGestureOpen(); ++frame)
        pad.updateFromProcessor (1.0 / 144.0);
    EXPECT_FALSE (pad.isShapeGestureOpen());
    EXPECT_NEAR (processor.getRawParameter ("x"), 0.8f, 1e-3f);
    EXPECT_NEAR (processor.getRawParameter ("y"), 0.25f, 1e-3f);
    EXPECT_TRUE (log.each (log.begins, 1));
    EXPECT_TRUE (log.each (log.ends, 1));
}

TEST_F (PadFixture, RightPressEndsTheGestureAndNeverOpensOne)
{
    GestureLog log (processor);
    const auto at = inside (0.3f, 0.6f);
    press (at, leftButton);
    // Adding the right button during the left press ends the gesture, and this press opens no
    // second one, so both counts stay at one.
    press (at, bothButtons);
    EXPECT_FALSE (pad.isShapeGestureOpen());
    EXPECT_TRUE (log.each (log.begins, 1));
    EXPECT_TRUE (log.each (log.ends, 1));

    // A right drag over the full height turns the pitch by 3.4 rad at most to its limit.
    const auto top = juce::Point<float> (400.0f, 10.0f);
    press (top, rightButton);
    pad.mouseDrag (mouseEventOn (pad, top + juce::Point<float> (0.0f, 552.0f), rightButton, top, true));
    // A 552-pixel drag would pass the pitch limit, so the target is clamped at 1.1.
    EXPECT_FLOAT_EQ (pad.getPitchTarget(), 1.1f);
    pad.mouseUp (mouseEventOn (pad, top, {}, top, true));
    // A right press and drag turn the view only, so no parameter gesture begins.
    EXPECT_TRUE (log.each (log.begins, 1));
}

// A write to x not made by the pad is seen on the next frame. The gesture closes, and later frames
// leave 0.123 in place although the drag aimed at 0.9.
TEST_F (PadFixture, ForeignWriteEndsTheGestureAndThePadStopsWriting)
{
    GestureLog log (processor);
    const auto from = inside (0.5f, 0.5f);
    press (from, leftButton);
    pad.mouseDrag (mouseEventOn (pad, inside (0.9f, 0.9f), leftButton, from, true));
    pad.updateFromProcessor (1.0 / 144.0);
    ASSERT_TRUE (pad.isShapeGestureOpen());

    set ("x", 0.123f); // automation
    pad.updateFromProcessor (1.0 / 144.0);
    EXPECT_FALSE (pad.isShapeGestureOpen());
    EXPECT_TRUE (log.each (log.ends, 1));
    for (int frame = 0; frame < 20; ++frame)
        pad.updateFromProcessor (1.0 / 144.0);
    EXPECT_NEAR (processor.getRawParameter ("x"), 0.123f, 1e-6f);
}

TEST_F (PadFixture, ClickNearACornerFliesThere)
{
    const auto corner = pad.projectToScreen (vectorpad::cornerPosition (5)); // F (1, 0, 1)
    // A press 5 px right of and 5 px above the corner's projection still counts as near it, and
    // the pad then animates to that corner's exact values.
    press (corner + juce::Point<float> (5.0f, -5.0f), leftButton);
    pad.mouseUp (mouseEventOn (pad, corner, {}, corner));
    for (int frame = 0; frame < 400 && pad.isShapeGestureOpen(); ++frame)
        pad.updateFromProcessor (1.0 / 144.0);
    EXPECT_FLOAT_EQ (processor.getRawParameter ("x"), 1.0f);
    EXPECT_FLOAT_EQ (processor.getRawParameter ("y"), 0.0f);
    EXPECT_FLOAT_EQ (processor.getRawParameter ("z"), 1.0f);
}

// The test's name, the key code, whether Shift is held, the parameter ID, and its value before and
// after one press.
struct KeyCase
{
    const char* name;
    int key;
    bool shift;
    const char* id;
    float before, after;
};

class PadKeys : public PadFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P (PadKeys, NudgeWithinZeroToOne)
{
    const auto c = GetParam();
    set (c.id, c.before);
    EXPECT_TRUE (pad.keyPressed (juce::KeyPress (c.key, c.shift ? juce::ModifierKeys::shiftModifier : 0, 0)));
    EXPECT_NEAR (processor.getRawParameter (c.id), c.after, 1e-5f);
}

// Per the table, a plain key moves its parameter by 0.01 and Shift moves it by 0.1, clamped to
// 0..1 (0.95 + 0.1 stops at 1, 0.05 - 0.1 at 0). Up and PageDown lower their values; Down and
// Right raise theirs.
INSTANTIATE_TEST_SUITE_P (Table, PadKeys,
                          ::testing::Values (KeyCase { "ShiftPageUp", juce::KeyPress::pageUpKey, true, "z", 0.95f, 1.0f },
                                             KeyCase { "PageDown", juce::KeyPress::pageDownKey, false, "z", 0.5f, 0.49f },
                                             KeyCase { "ShiftLeft", juce::KeyPress::leftKey, true, "x", 0.05f, 0.0f },
                                             KeyCase { "Right", juce::KeyPress::rightKey, false, "x", 0.5f, 0.51f },
                                             KeyCase { "Up", juce::KeyPress::upKey, false, "y", 0.5f, 0.49f },
                                             KeyCase { "ShiftDown", juce::KeyPress::downKey, true, "y", 0.5f, 0.6f }),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST_F (PadFixture, OtherKeysAreNotUsed)
{
    // An unhandled key returns false, leaving it for other components.
    EXPECT_FALSE (pad.keyPressed (juce::KeyPress ('a')));
}

TEST_F (PadFixture, FishViewPickSelectsTheNearestFishOrStoresMinusOne)
{
    auto& engine = processor.getEvolveEngine();
    for (int frame = 0; frame < 30; ++frame)
        pad.updateFromProcessor (1.0 / 60.0);
    pad.setFishView (true);

    engine.selectedFish = 5;
    // A press where no fish is drawn clears the selection from 5 to -1 and starts no drag.
    press ({ 20.0f, 20.0f }, leftButton); // the pad's corner: no fish there
    EXPECT_EQ (engine.selectedFish.load(), -1);
    EXPECT_EQ (pad.getDraggedFish(), -1);
    pad.mouseUp (mouseEventOn (pad, { 20.0f, 20.0f }, {}, { 20.0f, 20.0f }));

    const auto& fish = pad.getDisplayedFish (3);
    // Pressing fish 3's displayed position must select some fish and drag that same one; the test
    // does not require it to be fish 3.
    const auto at = pad.projectToScreen ({ fish.position[0], fish.position[1], fish.position[2] });
    press (at, leftButton);
    EXPECT_GE (engine.selectedFish.load(), 0);
    EXPECT_EQ (pad.getDraggedFish(), engine.selectedFish.load());

    // Dragging writes the fish's position genes.
    const auto picked = pad.getDraggedFish();
    const auto before = engine.getGene (picked, 0);
    // An 80-pixel horizontal drag changes gene 0 of the dragged fish, and release clears the
    // dragged index.
    pad.mouseDrag (mouseEventOn (pad, at + juce::Point<float> (80.0f, 0.0f), leftButton, at, true));
    EXPECT_NE (engine.getGene (picked, 0), before);
    pad.mouseUp (mouseEventOn (pad, at, {}, at, true));
    EXPECT_EQ (pad.getDraggedFish(), -1);
}

// In fish view a wheel delta of 0.2 adds 0.07 to gene 2 of the selected fish, clamped to -1..1,
// and leaves its other ten genes and "z" untouched. Out of fish view the same wheel adds 0.07 to
// "z", clamped to 0..1.
TEST_F (PadFixture, WheelInFishViewChangesOnlyTheSelectedFishsGeneZ)
{
    auto& engine = processor.getEvolveEngine();
    pad.setFishView (true);
    engine.selectedFish = 3;
    std::array<float, 11> genes;
    for (int g = 0; g < 11; ++g)
        genes[(size_t) g] = engine.getGene (3, g);
    const auto z = processor.getRawParameter ("z");

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.2f;
    const juce::Point<float> at (400.0f, 300.0f);
    pad.mouseWheelMove (mouseEventOn (pad, at, {}, at), wheel);

    EXPECT_NEAR (engine.getGene (3, 2), juce::jlimit (-1.0f, 1.0f, genes[2] + 0.07f), 1e-6f);
    for (int g = 0; g < 11; ++g)
    {
        if (g != 2)
        {
            EXPECT_EQ (engine.getGene (3, g), genes[(size_t) g]) << g;
        }
    }
    EXPECT_EQ (processor.getRawParameter ("z"), z);

    // Without fish view the wheel moves "z".
    pad.setFishView (false);
    pad.mouseWheelMove (mouseEventOn (pad, at, {}, at), wheel);
    EXPECT_NEAR (processor.getRawParameter ("z"), juce::jlimit (0.0f, 1.0f, z + 0.07f), 1e-5f);
}

TEST_F (PadFixture, OneFishGivesSeventeenSpritesWithSixteenCornerSlots)
{
    set ("evolvefish", 1.0f);
    ASSERT_EQ (pad.fishCount(), 1);
    pad.updateFromProcessor (1.0 / 60.0);
    VectorPad::SpriteData data;
    std::array<bool, vectorpad::numItemIds> redraw {};
    // redraw flags each item id whose atlas cell has to be drawn for this frame.
    pad.prepareSpriteData (data, redraw);
    EXPECT_EQ (data.count, 17);
    std::vector<int> slots;
    for (const auto slot : data.cornerSlots)
        slots.push_back ((int) slot);
    std::sort (slots.begin(), slots.end());
    // Sixteen distinct positions in the draw list, the one left out is the fish.
    EXPECT_EQ (std::unique (slots.begin(), slots.end()) - slots.begin(), 16);
    EXPECT_EQ (std::count (redraw.begin(), redraw.end(), true), 17); // a fresh atlas draws every item's cell once
}

// A 0.2 s frame advances the clock by only 0.05, and a 0 s frame still advances it by 0.001, so
// the clock reads 0.051.
TEST_F (PadFixture, PerFrameUpdateClampsTheFrameTime)
{
    pad.updateFromProcessor (0.2);
    EXPECT_NEAR (pad.getClock(), 0.05, 1e-9);
    pad.updateFromProcessor (0.0);
    EXPECT_NEAR (pad.getClock(), 0.051, 1e-9);
}

// A frame 1080 high keeps the pad's 884:552 shape: 1080 × 884 / 552 ≈ 1729.6, rounded to 1730. The
// callback receives the index passed in, reads the pixels and captures the sprite data as that
// frame saw it.
TEST (VectorPadVideo, FrameOf884By552At1080Is1730WideWithoutHintReadoutOrBadges)
{
    KestrimonProcessor processor;
    VectorPad pad (processor);
    pad.setBounds (0, 0, 884, 552);
    pad.setEcoMode (true); // video frames use the scene pass whatever ECO says
    pad.updateFromProcessor (1.0 / 60.0);

    OpenGLTestWindow window;
    bool rendered = false;
    int width = 0, height = 0;
    std::vector<juce::PixelARGB> pixels;
    VectorPad::SpriteData data;
    window.run ([&]
    {
        design::ThemeScope theme (0);
        rendered = pad.renderVideoFrame (1080, 7, [&] (int index, juce::OpenGLFrameBuffer& frame)
        {
            EXPECT_EQ (index, 7);
            width = frame.getWidth();
            height = frame.getHeight();
            pixels.resize ((size_t) (width * height));
            frame.readPixels (pixels.data(), { width, height });
            std::array<bool, vectorpad::numItemIds> redraw {};
            pad.prepareSpriteData (data, redraw); // as the frame saw it
            return true;
        });
        pad.releaseGLResources();
    });
    ASSERT_TRUE (rendered);
    EXPECT_EQ (width, 1730);
    EXPECT_EQ (height, 1080);
    EXPECT_TRUE (pad.didLastPaintUseScene());

    // readPixels gives rows bottom-up.
    design::ThemeScope theme (0);
    // A pixel's row counted from the top becomes height - 1 - y in the buffer.
    const auto at = [&] (int x, int y) { return juce::Colour (pixels[(size_t) ((height - 1 - y) * width + x)].getUnpremultiplied()); };
    const auto background = design::currentPalette()[0];

    // The hint's band below the pad area stays plain background.
    for (int y = 1040; y < 1080; y += 3)
        for (int x = 100; x < 1600; x += 7)
            ASSERT_LE (channelDistance (at (x, y), background), 2) << x << ", " << y;
    // No dark readout text top right.
    for (int y = 0; y < 46; ++y)
        for (int x = 1320; x < 1702; x += 2)
            ASSERT_GT (at (x, y).getBrightness(), design::textColour().getBrightness() + 0.2f) << x << ", " << y;
    // The badges are moved out of the scene.
    for (int i = 0; i < data.count; ++i)
    {
        // Row 1 of the texels holds each item's id in its fourth component; for a badge, the first
        // component in row 0 must be 1000.
        if (data.texels[(size_t) (1 * VectorPad::SpriteData::columns + i) * 4 + 3] >= (float) vectorpad::firstBadgeId)
        {
            EXPECT_EQ (data.texels[(size_t) i * 4], 1000.0f);
        }
    }
}

// Once a first video frame has drawn the atlas, an unchanged scene flags no redraws. Toggling
// freeze3 then flags exactly one item, at index 266.
TEST (VectorPadSprites, StillSchoolRedrawsNothingAndAHostFreezeRedrawsOnlyItsBadge)
{
    KestrimonProcessor processor;
    VectorPad pad (processor);
    pad.setBounds (0, 0, 884, 552);
    pad.updateFromProcessor (1.0 / 60.0);

    OpenGLTestWindow window;
    const auto queue = [] (int, juce::OpenGLFrameBuffer&) { return true; };
    bool drawn = false;
    window.run ([&] { drawn = pad.renderVideoFrame (276, 0, queue); }); // draws the atlas once
    ASSERT_TRUE (drawn);

    VectorPad::SpriteData data;
    std::array<bool, vectorpad::numItemIds> redraw {};
    pad.prepareSpriteData (data, redraw);
    EXPECT_EQ (std::count (redraw.begin(), redraw.end(), true), 0);

    auto* freeze = processor.getParameterState().getParameter ("freeze3");
    // The value is flipped from whatever it is now, so a change is certain.
    freeze->setValueNotifyingHost (freeze->getValue() > 0.5f ? 0.0f : 1.0f);
    pad.prepareSpriteData (data, redraw);
    EXPECT_EQ (std::count (redraw.begin(), redraw.end(), true), 1);
    EXPECT_TRUE (redraw[266]);

    window.run ([&] { pad.releaseGLResources(); });
}

} // namespace vector_pad_test
