// The motion strip in a real host's window, driven with the X server's pointer and read back from
// the server: its captions name the controls it shows, with Motion running too.

#include "DrivenEditor.h"
#include "HostEditorSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace host_motion_strip_test
{
using namespace kestrimon::test;

namespace
{
const juce::Rectangle<float> strip { 258.0f, 678.0f, 884.0f, 44.0f };
const juce::Point<float> restingPlace { 10.0f, 450.0f }; // the margin left of the corner cards: no control, no tooltip

juce::Rectangle<int> inPixels (const juce::Image& image, juce::Rectangle<float> design)
{
    return (design * ((float) image.getWidth() / 1400.0f)).toNearestInt();
}

int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

/** Pixels of a design rectangle that differ clearly between two shots. */
int changedPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<float> design)
{
    const auto area = inPixels (a, design);
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            changed += channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > 24 ? 1 : 0;
    return changed;
}

/** Pixels of a design rectangle that stand out from the strip's plate (sampled right of the
    last slider, where nothing is drawn on it). */
int inkPixels (const juce::Image& image, juce::Rectangle<float> design)
{
    const auto plateAt = inPixels (image, { 1133.0f, 699.0f, 1.0f, 1.0f }).getPosition();
    const auto plate = image.getPixelAt (plateAt.x, plateAt.y);
    const auto area = inPixels (image, design);
    int ink = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink += channelDistance (image.getPixelAt (x, y), plate) > 40 ? 1 : 0;
    return ink;
}

/** A shot once the strip has stopped changing (its cross-fade done): two shots ten frames apart
    that agree over the strip; an invalid image when it never settles. */
juce::Image settledShot (DrivenEditor& driven)
{
    auto last = driven.shot();
    for (int attempt = 0; attempt < 60; ++attempt)
    {
        if (! driven.frames (10))
            return {};
        auto next = driven.shot();
        if (changedPixels (last, next, strip) == 0)
            return next;
        last = next;
    }
    return {};
}

const std::array<juce::Rectangle<float>, 3> letterAreas { { { 380.0f, 682.0f, 16.0f, 36.0f },
                                                            { 628.0f, 682.0f, 16.0f, 36.0f },
                                                            { 876.0f, 682.0f, 16.0f, 36.0f } } };
const juce::Rectangle<float> motionRateCaption { 762.0f, 682.0f, 177.0f, 11.0f };
const juce::Rectangle<float> depthCaption { 951.0f, 682.0f, 177.0f, 11.0f };
} // namespace

// Motion switched on with its toggle, then the back arrow: the X, Y, Z sliders show with their
// letters, as in manual mode, and no "RATE" or "DEPTH" lies over them.
TEST (HostMotionStrip, WithMotionRunningTheBackArrowsSlidersKeepTheirLetters)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    host.prepare (48000.0, 512);
    auto* mode = host.findParameter ("mode");
    ASSERT_NE (mode, nullptr);
    ASSERT_EQ (mode->getValue(), 0.0f) << "manual at first";

    DrivenEditor driven (host);
    ASSERT_NE (driven.editor.view, nullptr);
    ASSERT_TRUE (driven.open());
    driven.moveTo (restingPlace);
    const auto manual = settledShot (driven);
    ASSERT_TRUE (manual.isValid());
    savePng (manual, "host-motion-strip-manual.png");
    for (const auto& letter : letterAreas)
        EXPECT_GT (inkPixels (manual, letter), 8) << "manual mode draws the letters";

    // Motion on: its settings, with their captions over the rate and depth.
    ASSERT_TRUE (driven.clickComponent ("Motion"));
    ASSERT_TRUE (driven.waitFor ([&] { return mode->getValue() > 0.0f; }));
    driven.moveTo (restingPlace);
    const auto settings = settledShot (driven);
    ASSERT_TRUE (settings.isValid());
    savePng (settings, "host-motion-strip-settings.png");
    EXPECT_LT (inkPixels (settings, letterAreas[0]), 4) << "no letters over the Motion settings";

    // The back arrow: the sliders again, Motion still running.
    ASSERT_TRUE (driven.clickComponent ("motion-panel-back"));
    driven.moveTo (restingPlace);
    const auto back = settledShot (driven);
    ASSERT_TRUE (back.isValid());
    savePng (back, "host-motion-strip-back.png");
    EXPECT_GT (mode->getValue(), 0.0f);

    for (const auto& letter : letterAreas)
    {
        EXPECT_GT (inkPixels (back, letter), 8) << "the letters show beside the sliders";
        EXPECT_LE (changedPixels (manual, back, letter), 2) << "the letters as manual mode draws them";
    }
    // The caption rows over the Y and Z sliders look as they do in manual mode, where no
    // caption is drawn there.
    EXPECT_LE (changedPixels (manual, back, motionRateCaption), 2) << "no RATE over the Y slider";
    EXPECT_LE (changedPixels (manual, back, depthCaption), 2) << "no DEPTH over the Z slider";
}
} // namespace host_motion_strip_test
