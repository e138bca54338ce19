/*
 * Tests the on-screen recording indicator and the video panel's status sentence.
 * RecordingIndicator.updateState takes a recorder state, whether the panel shows, a time step and
 * a clock time. The time step drives a fade, and that fade sets visibility, alpha and whether
 * clicks are taken. The clock time drives a pulse. Caption, tooltip and the recording and saved
 * flags follow from the state alone. SocialVideoPanel::statusLine is a static function that builds
 * the panel's sentence from an error, the recorder's own text, the state and the elapsed seconds.
 */
#include "video/RecordingIndicator.h"
#include "video/SocialVideoPanel.h"

#include <gtest/gtest.h>

namespace recording_indicator_test
{

using kestrimon::RecordingIndicator;
using R = kestrimon::SocialVideoRecorder;

// One row per state and panel visibility, with the expected caption, visibility and flags.
struct IndicatorCase
{
    R::RecorderState state;
    bool panelShowing;
    const char* caption;
    bool shown, recording, saved;
};

class IndicatorState : public ::testing::TestWithParam<IndicatorCase> {};

TEST_P (IndicatorState, NamesTheRecordersStateAndShowsWhileItMatters)
{
    const auto& c = GetParam();
    RecordingIndicator indicator;
    // 60 steps of 0.02 s make 1.2 s, longer than the 180 ms fade-in or the 280 ms fade-out, so the
    // fade has settled.
    for (int i = 0; i < 60; ++i)
        indicator.updateState (c.state, c.panelShowing, 0.02f, 0.02 * i);
    EXPECT_EQ (indicator.getButtonText(), c.caption);
    // The static check must agree with what the indicator actually does.
    EXPECT_EQ (RecordingIndicator::isShownFor (c.state, c.panelShowing), c.shown);
    EXPECT_EQ (indicator.isVisible(), c.shown);
    EXPECT_FLOAT_EQ (indicator.getFade(), c.shown ? 1.0f : 0.0f);
    // Alpha follows the fade directly.
    EXPECT_FLOAT_EQ (indicator.getAlpha(), indicator.getFade());
    EXPECT_EQ (indicator.isRecording(), c.recording);
    EXPECT_EQ (indicator.isSaved(), c.saved);
    bool selfClicks = false, childClicks = true;
    indicator.getInterceptsMouseClicks (selfClicks, childClicks);
    // The indicator takes clicks itself only while shown.
    EXPECT_EQ (selfClicks, c.shown) << "clicks only while visible";
    // The tooltip changes only between recording and everything else.
    EXPECT_EQ (indicator.getTooltip(), c.recording ? "Stop and save this video / Ctrl+Shift+R" : "Open the video recording panel.");
}

// Idle never shows. Preparing, recording and stopping show with the panel hidden. Saved and failed
// show only while the panel is open. Only saved sets isSaved.
INSTANTIATE_TEST_SUITE_P (
    States, IndicatorState,
    ::testing::Values (IndicatorCase { R::idle, false, "Recording stopped", false, false, false },
                       IndicatorCase { R::idle, true, "Recording stopped", false, false, false },
                       IndicatorCase { R::preparing, false, "Stop recording", true, true, false },
                       IndicatorCase { R::recording, false, "Stop recording", true, true, false },
                       IndicatorCase { R::stopping, false, "Saving video...", true, false, false },
                       IndicatorCase { R::saved, false, "Video saved", false, false, true },
                       IndicatorCase { R::saved, true, "Video saved", true, false, true },
                       IndicatorCase { R::failed, false, "Recording stopped", false, false, false },
                       IndicatorCase { R::failed, true, "Recording stopped", true, false, false }));

TEST (IndicatorFade, AppearsIn180msAndGoesIn280ms)
{
    RecordingIndicator indicator;
    // 0.09 s is half of 180 ms, and the linear fade gives 0.5.
    indicator.updateState (R::recording, false, 0.09f, 0.0);
    EXPECT_NEAR (indicator.getFade(), 0.5f, 1.0e-5f);
    indicator.updateState (R::recording, false, 0.09f, 0.0);
    // A second half step reaches full and stops at 1.
    EXPECT_FLOAT_EQ (indicator.getFade(), 1.0f);

    // 0.14 s is half of the 280 ms fade-out.
    indicator.updateState (R::saved, false, 0.14f, 0.0);
    EXPECT_NEAR (indicator.getFade(), 0.5f, 1.0e-5f);
    // It stays visible until the fade reaches zero.
    EXPECT_TRUE (indicator.isVisible()) << "still fading out";
    bool self = true, children = true;
    indicator.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self) << "a fading indicator takes no clicks";
    indicator.updateState (R::saved, false, 0.14f, 0.0);
    EXPECT_FLOAT_EQ (indicator.getFade(), 0.0f);
    EXPECT_FALSE (indicator.isVisible());
}

TEST (IndicatorPulse, BeatsAt1Point2HzBetween35PercentAndFull)
{
    RecordingIndicator indicator;
    float lowest = 2.0f, highest = -1.0f;
    for (int i = 0; i <= 1000; ++i)
    {
        // Times run from 0 to 1000 ÷ 1200 s, about 0.833 s, which is one full period at 1.2 Hz.
        indicator.updateState (R::recording, false, 0.001f, i / 1200.0); // one period in 1000 steps
        lowest = juce::jmin (lowest, indicator.getPulse());
        highest = juce::jmax (highest, indicator.getPulse());
    }
    // The pulse swings from 0.35 up to 1.
    EXPECT_NEAR (lowest, 0.35f, 1.0e-4f);
    EXPECT_NEAR (highest, 1.0f, 1.0e-4f);
    indicator.updateState (R::recording, false, 0.0f, 0.0);
    // At time 0 the sine is 0, which gives the midpoint (0.35 + 1) ÷ 2 = 0.675.
    EXPECT_NEAR (indicator.getPulse(), 0.675f, 1.0e-5f) << "sin 0: the middle";
}

//==============================================================================
struct StatusCase
{
    // The label names each instance, through PrintTo and the name function below.
    const char* label;
    juce::String error, recorder;
    R::RecorderState state;
    double elapsed;
    const char* expected;
};

// Makes failure output print the label rather than the struct's raw bytes.
void PrintTo (const StatusCase& c, std::ostream* out) { *out << c.label; }

class VideoPanelStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P (VideoPanelStatus, SaysWhatTheTakeDoes)
{
    const auto& c = GetParam();
    // The arguments are the error text, the recorder's text, the state and the elapsed seconds.
    EXPECT_EQ (SocialVideoPanel::statusLine (c.error, c.recorder, c.state, c.elapsed), juce::String (c.expected));
}

// An error replaces every other line. Recording with audio shows whole minutes and seconds: 75.4 s
// gives 01:15 and 3725 s gives 62:05, with no hours. At 0 s the recorder's waiting sentence passes
// through. Stopping has its own sentence whatever the recorder says. Saved repeats the recorder's
// text, and idle gives the starting hint.
INSTANTIATE_TEST_SUITE_P (
    Lines, VideoPanelStatus,
    ::testing::Values (
        StatusCase { "Idle", "", "", R::idle, 0.0, "Keep the plugin open and play your track. Records this plugin's stereo output." },
        StatusCase { "WaitingForAudio", "", "Waiting for host audio. Play your track to record.", R::recording, 0.0,
                     "Waiting for host audio. Play your track to record." },
        StatusCase { "SeventyFiveSeconds", "", "Recording stereo output", R::recording, 75.4, "Recording  01:15  / stereo output" },
        StatusCase { "AnHourAndMore", "", "", R::recording, 3725.0, "Recording  62:05  / stereo output" },
        StatusCase { "Finishing", "", "Recording stereo output", R::stopping, 12.0, "Finishing MP4. You can keep playing." },
        StatusCase { "RefusedStart", "The previous video is still finishing.", "Saved a.mp4", R::saved, 3.0,
                     "The previous video is still finishing." },
        StatusCase { "Saved", "", "Saved a.mp4", R::saved, 3.0, "Saved a.mp4" }),
    [] (const ::testing::TestParamInfo<StatusCase>& p) { return std::string (p.param.label); });
} // namespace recording_indicator_test
