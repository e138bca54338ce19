#include "ui/design/Palette.h"
#include "video/TakeFrameComposition.h"

#include <gtest/gtest.h>

namespace take_frame_composition_test
{

using namespace kestrimon;

juce::Colour at (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

juce::Image flatCapture (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()));
}

// The bounds of every pixel in the rows [top, bottom) that differs from the background.
juce::Rectangle<int> inkBounds (const juce::Image& image, int top, int bottom, juce::Colour background)
{
    int left = image.getWidth(), right = -1, first = bottom, last = -1;
    for (int y = juce::jmax (0, top); y < juce::jmin (bottom, image.getHeight()); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (channelDistance (at (image, x, y), background) > 24)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                first = juce::jmin (first, y);
                last = juce::jmax (last, y);
            }
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, first, right + 1, last + 1);
}

const juce::Colour captureColour { 0xff2050d0 };

struct FormatCase
{
    int format, width, height;
    int accentTop, bandTop, bandHeight;
    float titleY, logoY;
};

class TakeFrameFormats : public ::testing::TestWithParam<FormatCase> {};

std::string formatCaseName (const ::testing::TestParamInfo<FormatCase>& c)
{
    return "format" + std::to_string (c.param.format);
}

// Each format's frame: the size, the accent bar, the capture band's edges, the title line and
// the logo line where the layout puts them, in the light palette.
TEST_P (TakeFrameFormats, PartsSitWhereTheFormatPutsThem)
{
    const auto c = GetParam();
    const TakeBrandPaths brand;
    VideoTakeSettings settings;
    settings.format = c.format;
    settings.view = 1;
    const auto frame = renderTakeFrame (brand, settings, flatCapture (c.width, c.bandHeight + 400, captureColour));
    const auto& light = design::lightPalette();

    ASSERT_EQ (frame.getWidth(), c.width);
    ASSERT_EQ (frame.getHeight(), c.height);
    EXPECT_EQ (frame.getFormat(), juce::Image::ARGB);

    const int cx = c.width / 2;
    EXPECT_EQ (at (frame, 4, 4), light[0]);
    EXPECT_EQ (at (frame, c.width - 5, c.height - 5), light[0]);
    EXPECT_EQ (at (frame, cx, c.accentTop + 2), design::accentColour);
    const bool barOverBand = c.accentTop + 2 >= c.bandTop; // 1:1 and 16:9: drawn over the capture
    EXPECT_EQ (at (frame, cx - 30, c.accentTop + 2), barOverBand ? captureColour : light[0]) << "the bar is 48 wide";

    // A capture taller than the band is cut at the band's edges.
    EXPECT_EQ (at (frame, 10, c.bandTop), captureColour);
    EXPECT_EQ (at (frame, 10, c.bandTop + c.bandHeight - 1), captureColour);
    EXPECT_EQ (at (frame, 10, c.bandTop - 1), light[0]);
    EXPECT_EQ (at (frame, 10, c.bandTop + c.bandHeight), light[0]);

    // "native take", centred on its line (the ink sits a little above the line's centre: the
    // text has ascenders and no descenders).
    const int bandBottom = c.bandTop + c.bandHeight;
    const int logoTop = (int) c.logoY - 25;
    const auto title = inkBounds (frame, juce::jmax (bandBottom, (int) c.titleY - 40), juce::jmin (logoTop, (int) c.titleY + 40), light[0]);
    ASSERT_FALSE (title.isEmpty());
    EXPECT_NEAR (title.getCentreX(), cx, 2);
    EXPECT_NEAR (title.getCentreY(), c.titleY, 8);

    // "by" and the logo, 50 high, centred as a group.
    const auto logoLine = inkBounds (frame, (int) c.logoY - 40, (int) c.logoY + 40, light[0]);
    ASSERT_FALSE (logoLine.isEmpty());
    EXPECT_NEAR (logoLine.getCentreX(), cx, 2);
    EXPECT_NEAR (logoLine.getHeight(), 50, 2);
    EXPECT_NEAR (logoLine.getCentreY(), c.logoY, 2);
}

INSTANTIATE_TEST_SUITE_P (Formats, TakeFrameFormats, ::testing::Values (
    FormatCase { 0, 1080, 1920, 375, 410, 1080, 1542.5f, 1670.0f },
    FormatCase { 1, 1080, 1350, 250, 265, 840, 1157.5f, 1250.0f },
    FormatCase { 2, 1080, 1080, 205, 205, 700, 947.5f, 1030.0f },
    FormatCase { 3, 1920, 1080, 200, 185, 760, 962.5f, 1025.0f }), formatCaseName);

// The wordmark fills its box (590 × 100 at the top of a portrait frame) in proportion, centred.
TEST (TakeFrame, WordmarkFitsItsBox)
{
    const TakeBrandPaths brand;
    const auto frame = renderTakeFrame (brand, {}, {});
    const auto ink = inkBounds (frame, 230, 360, design::lightPalette()[0]);
    ASSERT_FALSE (ink.isEmpty());
    EXPECT_GE (ink.getX(), 540 - 295 - 1);
    EXPECT_LE (ink.getRight(), 540 + 295 + 1);
    EXPECT_GE (ink.getY(), 245 - 1);
    EXPECT_LE (ink.getBottom(), 345 + 1);
    EXPECT_TRUE (std::abs (ink.getWidth() - 590) <= 3 || std::abs (ink.getHeight() - 100) <= 3) << ink.toString();
    EXPECT_NEAR (ink.getCentreX(), 540, 2);
}

// Without a capture (the panel's preview) the band is background; a visualizer capture sits
// at the band's top, a whole-editor capture in its middle.
TEST (TakeFrame, CapturePlacementFollowsTheView)
{
    const TakeBrandPaths brand;
    const auto& light = design::lightPalette();
    VideoTakeSettings settings; // format 0: band 410..1490

    const auto empty = renderTakeFrame (brand, settings, {});
    for (int y : { 410, 800, 1489 })
        EXPECT_EQ (at (empty, 540, y), light[0]) << y;

    const auto capture = flatCapture (600, 300, captureColour);
    const auto pad = renderTakeFrame (brand, settings, capture);
    EXPECT_EQ (at (pad, 540, 410), captureColour);
    EXPECT_EQ (at (pad, 240, 709), captureColour);
    EXPECT_EQ (at (pad, 239, 500), light[0]) << "centred across: 240..839";
    EXPECT_EQ (at (pad, 540, 710), light[0]);

    settings.view = 1;
    const auto editor = renderTakeFrame (brand, settings, capture);
    EXPECT_EQ (at (editor, 540, 410 + 390), captureColour);
    EXPECT_EQ (at (editor, 540, 410 + 389), light[0]);
    EXPECT_EQ (at (editor, 540, 410 + 689), captureColour);
    EXPECT_EQ (at (editor, 540, 410 + 690), light[0]);
}

// Focus zoom: the band's edges fade into the background and the cursor ring is drawn only
// while its alpha is above zero.
TEST (TakeFrame, FocusZoomFadesTheEdgesAndDrawsTheCursor)
{
    const TakeBrandPaths brand;
    const auto& light = design::lightPalette();
    VideoTakeSettings settings;
    settings.view = 1;
    settings.focusZoom = true;
    const auto capture = flatCapture (1080, 1080, captureColour);

    const auto noCursor = renderTakeFrame (brand, settings, capture, { 300.0f, 500.0f, 0.0f });
    EXPECT_EQ (at (noCursor, 540, 412), light[0]) << "opaque background down to 4 px into the band";
    EXPECT_EQ (at (noCursor, 540, 1490 - 3), light[0]);
    EXPECT_EQ (at (noCursor, 540, 410 + 112 + 2), captureColour) << "fade depth min(0.14 × 1080, 112)";
    EXPECT_GT (channelDistance (at (noCursor, 540, 410 + 56), captureColour), 20) << "half-way through the fade";
    EXPECT_EQ (at (noCursor, 300 + 11, 410 + 500), captureColour) << "no ring at alpha 0";

    const auto withCursor = renderTakeFrame (brand, settings, capture, { 300.0f, 500.0f, 1.0f });
    EXPECT_LT (channelDistance (at (withCursor, 300 + 11, 410 + 500), light[3]), 40) << "the ring in the text colour";
    EXPECT_EQ (at (withCursor, 300, 410 + 500), captureColour) << "the ring is hollow";

    settings.focusZoom = false;
    const auto plain = renderTakeFrame (brand, settings, capture, { 300.0f, 500.0f, 1.0f });
    EXPECT_EQ (at (plain, 540, 412), captureColour);
    EXPECT_EQ (at (plain, 300 + 11, 410 + 500), captureColour);
}

// The title line: a long line shrinks to leave 100 px each side; title and subtitle together
// are centred as one line.
TEST (TakeFrame, TitleLineScalesAndCentres)
{
    const TakeBrandPaths brand;
    const auto background = design::lightPalette()[0];
    VideoTakeSettings settings;
    settings.title = juce::String::repeatedString ("W", 100);
    const auto longLine = renderTakeFrame (brand, settings, {});
    const auto ink = inkBounds (longLine, 1500, 1590, background);
    EXPECT_GE (ink.getX(), 99);
    EXPECT_LE (ink.getRight(), 1080 - 99);
    EXPECT_GT (ink.getWidth(), 860) << "scaled to 880 wide, not further";

    settings.title = "Night drive";
    settings.subtitle = "  wet 40 %  ";
    const auto both = renderTakeFrame (brand, settings, {});
    const auto pair = inkBounds (both, 1500, 1590, background);
    EXPECT_NEAR (pair.getCentreX(), 540, 2);
    settings.subtitle = {};
    const auto titleOnly = inkBounds (renderTakeFrame (brand, settings, {}), 1500, 1590, background);
    EXPECT_GT (pair.getWidth(), titleOnly.getWidth() + 100) << "\"/ wet 40 %\" follows the title";
}

// A dark take renders with the dark palette whatever the calling thread's theme, and leaves
// the thread's theme as it was.
TEST (TakeFrame, TakeThemeIsIndependentOfTheThreadTheme)
{
    const TakeBrandPaths brand;
    design::setThreadThemeMode (0);
    VideoTakeSettings settings;
    settings.darkMode = true;
    const auto dark = renderTakeFrame (brand, settings, {});
    EXPECT_EQ (at (dark, 4, 4), design::darkPalette()[0]);
    EXPECT_EQ (design::getThreadThemeMode(), 0);

    design::setThreadThemeMode (1);
    settings.darkMode = false;
    const auto light = renderTakeFrame (brand, settings, {});
    EXPECT_EQ (at (light, 4, 4), design::lightPalette()[0]);
    EXPECT_EQ (design::getThreadThemeMode(), 1);
    design::setThreadThemeMode (-1);
}
} // namespace take_frame_composition_test
