/*
 * Checks motionToggleStep's table of transitions between motion modes and the XYZ strip view, and
 * the geometry helpers that place the toggle region and the clip inside the strip.
 */
#include "ui/design/MotionToggle.h"

#include <gtest/gtest.h>

namespace motion_toggle_test
{

struct ToggleCase
{
    const char* name;
    int mode, lastMotionMode;
    bool xyzShown;
    design::MotionToggleStep expected;
};

class MotionToggleTable : public ::testing::TestWithParam<ToggleCase> {};

TEST_P (MotionToggleTable, SwitchesMotionAndTheStripView)
{
    const auto& c = GetParam();
    const auto step = design::motionToggleStep (c.mode, c.lastMotionMode, c.xyzShown);
    EXPECT_EQ (step.mode, c.expected.mode);
    EXPECT_EQ (step.lastMotionMode, c.expected.lastMotionMode);
    EXPECT_EQ (step.xyzShown, c.expected.xyzShown);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, MotionToggleTable,
    ::testing::Values (ToggleCase { "FromXyzWithMotionRunningBackToItsSettings", 2, 1, true, { 2, 1, false } },
                       ToggleCase { "OffRemembersHostSyncAndShowsXyz", 2, 1, false, { 0, 2, true } },
                       ToggleCase { "OnRestoresTheRememberedModeIntoTheSettings", 0, 2, true, { 2, 2, false } },
                       ToggleCase { "OnFromTheSettingsView", 0, 2, false, { 2, 2, false } },
                       ToggleCase { "OnWithoutMemoryGoesFree", 0, 0, true, { 1, 0, false } }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (MotionToggle, RegionLeavesTheArrowAndToggleAndClipInsetsTheStrip)
{
    const juce::Rectangle<float> strip { 258.0f, 678.0f, 884.0f, 44.0f };
    // The region starts 122 pixels in and keeps the strip's right edge, collapsing to zero width
    // when the strip is narrower. The clip is inset 4 on every side, so it is 884 − 8 = 876 wide.
    EXPECT_EQ (design::motionToggleRegion (strip), juce::Rectangle<float> (380.0f, 678.0f, 762.0f, 44.0f));
    EXPECT_EQ (design::motionToggleRegion ({ 0.0f, 0.0f, 100.0f, 10.0f }).getWidth(), 0.0f);
    EXPECT_EQ (design::motionToggleClip (strip), juce::Rectangle<float> (262.0f, 682.0f, 876.0f, 36.0f));
    EXPECT_EQ (design::motionToggleClip ({ 0.0f, 0.0f, 6.0f, 6.0f }).getWidth(), 0.0f);
}

} // namespace motion_toggle_test
