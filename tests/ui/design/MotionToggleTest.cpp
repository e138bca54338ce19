#include "core/KestrimonProcessor.h"
#include "ui/design/MotionToggle.h"

#include <gtest/gtest.h>

namespace
{
struct ToggleCase
{
    const char* name;
    float modeBefore;
    bool toggledOffBefore;
    juce::var lastMotionMode; // void = never stored
    int modeAfter;
    bool toggledOffAfter;
    int lastMotionModeAfter;
};
} // namespace

class MotionToggleTable : public ::testing::TestWithParam<ToggleCase> {};

TEST_P (MotionToggleTable, SwitchesMotionAndRemembersTheMode)
{
    const auto c = GetParam();
    KestrimonProcessor processor;
    auto* mode = processor.getParameterState().getParameter ("mode");
    ASSERT_NE (mode, nullptr);
    mode->setValueNotifyingHost (mode->convertTo0to1 (c.modeBefore));
    juce::NamedValueSet properties;
    if (! c.lastMotionMode.isVoid())
        properties.set ("lastMotionMode", c.lastMotionMode);
    bool toggledOff = c.toggledOffBefore;

    EXPECT_EQ (design::toggleMotionMode (*mode, properties, toggledOff), c.modeAfter);
    EXPECT_EQ ((int) mode->convertFrom0to1 (mode->getValue()), c.modeAfter);
    EXPECT_EQ (toggledOff, c.toggledOffAfter);
    EXPECT_EQ ((int) properties.getWithDefault ("lastMotionMode", 1), c.lastMotionModeAfter);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, MotionToggleTable,
    ::testing::Values (ToggleCase { "OffRemembersHostSync", 2.0f, false, {}, 0, true, 2 },
                       ToggleCase { "OnRestoresTheRememberedMode", 0.0f, true, 2, 2, false, 2 },
                       ToggleCase { "OnWithoutMemoryGoesFree", 0.0f, false, {}, 1, false, 1 },
                       ToggleCase { "TurnedOnElsewhereOnlyClearsTheFlag", 1.0f, true, 2, 1, false, 2 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (MotionToggle, RegionLeavesTheCaptionAndClipInsetsTheCard)
{
    const juce::Rectangle<float> panel { 268.0f, 404.0f, 400.0f, 252.0f };
    EXPECT_EQ (design::motionToggleRegion (panel), juce::Rectangle<float> (390.0f, 404.0f, 278.0f, 252.0f));
    EXPECT_EQ (design::motionToggleRegion ({ 0.0f, 0.0f, 100.0f, 10.0f }).getWidth(), 0.0f);
    EXPECT_EQ (design::motionToggleClip (panel), juce::Rectangle<float> (272.0f, 408.0f, 392.0f, 244.0f));
}
