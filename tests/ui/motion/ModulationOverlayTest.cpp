/*
 * Checks that ModulationOverlay marks each registered control routed to an LFO, in the even mix of
 * the routed LFOs' colours, and that it stays off the mouse and repaints only what changed. The
 * fixture puts four controls in a root component: a rotary slider with the glassOrb property, a
 * linear slider, a combo box and a bare component with dnaRungTrackOffset. It then lays the
 * overlay over the whole root and registers each control with a parameter ID. Tests change routes
 * on the processor, snapshot the root under theme 0 and compare sampled pixels with
 * design::lfoColours. They also read the overlay's target records and the counts returned by
 * repaintRoutedTargets.
 */
#include "EditorTestSupport.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/GlassOrb.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/Palette.h"
#include "ui/motion/ModulationOverlay.h"

#include <gtest/gtest.h>

namespace modulation_overlay_test
{

using namespace kestrimon::test;

// The overlay is added after the four controls, so it is painted above them. Registration order
// makes getTargets()[0] the orb ("mix"), [1] the lane ("x"), [2] the box ("mode") and [3] the rung
// ("dna3gene2"), and the tests index by that order.
struct OverlayFixture : ::testing::Test
{
    OverlayFixture()
    {
        // The root draws with the custom look, so slider layout and orb geometry come from it; the
        // destructor clears the pointer again before any member is torn down.
        root.setLookAndFeel (&look);
        host.addAndMakeVisible (root);
        root.setBounds (0, 0, 600, 300);
        for (auto* c : std::initializer_list<juce::Component*> { &orb, &lane, &box, &rung })
            root.addAndMakeVisible (c);
        orb.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        orb.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        orb.getProperties().set ("glassOrb", true);
        orb.setRange (0.0, 1.0);
        orb.setBounds (40, 40, 100, 100);
        lane.setSliderStyle (juce::Slider::LinearHorizontal);
        lane.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        lane.setRange (0.0, 1.0);
        lane.setBounds (200, 60, 200, 30);
        box.setBounds (200, 150, 160, 36);
        // ARungGetsADotOnItsTrack reads this offset back as the 10 in its expected dot height.
        rung.getProperties().set ("dnaRungTrackOffset", 10);
        rung.setBounds (420, 150, 120, 30);
        root.addAndMakeVisible (overlay);
        // The overlay spans the root's full bounds, so snapshot pixel coordinates and control
        // bounds share one coordinate space.
        overlay.setBounds (root.getLocalBounds());
        overlay.registerTarget (orb, "mix");
        overlay.registerTarget (lane, "x");
        overlay.registerTarget (box, "mode");
        overlay.registerTarget (rung, "dna3gene2");
    }
    ~OverlayFixture() override { root.setLookAndFeel (nullptr); }

    juce::Image shot()
    {
        // The theme is pinned only while the snapshot is taken, so the expected palette colours
        // hold. Passing true includes the children, and scale 1.0 keeps one image pixel per root
        // unit.
        const design::ThemeScope theme (0);
        return root.createComponentSnapshot (root.getLocalBounds(), true, 1.0f);
    }
    static juce::Colour at (const juce::Image& image, juce::Point<float> p) { return image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y)); }
    /** Top of the ring at value 0.5 (angle 0). */
    juce::Point<float> orbDot() const
    {
        const auto area = orb.getBounds().toFloat();
        // With range 0..1 the value 0.5 sits at angle 0, so the mark is straight above the centre,
        // 1.23 projected radii out. The orb's bounds (40, 40, 100, 100) put that centre at (90,
        // 90).
        return { area.getCentreX(), area.getCentreY() - design::orbProjectedRadius (area, 0.0f) * 1.23f };
    }

    KestrimonProcessor processor { false };
    KestrimonLook look;
    DesktopHost host { 620, 320 };
    juce::Component root;
    juce::Slider orb, lane;
    juce::ComboBox box;
    juce::Component rung;
    // The overlay is declared last, so it is built after the root and controls it watches and
    // destroyed before them.
    ModulationOverlay overlay { processor, root };
};

// Bit i of the mask selects LFO i, and the result is a running average in LFO order. 0b0101 mixes
// LFOs 0 and 2 half and half. For 0b1011, LFOs 0 and 1 are mixed half and half, then LFO 3 is
// blended in at 1/3, giving each a third.
TEST (ModulationOverlayColour, MixesTheRoutedLfosEvenlyInLfoOrder)
{
    const auto& c = design::lfoColours;
    EXPECT_EQ (ModulationOverlay::mixedColour (0b0001), c[0]);
    EXPECT_EQ (ModulationOverlay::mixedColour (0b0101), c[0].interpolatedWith (c[2], 0.5f));
    EXPECT_EQ (ModulationOverlay::mixedColour (0b1011), c[0].interpolatedWith (c[1], 0.5f).interpolatedWith (c[3], 1.0f / 3.0f));
}

// The fixed plain value 0.5 puts the mark at the top of the ring, where orbDot samples. A distance
// under 12 means the mark is drawn there, and over 40 means it is not.
TEST_F (OverlayFixture, ARingDotInTheMixOfLfoOneAndThreeThatBypassingHides)
{
    setPlain (processor, "mix", 0.5f);
    processor.addLfoRoute (0, "mix");
    processor.addLfoRoute (2, "mix");
    const auto mixed = ModulationOverlay::mixedColour (0b0101);
    EXPECT_LT (channelDistance (at (shot(), orbDot()), mixed), 12);
    EXPECT_TRUE (overlay.getTargets()[0].active);
    EXPECT_FLOAT_EQ (overlay.getTargets()[0].displayValue, 0.5f);

    // Every route of both LFOs bypassed: no mark, but still active (one more repaint owed).
    ASSERT_TRUE (processor.setLfoRouteBypass (0, 0, "mix", true));
    ASSERT_TRUE (processor.setLfoRouteBypass (2, 0, "mix", true));
    EXPECT_GT (channelDistance (at (shot(), orbDot()), mixed), 40);
    EXPECT_TRUE (overlay.getTargets()[0].active);

    // One route back: the mark returns, still in the mix of both routed LFOs.
    ASSERT_TRUE (processor.setLfoRouteBypass (2, 0, "mix", false));
    EXPECT_LT (channelDistance (at (shot(), orbDot()), mixed), 12);

    // Unrouted: the next paint leaves it inactive.
    ASSERT_TRUE (processor.removeLfoRoute (0, 0, "mix"));
    ASSERT_TRUE (processor.removeLfoRoute (2, 0, "mix"));
    EXPECT_GT (channelDistance (at (shot(), orbDot()), mixed), 40);
    EXPECT_FALSE (overlay.getTargets()[0].active);
}

// The tick's x is the lane's left edge plus getPositionOfValue(0.25), which is relative to the
// lane. Its y is the centre of the look's track rectangle, shifted from lane coordinates into root
// coordinates by the lane's position.
TEST_F (OverlayFixture, ALinearSliderGetsATickAtItsValue)
{
    setPlain (processor, "x", 0.25f);
    processor.addLfoRoute (1, "x");
    const auto track = look.getSliderLayout (lane).sliderBounds.toFloat() + lane.getPosition().toFloat();
    const juce::Point<float> tick { (float) lane.getX() + (float) lane.getPositionOfValue (0.25), track.getCentreY() };
    const auto image = shot();
    EXPECT_LT (channelDistance (at (image, tick), design::lfoColours[1]), 40);
    EXPECT_LT (channelDistance (at (image, tick.translated (0.0f, 4.0f)), design::lfoColours[1]), 40); // 10 long, across the track
}

// The box's value is 0, so its bar would be empty; the probe 4.2 units from the left edge must
// still hit LFO 4's colour, while one at 12 units must not.
TEST_F (OverlayFixture, ABarUnderOtherControlsNeverShrinksBelowOneUnit)
{
    setPlain (processor, "mode", 0.0f); // live value 0
    processor.addLfoRoute (3, "mode");
    const auto image = shot();
    const auto b = box.getBounds().toFloat();
    EXPECT_LT (channelDistance (at (image, { b.getX() + 4.2f, b.getBottom() - 2.0f }), design::lfoColours[3]), 60);
    EXPECT_GT (channelDistance (at (image, { b.getX() + 12.0f, b.getBottom() - 2.0f }), design::lfoColours[3]), 60);
}

// No plain value is set, so the gene's default applies. The expected dot is inset 8 units at each
// end of the track and sits at the track offset 10 plus 7 plus 1 below the top. For bounds (420,
// 150, 120, 30) that gives (480, 168).
TEST_F (OverlayFixture, ARungGetsADotOnItsTrack)
{
    processor.addLfoRoute (0, "dna3gene2"); // gene 0: the middle of the track
    const auto image = shot();
    const auto r = rung.getBounds().toFloat();
    const juce::Point<float> dot { r.getX() + 8.0f + (r.getWidth() - 16.0f) * 0.5f, r.getY() + 10.0f + 7.0f + 1.0f };
    EXPECT_LT (channelDistance (at (image, dot), design::lfoColours[0]), 30);
}

// A hidden orb gets no mark, yet its repaint area is its bounds (40, 40, 100, 100) grown by 10 on
// every side, giving (30, 30, 120, 120).
TEST_F (OverlayFixture, HiddenControlsDrawNoMarkAndRepaintAreasGrowByTen)
{
    setPlain (processor, "mix", 0.5f);
    processor.addLfoRoute (0, "mix");
    orb.setVisible (false);
    EXPECT_GT (channelDistance (at (shot(), orbDot()), design::lfoColours[0]), 40);
    EXPECT_EQ (overlay.repaintAreaFor (overlay.getTargets()[0]), juce::Rectangle<int> (30, 30, 120, 120));

    // Registering a control again replaces its ID and clears its active flag.
    overlay.registerTarget (lane, "y");
    // The count stays at 4 because registering the same component again overwrites its entry
    // rather than appending one.
    EXPECT_EQ (overlay.getTargets().size(), 4u);
    EXPECT_EQ (overlay.getTargets()[1].parameterId, "y");
    EXPECT_FALSE (overlay.getTargets()[1].active);
    bool self = true, children = true;
    // Both flags false means clicks fall through the overlay to the controls under it.
    overlay.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children); // everything below stays operable
}

// repaintRoutedTargets returns how many marks need a repaint. Painting records what was drawn, so
// after a shot() an unchanged mark counts 0. A moved value, a mark hidden by bypass and a newly
// unrouted target each count once until the next paint.
TEST_F (OverlayFixture, FramesRepaintOnlyMarksThatMoveOrGoAway)
{
    EXPECT_EQ (overlay.repaintRoutedTargets(), 0); // nothing routed
    setPlain (processor, "mix", 0.5f);
    processor.addLfoRoute (0, "mix");
    EXPECT_EQ (overlay.repaintRoutedTargets(), 1);
    shot(); // the mark is drawn
    EXPECT_EQ (overlay.repaintRoutedTargets(), 0); // standing still: no frame needed

    setPlain (processor, "mix", 0.7f); // the value under the mark moved
    EXPECT_EQ (overlay.repaintRoutedTargets(), 1);
    shot();
    ASSERT_TRUE (processor.setLfoRouteBypass (0, 0, "mix", true)); // hidden by bypass: drawn away
    EXPECT_EQ (overlay.repaintRoutedTargets(), 1);
    shot();
    EXPECT_EQ (overlay.repaintRoutedTargets(), 0);

    ASSERT_TRUE (processor.removeLfoRoute (0, 0, "mix")); // unrouted: one more repaint, then none
    EXPECT_EQ (overlay.repaintRoutedTargets(), 1);
    shot();
    EXPECT_EQ (overlay.repaintRoutedTargets(), 0);

    processor.addLfoRoute (1, "x");
    // A routed control that is not visible counts 0, because there is no mark to draw or to erase.
    lane.setVisible (false); // routed but hidden: nothing to draw
    EXPECT_EQ (overlay.repaintRoutedTargets(), 0);
}
} // namespace modulation_overlay_test
