/*
 * Checks the trim bar that edits a sample slot's start and end parameters. The fixture builds the
 * bar for slot 2, whose presses in these tests move start3 and end3. It records gesture begin and
 * end on both slots' parameters and builds mouse events at fractions along a 200-pixel track. The
 * tests cover which handle a press takes and how it clamps, the minimum gap between start and end,
 * slider snapping, a double-click reset, and every begun gesture being ended.
 */
#include "EditorTestSupport.h"

#include "core/KestrimonProcessor.h"
#include "ui/panels/SampleTrimBar.h"

#include <gtest/gtest.h>

namespace sample_trim_bar_test
{

using namespace kestrimon::test;

/** Counts the host gestures of the trim parameters. */
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int index, bool starting) override { events.push_back ({ index, starting }); }
    std::vector<std::pair<int, bool>> events;

    // Net open gestures: each begin adds one and each end subtracts one, so begin then end gives
    // 0.
    int open() const
    {
        int depth = 0;
        for (const auto& e : events)
            depth += e.second ? 1 : -1;
        return depth;
    }
};

struct TrimFixture : ::testing::Test
{
    TrimFixture()
    {
        bar = std::make_unique<SampleTrimBar> (processor, 2);
        bar->setSize (218, 40); // track 200 wide from x 9
        // Slot 3's parameters are watched too, so a gesture begun or ended on them after a slot
        // change appears in the log.
        for (auto* id : { "start3", "end3", "start4", "end4" })
            processor.getParameterState().getParameter (id)->addListener (&log);
    }
    ~TrimFixture() override
    {
        bar.reset();
        for (auto* id : { "start3", "end3", "start4", "end4" })
            processor.getParameterState().getParameter (id)->removeListener (&log);
    }

    void set (const char* id, float value) { processor.setParameterValue (id, value); }
    float get (const char* id) const { return processor.getRawParameter (id); }
    juce::MouseEvent at (float fraction, juce::ModifierKeys mods = leftButton)
    {
        // x = 9 + fraction × 200, so 0.5 gives 109; fractions outside 0 to 1 fall off the track,
        // for example −0.5 gives −91.
        const juce::Point<float> p { 9.0f + fraction * 200.0f, 20.0f };
        return mouseEventOn (*bar, p, mods, p);
    }

    KestrimonProcessor processor { false };
    GestureLog log;
    std::unique_ptr<SampleTrimBar> bar;
};

struct PressCase
{
    float start, end, pressAt;
    int handle;
    float newStart, newEnd;
};

class TrimBarPress : public TrimFixture, public ::testing::WithParamInterface<PressCase> {};

TEST_P (TrimBarPress, TakesTheNearestHandleAndClampsIt)
{
    const auto c = GetParam();
    set ("start3", c.start);
    set ("end3", c.end);
    bar->mouseDown (at (c.pressAt));
    EXPECT_EQ (bar->getActiveHandle(), c.handle);
    EXPECT_NEAR (get ("start3"), c.newStart, 1e-4f);
    EXPECT_NEAR (get ("end3"), c.newEnd, 1e-4f);
    bar->mouseUp (at (c.pressAt));
    EXPECT_EQ (bar->getActiveHandle(), -1);
}

// A press takes the nearer handle and moves it to the press point, clamped to 0..1. At 0.5 the
// press is 0.3 from both start 0.2 and end 0.8, and the tie goes to the end; at 0.45, with 0.4 and
// 0.6, start is nearer.
INSTANTIATE_TEST_SUITE_P (Presses, TrimBarPress,
                          ::testing::Values (PressCase { 0.2f, 0.8f, 0.1f, 0, 0.1f, 0.8f },
                                             PressCase { 0.2f, 0.8f, 0.5f, 1, 0.2f, 0.5f },   // half-way: the end
                                             PressCase { 0.2f, 0.8f, 0.9f, 1, 0.2f, 0.9f },
                                             PressCase { 0.2f, 0.8f, -0.5f, 0, 0.0f, 0.8f },  // start never below 0
                                             PressCase { 0.2f, 0.8f, 1.5f, 1, 0.2f, 1.0f },   // end never beyond 1
                                             PressCase { 0.4f, 0.6f, 0.45f, 0, 0.45f, 0.6f }));

TEST_F (TrimFixture, KeepsTheEndAtLeastATenthOfAPercentAfterTheStart)
{
    set ("start3", 0.5f);
    set ("end3", 0.5005f);
    // An end set only 0.0005 after the start reads back as start + 0.001, which is 0.501.
    const auto [s, e] = bar->getTrimRange();
    EXPECT_NEAR (s, 0.5f, 1e-4f);
    EXPECT_NEAR (e, 0.501f, 1e-4f);

    bar->mouseDown (at (0.6f));
    ASSERT_EQ (bar->getActiveHandle(), 1);
    // Dragging the end down to 0.2 stops it at 0.501, a tenth of a percent after the start.
    bar->mouseDrag (at (0.2f));
    EXPECT_NEAR (get ("end3"), 0.501f, 1e-4f);
    bar->mouseUp (at (0.2f));

    // The trim sliders snap by the same rule.
    SampleTrimSlider startSlider (*bar, false), endSlider (*bar, true);
    EXPECT_NEAR (endSlider.snapValue (0.1, juce::Slider::notDragging), 0.501, 1e-4);
    // The start slider asked for 0.9 snaps to 0.001 below the end, and −1 snaps to 0.
    EXPECT_NEAR (startSlider.snapValue (0.9, juce::Slider::absoluteDrag), get ("end3") - 0.001, 1e-4);
    EXPECT_NEAR (startSlider.snapValue (-1.0, juce::Slider::notDragging), 0.0, 1e-6);

    bar->mouseDoubleClick (at (0.5f)); // restores the whole sample
    EXPECT_NEAR (get ("start3"), 0.0f, 1e-4f);
    EXPECT_NEAR (get ("end3"), 1.0f, 1e-4f);
}

struct GestureCase
{
    const char* name;
    std::function<void (TrimFixture&)> finish; // what ends the drag
};

class TrimBarGestures : public TrimFixture, public ::testing::WithParamInterface<GestureCase> {};

TEST_P (TrimBarGestures, EveryGestureBegunIsEnded)
{
    set ("start3", 0.2f);
    set ("end3", 0.8f);
    // A press at 0.1 takes the start handle, and the drag leaves exactly one gesture open until
    // finish runs.
    bar->mouseDown (at (0.1f));
    bar->mouseDrag (at (0.15f));
    EXPECT_EQ (log.open(), 1);
    GetParam().finish (*this);
    // When the bar has been destroyed, −1 is compared so that only the gesture log decides the
    // case.
    EXPECT_EQ (bar == nullptr ? -1 : bar->getActiveHandle(), -1);
    EXPECT_EQ (log.open(), 0) << GetParam().name;
    ASSERT_EQ (log.events.size(), 2u);
    EXPECT_EQ (log.events[0].first, log.events[1].first); // begun and ended on the start parameter
}

INSTANTIATE_TEST_SUITE_P (Ends, TrimBarGestures,
                          ::testing::Values (GestureCase { "release", [] (TrimFixture& f) { f.bar->mouseUp (f.at (0.15f)); } },
                                             GestureCase { "destroyed mid-drag", [] (TrimFixture& f) { f.bar.reset(); } },
                                             GestureCase { "slot change", [] (TrimFixture& f) { f.bar->setSlot (3); } },
                                             GestureCase { "next press", [] (TrimFixture& f) {
                                                 // After the right press, which is ignored, the left
                                                 // press must end the open gesture before it begins
                                                 // its own; resizing the log to two keeps only the
                                                 // first begin and end for the checks below.
                                                 f.bar->mouseDown (f.at (0.9f, rightButton)); // ignored
                                                 f.bar->mouseDown (f.at (0.12f));             // closes the lost release first
                                                 f.bar->mouseUp (f.at (0.12f));
                                                 f.log.events.resize (2);
                                             } }),
                          [] (const auto& testInfo) { return juce::String (testInfo.param.name).replaceCharacter (' ', '_').replaceCharacter ('-', '_').toStdString(); });

TEST_F (TrimFixture, RightPressStartsNoDrag)
{
    // A right press takes no handle and begins no gesture.
    bar->mouseDown (at (0.3f, rightButton));
    EXPECT_EQ (bar->getActiveHandle(), -1);
    EXPECT_TRUE (log.events.empty());
}

} // namespace sample_trim_bar_test
