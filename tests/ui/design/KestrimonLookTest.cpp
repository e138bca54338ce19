/*
 * Tests KestrimonLook's overrides against fixed numbers: popup item sizes, border and thumb sizes,
 * combo text placement, disabled toggle text, and the idle caption shown in a slider's text box.
 * It also checks the theme colour tables and the per-item hover motion kept for popup menu rows.
 * Most tests paint into an image and measure pixels, or read back the resulting bounds and
 * colours.
 */
#include "EditorTestSupport.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/Palette.h"

#include <gtest/gtest.h>

using namespace kestrimon::test;

struct ItemSizeCase
{
    const char* text;
    bool separator;
    int standardHeight;
    int height;
    int minimumWidth;
};

class LookItemSize : public ::testing::TestWithParam<ItemSizeCase> {};

TEST_P (LookItemSize, HeightsAndWidths)
{
    const auto c = GetParam();
    KestrimonLook look;
    int w = 0, h = 0;
    look.getIdealPopupMenuItemSize (c.text, c.separator, c.standardHeight, w, h);
    EXPECT_EQ (h, c.height);
    if (! c.separator)
    {
        EXPECT_GE (w, c.minimumWidth);
        // The width is the text width rounded up plus 88, never below 150, so short labels get 150
        // and the long entry exceeds 300.
        EXPECT_EQ (w, juce::jmax (150, (int) std::ceil (look.getPopupMenuFont().getStringWidthFloat (c.text)) + 88));
    }
}

INSTANTIATE_TEST_SUITE_P (Items, LookItemSize,
                          ::testing::Values (ItemSizeCase { "", true, 32, 10, 0 }, ItemSizeCase { "Sound library...", false, 0, 32, 150 },
                                             ItemSizeCase { "Twenty characters!!!", false, 24, 24, 150 },
                                             ItemSizeCase { "A very long menu entry that needs more than the minimum width", false, 32, 32, 300 }));

TEST (Look, BordersAndThumbRadius)
{
    KestrimonLook look;
    EXPECT_EQ (look.getPopupMenuBorderSizeWithOptions (juce::PopupMenu::Options()), 14);
    juce::Component content;
    content.setSize (50, 50);
    juce::CallOutBox box (content, { 0, 0, 10, 10 }, nullptr);
    EXPECT_EQ (look.getCallOutBoxBorderSize (box), 36);

    juce::Slider vertical (juce::Slider::LinearVertical, juce::Slider::NoTextBox), horizontal (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    juce::LookAndFeel_V4 base;
    EXPECT_EQ (look.getSliderThumbRadius (vertical), 4);
    // Only the vertical slider gets the narrower radius of 4; the horizontal one keeps the base
    // LookAndFeel_V4 value.
    EXPECT_EQ (look.getSliderThumbRadius (horizontal), base.getSliderThumbRadius (horizontal));
}

TEST (Look, ComboTextLeavesRoomForTheStatusDot)
{
    KestrimonLook look;
    juce::ComboBox plain, dotted;
    plain.setSize (200, 28);
    dotted.setSize (200, 28);
    dotted.getProperties().set ("spectralStatusDot", true);
    juce::Label a, b;
    look.positionComboBoxText (plain, a);
    look.positionComboBoxText (dotted, b);
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (12, 1, 200 - 46, 26));
    // Both labels start at x 12, inset 1 from top and bottom; the status dot property takes a
    // further 22 pixels from the width (46 against 68).
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (12, 1, 200 - 68, 26));
}

namespace
{
/** Total alpha of the toggle's caption area, painted over transparent black. */
double captionAlpha (KestrimonLook& look, juce::ToggleButton& button)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    {
        juce::Graphics g (image);
        look.drawToggleButton (g, button, false, false);
    }
    // Columns before x 24 are skipped so the tick box does not count, leaving only the caption.
    double sum = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 24; x < image.getWidth(); ++x)
            sum += image.getPixelAt (x, y).getAlpha();
    return sum;
}
} // namespace

TEST (Look, DisabledToggleDrawsItsTextAtFortyPercent)
{
    design::ThemeScope light (0);
    KestrimonLook look;
    juce::ToggleButton enabled ("Sequencer"), disabled ("Sequencer");
    enabled.setSize (160, 24);
    disabled.setSize (160, 24);
    disabled.setEnabled (false);
    const auto full = captionAlpha (look, enabled);
    ASSERT_GT (full, 0.0);
    // The disabled caption's alpha should be 40 % of the enabled one, within 2 percentage points.
    EXPECT_NEAR (captionAlpha (look, disabled) / full, 0.4, 0.02);
}

TEST (Look, IdleCaptionShowsUntilAValueIsVisible)
{
    KestrimonLook look;
    DesktopHost host;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow);
    slider.setLookAndFeel (&look);
    host.addAndMakeVisible (slider);
    slider.setBounds (0, 0, 160, 60);
    slider.setRange (0.0, 1.0);
    slider.setValue (0.25);
    slider.getProperties().set ("idleCaption", "MIX");

    auto* label = dynamic_cast<juce::Label*> (slider.getChildComponent (0));
    // Child 0 is checked first, then every child in order until one turns out to be a Label.
    for (int i = 0; label == nullptr && i < slider.getNumChildComponents(); ++i)
        label = dynamic_cast<juce::Label*> (slider.getChildComponent (i));
    ASSERT_NE (label, nullptr);
    auto render = [&]
    {
        juce::Image image (juce::Image::ARGB, label->getWidth(), label->getHeight(), true);
        juce::Graphics g (image);
        look.drawLabel (g, *label);
        return image;
    };
    auto differs = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;
        return false;
    };

    // valueVisibleUntil is compared with the millisecond counter: a second in the past shows the
    // idle caption, and a minute ahead shows the value.
    slider.getProperties().set ("valueVisibleUntil", juce::Time::getMillisecondCounterHiRes() - 1000.0);
    const auto idle = render();
    slider.getProperties().set ("valueVisibleUntil", juce::Time::getMillisecondCounterHiRes() + 60000.0);
    const auto value = render();
    EXPECT_TRUE (differs (idle, value));
    slider.getProperties().set ("valueVisibleUntil", 0.0);
    slider.getProperties().set ("valueGesture", true);
    EXPECT_FALSE (differs (render(), value)); // a gesture shows the value too
    // Detaches the look before the locals go out of scope, so the slider no longer refers to it.
    slider.setLookAndFeel (nullptr);
}

TEST (Look, ThemeColoursFollowTheThreadTheme)
{
    KestrimonLook look;
    {
        design::ThemeScope dark (1);
        look.applyThemeColours();
        // Label text takes palette entry 3 and editor background takes entry 0, read from
        // whichever theme the thread has forced when applyThemeColours runs.
        EXPECT_EQ (look.findColour (juce::Label::textColourId), design::darkPalette()[3]);
        EXPECT_EQ (look.findColour (juce::TextEditor::backgroundColourId), design::darkPalette()[0]);
    }
    design::ThemeScope light (0);
    look.applyThemeColours();
    EXPECT_EQ (look.findColour (juce::Label::textColourId), design::lightPalette()[3]);
    EXPECT_EQ (look.findColour (juce::Slider::trackColourId), design::cornerColours[1]);
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedTextColourId), design::accentColour);
}

TEST (Look, MenuItemMotionMapKeysRowsByTextAndTop)
{
    KestrimonLook look;
    juce::Image image (juce::Image::ARGB, 300, 64, true);
    juce::Graphics g (image);
    // The first row is drawn highlighted and the second is not. Rows are stored under their text
    // plus their top edge, so equal text at tops 0 and 32 gives two entries.
    look.drawPopupMenuItem (g, { 0, 0, 300, 32 }, false, true, true, false, false, "Load preset", {}, nullptr, nullptr);
    look.drawPopupMenuItem (g, { 0, 32, 300, 32 }, false, true, false, false, false, "Load preset", {}, nullptr, nullptr);
    ASSERT_EQ (look.itemMotions.entries.size(), 2u);
    EXPECT_GT (look.itemMotions.entries["Load preset:0"].motion.hover, 0.0f);
    EXPECT_EQ (look.itemMotions.entries["Load preset:32"].motion.hover, 0.0f);
    // A separator draws only its line and touches no motion.
    look.drawPopupMenuItem (g, { 0, 64, 300, 10 }, true, true, true, false, false, {}, {}, nullptr, nullptr);
    EXPECT_EQ (look.itemMotions.entries.size(), 2u);
}
