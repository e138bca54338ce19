/*
 * Tests the editor window and the pure layout rules behind it: opening sizes and the stored state
 * reset on opening, layout and interface scale, what the motion strip shows and enables,
 * cross-fades, the automatic ECO probe, meter and footer text, the status strip, the brand
 * button's morph and the frame loop. Rules in the editor namespace, EcoProbe and BrandButton are
 * called directly with table-driven cases. The other tests build a processor and its editor and
 * drive refreshFrame with injected times. ECO and dark mode are shared interface settings, so
 * tests that change them set them back before they end, with ECO on.
 */
#include "EditorTestSupport.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/BrandButton.h"
#include "ui/design/Palette.h"
#include "ui/shell/CanvasReadouts.h"
#include "ui/shell/EcoProbe.h"
#include "ui/shell/EditorLayoutRules.h"
#include "ui/shell/InterfaceSettings.h"
#include "ui/shell/KestrimonEditor.h"
#include "EditorTestAccess.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace editor_window_test
{

using namespace kestrimon::test;

// The width is stored before createEditor so that the editor opens at the size derived from it;
// the default of 1260 opens at 1260 by 900.
struct OpenEditor
{
    explicit OpenEditor (int storedWidth = 1260)
    {
        processor.editorWidth.store (storedWidth);
        editor.reset (static_cast<KestrimonEditor*> (processor.createEditor()));
        // Temporary windows keep their size under the test display's window manager.
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }
    ~OpenEditor()
    {
        editor->removeFromDesktop();
        editor.reset();
    }

    KestrimonProcessor processor { false };
    std::unique_ptr<KestrimonEditor> editor;
};

//==============================================================================
struct StoredWidthCase
{
    // stored is what editorWidth holds before opening; width and height are the window size
    // expected and also expected to be stored back.
    int stored, width, height;
};

class EditorOpeningSize : public ::testing::TestWithParam<StoredWidthCase> {};

TEST_P (EditorOpeningSize, FollowsTheStoredWidth)
{
    const auto c = GetParam();
    OpenEditor open (c.stored);
    EXPECT_EQ (open.editor->getWidth(), c.width);
    EXPECT_EQ (open.editor->getHeight(), c.height);
    EXPECT_EQ (open.processor.editorWidth.load(), c.width); // every layout stores the size
    EXPECT_EQ (open.processor.editorHeight.load(), c.height);
}

// Widths of 0 and below fall to the 1120 by 800 minimum, and 5000 is capped at 3500 by 2500. In
// every case the height is width × 1000 / 1400, so 1260 gives 900.
INSTANTIATE_TEST_SUITE_P (Widths, EditorOpeningSize,
                          ::testing::Values (StoredWidthCase { 0, 1120, 800 }, StoredWidthCase { -40, 1120, 800 },
                                             StoredWidthCase { 5000, 3500, 2500 }, StoredWidthCase { 1260, 1260, 900 }));

// Opening resets the stored page: both tab flags go false, the zoom is cleared to 0, and a corner
// of 12 is clamped to 7, the last of corners 0 to 7.
TEST (EditorOpening, StartsOnTheVectorPageFittedAndClampsTheCorner)
{
    KestrimonProcessor processor { false };
    processor.editorLFOTab.store (true);
    processor.editorEvolveTab.store (true);
    processor.editorZoom.store (1.5f);
    processor.editorCorner.store (12);
    // The editor is never put on the desktop; the checks read only what createEditor left in the
    // processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_FALSE (processor.editorLFOTab.load());
    EXPECT_FALSE (processor.editorEvolveTab.load());
    EXPECT_EQ (processor.editorZoom.load(), 0.0f);
    EXPECT_EQ (processor.editorCorner.load(), 7);
}

//==============================================================================
struct ScaleCase
{
    int width, height;
    float scale;
};

class EditorLayoutScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P (EditorLayoutScale, IsTheSmallerRatioToTheDesignSize)
{
    const auto c = GetParam();
    EXPECT_FLOAT_EQ (editor::layoutScaleFor (c.width, c.height), c.scale);
}

// The design size is 1400 by 1000. 2100 by 1500 gives 1.5 on both axes, while 2100 by 1000 gives
// 1.5 and 1.0 and takes the smaller, 1.0.
INSTANTIATE_TEST_SUITE_P (Windows, EditorLayoutScale,
                          ::testing::Values (ScaleCase { 1400, 1000, 1.0f }, ScaleCase { 2100, 1500, 1.5f },
                                             ScaleCase { 1120, 800, 0.8f }, ScaleCase { 2100, 1000, 1.0f }));

struct InterfaceSizeCase
{
    float item;
    juce::Rectangle<int> display;
    int width, height;
};

class EditorInterfaceSize : public ::testing::TestWithParam<InterfaceSizeCase> {};

TEST_P (EditorInterfaceSize, IsLimitedByTheDisplayAndAtLeast80Percent)
{
    const auto c = GetParam();
    const auto size = editor::interfaceScaleWindowSize (c.item, c.display);
    EXPECT_EQ (size.x, c.width);
    EXPECT_EQ (size.y, c.height);
}

// On a large display the size is the scale times 1400 by 1000, so 0.875 gives 1225 by 875. A 1920
// by 1080 display holds 2.0 down to 1386 by 990. The 1160-wide and 880-high displays fall to the
// 1120 by 800 floor, and an empty area limits nothing, so 1.5 gives 2100 by 1500.
INSTANTIATE_TEST_SUITE_P (Items, EditorInterfaceSize,
                          ::testing::Values (InterfaceSizeCase { 2.0f, { 0, 0, 1920, 1080 }, 1386, 990 },
                                             InterfaceSizeCase { 1.0f, { 0, 0, 3840, 2160 }, 1400, 1000 },
                                             InterfaceSizeCase { 0.875f, { 0, 0, 3840, 2160 }, 1225, 875 },
                                             InterfaceSizeCase { 2.0f, { 0, 0, 1160, 2000 }, 1120, 800 },
                                             InterfaceSizeCase { 2.0f, { 0, 0, 3000, 880 }, 1120, 800 },
                                             InterfaceSizeCase { 1.5f, {}, 2100, 1500 }));

// setInterfaceScale sizes the window for the display it is on and clears the stored zoom; a scale
// of 0 leaves the bounds as they were.
TEST (EditorInterfaceScale, SizesTheWindowOnItsDisplayAndFitWindowOnlyLaysOut)
{
    OpenEditor open;
    auto& e = *open.editor;
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (e.getScreenBounds());
    ASSERT_NE (display, nullptr);

    for (const auto item : { 1.0f, 2.0f, 0.5f })
    {
        // The zoom is set to 1 before each call, so reading 0 afterwards shows that this call
        // cleared it.
        open.processor.editorZoom.store (1.0f);
        e.setInterfaceScale (item);
        const auto expected = editor::interfaceScaleWindowSize (item, display->userArea);
        EXPECT_EQ (e.getWidth(), expected.x) << item;
        EXPECT_EQ (e.getHeight(), expected.y) << item;
        EXPECT_EQ (open.processor.editorZoom.load(), 0.0f);
        // The layout scale must follow the new window size by the same rule as layoutScaleFor.
        EXPECT_FLOAT_EQ (e.getLayoutScale(), editor::layoutScaleFor (expected.x, expected.y));
    }

    const auto before = e.getBounds();
    e.setInterfaceScale (0.0f);
    EXPECT_EQ (e.getBounds(), before);
}

//==============================================================================
TEST (EditorMotionStrip, WithTheSequencerOnOnlyTheSequenceControlsShow)
{
    // motionStripViews takes (sequencer on, xyz view, mode, clock); with the sequencer on, neither
    // the view nor the mode changes what shows.
    for (const auto xyz : { true, false })
        for (const auto mode : { 0.0f, 1.0f, 2.0f })
        {
            const auto v = editor::motionStripViews (true, xyz, mode, 1.0f);
            EXPECT_FALSE (v.backArrow || v.motionToggle || v.xyz || v.modeAndShape || v.depth || v.motionDivision || v.motionRate);
            // With clock 1.0 the sequencer shows its rate and hides its division.
            EXPECT_TRUE (v.seqClockAndLanes && v.seqRate && ! v.seqDivision);
        }

    OpenEditor open;
    auto& e = *open.editor;
    // The same state is set on the live editor with the clock at 0, the host clock, and resized
    // applies the rule's views to the controls.
    setPlain (open.processor, "sequence", 1.0f);
    setPlain (open.processor, "seqclock", 0.0f);
    setPlain (open.processor, "mode", 2.0f);
    e.resized();
    for (auto* c : KestrimonEditorTestAccess::motionControls (e))
        EXPECT_FALSE (c->isVisible());
    const auto sequence = KestrimonEditorTestAccess::sequenceControls (e);
    // Indices 0 to 4 follow the accessor's order: the clock box, the smooth, swing and humanize
    // sliders, and the division box.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_TRUE (sequence[i]->isVisible()) << i; // host sync: the division, not the rate
    EXPECT_FALSE (sequence[5]->isVisible());
}

struct StripCase
{
    bool xyz;
    float mode;
    bool xyzSliders, modeAndShape, division, rate;
};

class EditorMotionStripViews : public ::testing::TestWithParam<StripCase> {};

TEST_P (EditorMotionStripViews, FollowTheViewAndMode)
{
    const auto c = GetParam();
    const auto v = editor::motionStripViews (false, c.xyz, c.mode, 0.0f);
    EXPECT_TRUE (v.backArrow && v.motionToggle);
    EXPECT_EQ (v.xyz, c.xyzSliders);
    EXPECT_EQ (v.modeAndShape, c.modeAndShape);
    EXPECT_EQ (v.depth, c.modeAndShape);
    EXPECT_EQ (v.motionDivision, c.division);
    EXPECT_EQ (v.motionRate, c.rate);
    EXPECT_FALSE (v.seqClockAndLanes || v.seqDivision || v.seqRate);
}

// In the xyz view only the sliders show. Otherwise shape and depth show, modes 0 and 1 show the
// rate, and mode 2 shows the division in its place.
INSTANTIATE_TEST_SUITE_P (Views, EditorMotionStripViews,
                          ::testing::Values (StripCase { true, 2.0f, true, false, false, false },
                                             StripCase { false, 0.0f, false, true, false, true },
                                             StripCase { false, 1.0f, false, true, false, true },
                                             StripCase { false, 2.0f, false, true, true, false }));

struct CaptionCase
{
    const char* name;
    bool seq, xyz;
    float mode, clock;
    std::vector<juce::String> captions;
};

class EditorMotionStripCaptions : public ::testing::TestWithParam<CaptionCase> {};

// The captions name the controls the strip shows, whatever the mode: with Motion running, the
// back arrow's X, Y, Z sliders keep their letters and no rate or depth caption lies over them.
TEST_P (EditorMotionStripCaptions, NameWhatTheStripShows)
{
    const auto c = GetParam();
    const auto views = editor::motionStripViews (c.seq, c.xyz, c.mode, c.clock);
    std::vector<juce::String> texts;
    for (const auto& caption : editor::motionStripCaptions (views))
    {
        texts.emplace_back (caption.text);
        // Every caption must lie in the strip from x 258 to 1142 and y 678 to 722.
        EXPECT_TRUE (juce::Rectangle<float> (258.0f, 678.0f, 884.0f, 44.0f).contains (caption.area)) << caption.text;
    }
    EXPECT_EQ (texts, c.captions);
    // Exactly one X caption appears when the sliders show, and one DEPTH caption when the depth
    // control shows.
    const auto letters = std::count (texts.begin(), texts.end(), "X");
    EXPECT_EQ (letters == 1, views.xyz);
    EXPECT_EQ (std::count (texts.begin(), texts.end(), "DEPTH") == 1, views.depth);
}

// The last argument turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P (
    Strip, EditorMotionStripCaptions,
    ::testing::Values (CaptionCase { "ManualXyz", false, true, 0.0f, 0.0f, { "X", "Y", "Z" } },
                       CaptionCase { "FreeMotionBackToXyz", false, true, 1.0f, 0.0f, { "X", "Y", "Z" } },
                       CaptionCase { "SyncedMotionBackToXyz", false, true, 2.0f, 1.0f, { "X", "Y", "Z" } },
                       CaptionCase { "ManualSettings", false, false, 0.0f, 0.0f, { "RATE", "DEPTH" } },
                       CaptionCase { "FreeSettings", false, false, 1.0f, 0.0f, { "RATE", "DEPTH" } },
                       CaptionCase { "SyncedSettingsShowOnlyDepth", false, false, 2.0f, 0.0f, { "DEPTH" } },
                       CaptionCase { "SequenceHostClockHasNoRate", true, true, 1.0f, 0.0f, { "SEQUENCE", "GLIDE", "SWING", "HUMANIZE" } },
                       CaptionCase { "SequenceFreeClock", true, false, 2.0f, 1.0f, { "SEQUENCE", "GLIDE", "SWING", "HUMANIZE", "RATE" } }),
    [] (const ::testing::TestParamInfo<CaptionCase>& caseInfo) { return std::string (caseInfo.param.name); });

struct StateCase
{
    bool seq;
    float mode, clock;
    editor::MotionStripStates expected;
};

class EditorMotionStripStates : public ::testing::TestWithParam<StateCase> {};

// What takes input follows the mode and the clock; what shows is the layout's (above), so in
// manual mode the rate and depth show, disabled.
TEST_P (EditorMotionStripStates, FollowTheModeAndTheClock)
{
    const auto c = GetParam();
    // motionStripStates takes no view flag: what accepts input depends only on the sequencer, the
    // mode and the clock.
    const auto s = editor::motionStripStates (c.seq, c.mode, c.clock);
    EXPECT_EQ (s.shape, c.expected.shape);
    EXPECT_EQ (s.depth, c.expected.depth);
    EXPECT_EQ (s.motionDivision, c.expected.motionDivision);
    EXPECT_EQ (s.motionRate, c.expected.motionRate);
    EXPECT_EQ (s.seqLanesAndClock, c.expected.seqLanesAndClock);
    EXPECT_EQ (s.seqDivision, c.expected.seqDivision);
    EXPECT_EQ (s.seqRate, c.expected.seqRate);
}

INSTANTIATE_TEST_SUITE_P (States, EditorMotionStripStates,
                          ::testing::Values (StateCase { false, 0.0f, 0.0f, { false, false, false, false, false, false, false } },
                                             StateCase { false, 1.0f, 0.0f, { true, true, false, true, false, false, false } },
                                             StateCase { false, 2.0f, 1.0f, { true, true, true, false, false, false, false } },
                                             StateCase { true, 1.0f, 0.0f, { false, false, false, false, true, true, false } },
                                             StateCase { true, 2.0f, 1.0f, { false, false, false, false, true, false, true } }));

TEST (EditorMotionStrip, TheFrameLoopKeepsTheLayoutsViewOfTheRateKnob)
{
    OpenEditor open;
    auto& e = *open.editor;
    // The view flag is set directly to the settings view, as the back arrow would set it, before
    // laying out again.
    e.xyzShown = false; // the back arrow's view in manual mode
    e.resized();
    // Frame times are injected, starting well ahead of the design clock and stepping by one 30 Hz
    // frame, so the per-frame updates run over the layout four times.
    auto now = design::nowSeconds() + 100.0;
    for (int i = 0; i < 4; ++i)
        e.refreshFrame (now += 1.0 / 30.0);
    // Index 8 of the motion controls is the rate knob. The frame loop must leave it shown, as the
    // layout chose, but disabled in manual mode.
    auto& rate = *KestrimonEditorTestAccess::motionControls (e)[8];
    EXPECT_TRUE (rate.isVisible());
    EXPECT_FALSE (rate.isEnabled());
}

//==============================================================================
TEST (EditorTransitions, AResizeEndsTheCrossFadesAndTheSameSizeDoesNot)
{
    OpenEditor open;
    auto& e = *open.editor;
    // Each region is one area's cross-fade; a progress of 1 means that fade is over.
    auto& slots = e.getTransitions().regions;

    for (auto& s : slots)
        s.progress.store (0.25f);
    e.resized(); // same size
    for (auto& s : slots)
        EXPECT_EQ (s.progress.load(), 0.25f);

    // An actual size change ends every fade, setting each progress to 1.
    e.setSize (1400, 1000);
    for (auto& s : slots)
        EXPECT_EQ (s.progress.load(), 1.0f);
}

TEST (EditorTransitions, RegionsAdvanceByTheirDurations)
{
    editor::Transitions t;
    t.regions[0].progress.store (0.0f);
    t.regions[1].progress.store (0.0f);
    // 0.09 s moves region 0 by 0.45 and region 1 by 0.5, so their durations are 0.2 s and 0.18 s;
    // region 2 was at rest and stays at 1.
    t.advanceRegions (0.09f);
    EXPECT_NEAR (t.regions[0].progress.load(), 0.45f, 1e-6f);
    EXPECT_NEAR (t.regions[1].progress.load(), 0.5f, 1e-6f);
    EXPECT_EQ (t.regions[2].progress.load(), 1.0f);
    // However long the step, progress stops at 1.
    t.advanceRegions (1.0f);
    EXPECT_EQ (t.regions[0].progress.load(), 1.0f);
}

TEST (EditorTransitions, TheSequencePaletteSwitchCrossFadesTheRowRightOfIt)
{
    OpenEditor open;
    auto& e = *open.editor;
    // ECO goes off both in the setting and in the editor's applied state, because cross-fades are
    // requested only with ECO off.
    e.setEcoModeSetting (ecoOff);
    e.applyEcoMode (false);
    auto& slot = e.getTransitions().regions[2];
    const auto before = slot.requests.load();
    auto& grid = e.getSequenceGrid();
    // Placing the grid fixes the area the switch fades, and the expected rectangle is measured
    // from this placement.
    grid.setBounds (28, 856, 1344, 108);
    e.sequencePaletteSwitching();
    EXPECT_EQ (slot.requests.load(), before + 1);
    EXPECT_EQ (slot.area, juce::Rectangle<float> (464.0f, 858.0f, 806.0f, 48.0f)); // x = ceil (28 + 444 − 8)
    e.setEcoModeSetting (ecoOn);
}

TEST (EditorEco, SwitchingOnEndsRegionFadesAndKeepsACalloutOpening)
{
    OpenEditor open;
    auto& e = *open.editor;
    e.setEcoModeSetting (ecoOff);
    e.applyEcoMode (false);
    auto& t = e.getTransitions();
    t.regions[1].progress.store (0.5f);
    t.window.window = { 0.2f, 0.2f, 0.5f, 0.5f };
    t.window.progress.store (0.3f);
    // Switching ECO on completes the region fades but leaves the window fade where it was.
    e.applyEcoMode (true);
    EXPECT_EQ (t.regions[1].progress.load(), 1.0f);
    EXPECT_EQ (t.window.progress.load(), 0.3f);
    e.setEcoModeSetting (ecoOn);
}

//==============================================================================
// The automatic ECO probe, driven by an injected clock: one call per second of (time,
// presented frames) at a given frame rate.
struct ProbeStep
{
    double now;
    int fps;           // presented frames per second since the previous step
    bool permitted;
    bool eco;          // the decision
    // armed turns true once a full window has been measured. slowWindows counts consecutive slow
    // windows after that; in the first sequence ECO latches when the count reaches 2.
    bool armed;
    int slowWindows;
};

class EcoProbeSequence : public ::testing::TestWithParam<std::vector<ProbeStep>> {};

TEST_P (EcoProbeSequence, DecidesEachWindow)
{
    // A single probe is fed a running frame count, as a frame counter would supply it.
    EcoProbe probe;
    int frames = 0;
    double last = 0.0;
    for (size_t i = 0; i < GetParam().size(); ++i)
    {
        const auto& s = GetParam()[i];
        // fps is a rate, so the count grows by fps times the seconds since the previous step; 25
        // fps over 1 s adds 25.
        frames += juce::roundToInt (s.fps * (s.now - last));
        last = s.now;
        // decide returns whether ECO should be on; the armed state and the slow-window count are
        // also checked after every step.
        EXPECT_EQ (probe.decide (s.now, frames, s.permitted), s.eco) << "step " << i;
        EXPECT_EQ (probe.isArmed(), s.armed) << "step " << i;
        EXPECT_EQ (probe.getSlowWindows(), s.slowWindows) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Windows, EcoProbeSequence,
    ::testing::Values (
        // 25 fps: the first window arms, the second counts 1, the third latches for good.
        std::vector<ProbeStep> { { 0.0, 0, true, false, false, 0 }, { 0.5, 25, true, false, false, 0 },
                                 { 1.0, 25, true, false, true, 0 }, { 2.0, 25, true, false, true, 1 },
                                 { 3.0, 25, true, true, true, 2 }, { 4.0, 144, true, true, true, 2 },
                                 { 5.0, 144, false, true, true, 2 } },
        // A fast window between two slow ones resets the count.
        std::vector<ProbeStep> { { 0.0, 0, true, false, false, 0 }, { 1.0, 25, true, false, true, 0 },
                                 { 2.0, 25, true, false, true, 1 }, { 3.0, 60, true, false, true, 0 },
                                 { 4.0, 25, true, false, true, 1 } },
        // A gap of more than 2 s restarts from scratch (not armed).
        std::vector<ProbeStep> { { 0.0, 0, true, false, false, 0 }, { 1.0, 25, true, false, true, 0 },
                                 { 3.5, 25, true, false, false, 0 }, { 4.5, 25, true, false, true, 0 },
                                 { 5.5, 25, true, false, true, 1 } },
        // While not permitted (a callout showing) nothing is measured.
        std::vector<ProbeStep> { { 0.0, 0, true, false, false, 0 }, { 1.0, 25, true, false, true, 0 },
                                 { 1.5, 25, false, false, true, 0 }, { 2.0, 25, true, false, false, 0 },
                                 { 3.0, 25, true, false, true, 0 } }));

//==============================================================================
struct MeterCase
{
    float left, right;
    bool clip;
    float fraction; // of the larger peak
    const char* readout;
};

class CanvasMeter : public ::testing::TestWithParam<MeterCase> {};

TEST_P (CanvasMeter, BarAndReadoutFollowTheLaw)
{
    const auto c = GetParam();
    // The bar follows the larger of the two peaks, so 1.0 and 0.5 read as 0.0 dB.
    EXPECT_NEAR (editor::meterFraction (juce::jmax (c.left, c.right)), c.fraction, 1e-5f);
    EXPECT_EQ (editor::meterReadout (c.left, c.right, c.clip), juce::String (c.readout));
}

// A level of 0.1 is −20 dB and fills two thirds of the bar, while 0.000177828 is −75 dB and leaves
// it empty. Silence and 1e-9 show the word OUTPUT instead of a number, and the clip flag wins over
// the level.
INSTANTIATE_TEST_SUITE_P (Levels, CanvasMeter,
                          ::testing::Values (MeterCase { 0.0f, 0.0f, false, 0.0f, "OUTPUT" },
                                             MeterCase { 1.0f, 0.5f, false, 1.0f, "0.0 dB" },
                                             MeterCase { 1.0f, 1.2f, true, 1.0f, "CLIP" },
                                             MeterCase { 0.000177828f, 0.0f, false, 0.0f, "-75.0 dB" },
                                             MeterCase { 0.1f, 0.0f, false, 2.0f / 3.0f, "-20.0 dB" },
                                             MeterCase { 1e-9f, 0.0f, false, 0.0f, "OUTPUT" }));

TEST (CanvasFooter, VersionAndLatencyInMilliseconds)
{
    // The version is the build's project version, the one the plug-in reports to hosts.
    const juce::String version ("v" JucePlugin_VersionString);
    // 1257 samples at 48 kHz last 26.19 ms, shown to one decimal as 26.2.
    EXPECT_EQ (editor::versionAndLatency (1257, 48000.0), version + " / 26.2 ms");
    EXPECT_EQ (editor::versionAndLatency (0, 44100.0), version + " / 0.0 ms");
    // A mixer level of 0 shows the −90.0 floor, and 1.0 shows 0.0.
    EXPECT_EQ (editor::mixerLevelText (0.0f), "-90.0");
    EXPECT_EQ (editor::mixerLevelText (1.0f), "0.0");
}

//==============================================================================
// The sequence grid covers the whole footer, so the version, the latency and the processor's
// status sentence are drawn in the strip under it: a failure's sentence must be seen there, in
// its 700-wide middle, in either theme, and change nothing else on the canvas.
struct StatusStripCase
{
    const char* sentence;
    int theme; // 1 dark, 0 light
};

class CanvasStatusStrip : public ::testing::TestWithParam<StatusStripCase> {};

TEST_P (CanvasStatusStrip, ReadoutAndSentenceShowUnderTheGrid)
{
    const auto c = GetParam();
    const design::ThemeScope theme (c.theme);
    KestrimonProcessor processor { false };
    processor.editorWidth.store (1400); // the canvas at scale 1
    std::unique_ptr<KestrimonEditor> editor (static_cast<KestrimonEditor*> (processor.createEditor()));
    auto& canvas = editor->getDesignCanvas();
    // Each shot sets the sentence, then paints the whole canvas at scale 1, so the two shots
    // differ only by the sentence.
    const auto shoot = [&] (const juce::String& sentence) {
        processor.setStatusMessage (sentence);
        return canvas.createComponentSnapshot (canvas.getLocalBounds(), true, 1.0f);
    };
    const auto background = design::currentPalette()[0];
    // A pixel counts as ink when its channel distance from the palette's background colour is over
    // 40.
    const auto inkIn = [&] (const juce::Image& image, juce::Rectangle<int> area) {
        int ink = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ink += channelDistance (image.getPixelAt (x, y), background) > 40 ? 1 : 0;
        return ink;
    };

    // The strip spans x 28 to 1372 and y 974 to 1000. The readout is its left 230 pixels, and the
    // middle box, centred on x 700, spans 350 to 1050.
    const juce::Rectangle<int> strip (28, 974, 1344, 26), readout = strip.withWidth (230), middle = strip.withSizeKeepingCentre (700, 26);
    ASSERT_LE (editor->getSequenceGrid().getBottom(), strip.getY()) << "the grid reaches into the strip";
    // An empty sentence gives the quiet reference shot.
    const auto quiet = shoot ({});
    const auto failed = shoot (c.sentence);

    EXPECT_GT (inkIn (quiet, readout), 30) << "no version and latency";
    EXPECT_EQ (inkIn (quiet, middle), 0) << "ink in the strip without a sentence";
    EXPECT_GT (inkIn (failed, middle), 30) << "the sentence is not seen";
    // The sentence stays in its box (a long one ends in an ellipsis); nothing else moves.
    int changedOutside = 0;
    // Every pixel outside the middle box must match the quiet shot exactly, so even the longest
    // sentence may not spill out or move the readout.
    for (int y = 0; y < quiet.getHeight(); ++y)
        for (int x = 0; x < quiet.getWidth(); ++x)
            if (! middle.contains (x, y) && quiet.getPixelAt (x, y) != failed.getPixelAt (x, y))
                ++changedOutside;
    EXPECT_EQ (changedOutside, 0);
}

INSTANTIATE_TEST_SUITE_P (Sentences, CanvasStatusStrip,
                          ::testing::Values (StatusStripCase { "Could not read bad.ktpreset", 1 },
                                             StatusStripCase { "Could not read bad.ktpreset", 0 },
                                             StatusStripCase { "Could not read /home/someone/Documents/Kestrimon Halvane/Sounds/A very long bank name/"
                                                               "An even longer preset name that no strip could hold.ktpreset: the file is damaged",
                                                               1 }));

//==============================================================================
TEST (BrandButton, MorphSpringIsCriticallyDampedAndFadesByAndLogo)
{
    design::BrandButton button;
    button.setBounds (28, 14, 210, 48);
    button.morphTarget = true;

    // From rest at 0 heading for 1, the first step follows 1 − (1 + ωt)e^(−ωt), which is about
    // 0.015 after 1/144 s.
    constexpr float dt = 1.0f / 144.0f, omega = 26.666666f;
    button.stepMorph (dt);
    EXPECT_NEAR (button.getMorphValue(), 1.0f - (1.0f + omega * dt) * std::exp (-omega * dt), 1e-5f);

    float previous = button.getMorphValue();
    // About a second of steps must climb past 0.999 with no step going down or above 1.
    for (int i = 0; i < 144; ++i)
    {
        button.stepMorph (dt);
        EXPECT_GE (button.getMorphValue(), previous); // never overshoots
        EXPECT_LE (button.getMorphValue(), 1.0f);
        previous = button.getMorphValue();
    }
    EXPECT_GT (button.getMorphValue(), 0.999f);
    // By morph 0.4 the by-line and logo have fully faded out; at 0 they are fully shown.
    EXPECT_EQ (design::BrandButton::fadeFor (0.4f), 0.0f);
    EXPECT_EQ (design::BrandButton::fadeFor (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (design::BrandButton::strokeFor (1.0f, 0.0f), 0.55f);
    EXPECT_EQ (design::BrandButton::strokeFor (0.0f, 0.0f), 0.0f);

    button.morphTarget = false;
    // Two seconds of steps back toward 0 bring the morph under 0.001.
    for (int i = 0; i < 288; ++i)
        button.stepMorph (dt);
    EXPECT_LT (button.getMorphValue(), 0.001f);
}

TEST (BrandButton, SameBoundsDoNotRebuildTheMorph)
{
    design::BrandButton button;
    button.setBounds (28, 14, 210, 48);
    // Setting bounds builds the morph once. Repeating the same bounds, calling resized or moving
    // at the same size does not rebuild it; only a new size does.
    EXPECT_EQ (button.getMorphBuilds(), 1);
    button.setBounds (28, 14, 210, 48);
    button.resized();
    EXPECT_EQ (button.getMorphBuilds(), 1);
    button.setBounds (0, 0, 210, 48); // a move keeps the local bounds
    EXPECT_EQ (button.getMorphBuilds(), 1);
    button.setSize (250, 48);
    EXPECT_EQ (button.getMorphBuilds(), 2);
}

TEST (BrandButton, AtRestShowsByAndLogoAndOpenShowsOnlyTheGlyphs)
{
    design::BrandButton button;
    button.setBounds (0, 0, 210, 48);
    ASSERT_FALSE (button.getLogoOutline().isEmpty());
    // The logo outline is placed by its transform, so its bounds are taken through that transform
    // before comparing.
    const auto logo = button.getLogoOutline().getBoundsTransformed (button.getLogoTransform());
    const auto by = button.getByOutline().getBounds();
    // Left to right: the wordmark, then by, then the logo at least 9 px after by, all inside the
    // 210-wide button.
    EXPECT_GT (by.getX(), button.getMorph().wordmarkPath.getBounds().getRight());
    EXPECT_GE (logo.getX(), by.getRight() + 9.0f);
    EXPECT_LE (logo.getRight(), 210.0f);

    // At rest the picture is more than the wordmark (by and logo); fully open it is exactly the
    // glyph row.
    const design::ThemeScope theme (0);
    auto paintAt = [&] (float m) {
        // Steps the spring toward the nearer end until it is within 1e-5 of m, so m must be 0 or 1
        // for the loop to finish.
        while (std::abs (button.getMorphValue() - m) > 1e-5f)
        {
            button.morphTarget = m > 0.5f;
            button.stepMorph (0.05f);
        }
        juce::Image image (juce::Image::ARGB, 210, 48, true);
        juce::Graphics g (image);
        button.paintEntireComponent (g, false);
        return image;
    };
    // Paints one path alone in palette colour 3 on a clear image, as the reference a picture is
    // compared with.
    auto only = [] (const juce::Path& path) {
        juce::Image image (juce::Image::ARGB, 210, 48, true);
        juce::Graphics g (image);
        g.setColour (design::currentPalette()[3]);
        g.fillPath (path);
        return image;
    };
    auto differing = [] (const juce::Image& a, const juce::Image& b) {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return n;
    };
    // At rest, over 100 pixels differ from the bare wordmark because by and the logo are drawn
    // too; fully open, not one pixel differs from the glyph row.
    EXPECT_GT (differing (paintAt (0.0f), only (button.getMorph().wordmarkPath)), 100);
    EXPECT_EQ (differing (paintAt (1.0f), only (button.getMorph().glyphRowPath)), 0);
}

//==============================================================================
TEST (EditorFrameLoop, PresentsFramesThroughTheOpenGLContext)
{
    OpenEditor open;
    auto& e = *open.editor;
    // Needs a working OpenGL context on the test display; 30 presented frames show that the loop
    // is running.
    ASSERT_TRUE (waitUntil ([&] { return e.isOpenGLReady() && e.getPresentedFrames() >= 30; }))
        << "frames presented: " << e.getPresentedFrames();
    EXPECT_TRUE (e.isEcoActive()); // the test settings pin ECO on
    // Every presented frame was requested, so the request count never trails the presented count.
    EXPECT_GE (e.getFrameRequests(), e.getPresentedFrames());
}

TEST (EditorFrameLoop, ASecondRefreshInTheSameFrameFindsNothingDue)
{
    OpenEditor open;
    auto& e = *open.editor;
    // The injected time is far enough ahead that the first refresh finds a frame due.
    const auto now = design::nowSeconds() + 100.0;
    e.refreshFrame (now);
    const auto requests = e.getFrameRequests();
    // At the same timestamp nothing is due, so no request is added.
    e.refreshFrame (now);
    EXPECT_EQ (e.getFrameRequests(), requests);
    // One 30 Hz frame later, a frame is due again.
    e.refreshFrame (now + 1.0 / 30.0);
    EXPECT_EQ (e.getFrameRequests(), requests + 1);
}

TEST (EditorFrameLoop, TheMenuFlagDrivesTheBrandMorph)
{
    OpenEditor open;
    auto& e = *open.editor;
    // Only the flag is set, with no real menu. 60 frames at 60 Hz, one second, carry the morph
    // past 0.99, and another second with the flag cleared brings it back under 0.01.
    e.mainMenuOpen = true;
    auto now = design::nowSeconds() + 100.0;
    for (int i = 0; i < 60; ++i)
        e.refreshFrame (now += 1.0 / 60.0);
    EXPECT_GT (e.getBrandButton().getMorphValue(), 0.99f);
    e.mainMenuOpen = false;
    for (int i = 0; i < 60; ++i)
        e.refreshFrame (now += 1.0 / 60.0);
    EXPECT_LT (e.getBrandButton().getMorphValue(), 0.01f);
}

TEST (EditorFrameLoop, ModeChangeStartsTheStripFadeWhenEcoIsOff)
{
    OpenEditor open;
    auto& e = *open.editor;
    e.setEcoModeSetting (ecoOff);
    auto now = design::nowSeconds() + 100.0;
    // This first refresh puts ECO off into effect before the mode changes.
    e.refreshFrame (now);
    ASSERT_FALSE (e.isEcoActive());
    const auto before = e.getTransitions().regions[1].requests.load();
    // The mode change is picked up on the next frame and requests one fade of region 1, the strip
    // from x 380 to 1142.
    setPlain (open.processor, "mode", 1.0f);
    e.refreshFrame (now += 0.05);
    EXPECT_EQ (e.getTransitions().regions[1].requests.load(), before + 1);
    EXPECT_EQ (e.getTransitions().regions[1].area, juce::Rectangle<float> (380.0f, 678.0f, 762.0f, 44.0f));
    e.setEcoModeSetting (ecoOn);
}

TEST (EditorFrameLoop, ADarkModeChangeCrossFadesTheWindowOnlyWithEcoOff)
{
    OpenEditor open;
    auto& e = *open.editor;
    auto& window = e.getTransitions().window;
    // A reference to the shared dark mode setting: it is flipped directly below and restored at
    // the end.
    auto& dark = design::darkModeSetting();
    const auto original = dark;
    auto now = design::nowSeconds() + 100.0;

    // The same editor runs with ECO on first, then off.
    for (const auto eco : { ecoOn, ecoOff })
    {
        e.setEcoModeSetting (eco);
        e.refreshFrame (now += 0.05);
        const auto before = window.requests.load();
        dark = ! dark;
        e.refreshFrame (now += 0.05);
        // With ECO on the theme switch is instant: no window fade is requested and progress stays
        // at 1.
        EXPECT_EQ (window.requests.load(), before + (eco == ecoOff ? 1 : 0)) << eco;
        EXPECT_EQ (window.progress.load() < 1.0f, eco == ecoOff) << eco;
        // Ends any running fade so the next round starts from rest.
        window.progress.store (1.0f);
    }
    dark = original;
    e.setEcoModeSetting (ecoOn);
}

//==============================================================================
/** Collects a component's repaint requests (and passes them on up) while it lives; the
    component owns its recording image, which paints nothing. */
struct RepaintRecorder
{
    // Takes the place of the component's cached image: paint draws nothing, and every invalidated
    // area is recorded.
    struct Image : juce::CachedComponentImage
    {
        Image (juce::Component& c, juce::RectangleList<int>& a) : component (c), areas (a) {}
        void paint (juce::Graphics&) override {}
        // A whole-component repaint is recorded as the component's local bounds.
        bool invalidateAll() override { return invalidate (component.getLocalBounds()); }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.add (area);
            return true;
        }
        void releaseResources() override {}

        juce::Component& component;
        juce::RectangleList<int>& areas;
    };

    explicit RepaintRecorder (juce::Component& c) : component (c)
    {
        component.setCachedComponentImage (new Image (c, areas));
        areas.clear(); // installing an image repaints the component
    }
    ~RepaintRecorder() { component.setCachedComponentImage (nullptr); }

    juce::Component& component;
    juce::RectangleList<int> areas;
};

struct PadRepaintCase
{
    const char* name;
    int eco;
    float mode;
    bool turnView; // the view turns just before the probed tick
    // whole means the tick's repaints are expected to cover exactly the pad's local bounds.
    bool whole;
};

class EditorPadRepaint : public ::testing::TestWithParam<PadRepaintCase> {};

TEST_P (EditorPadRepaint, CoversWhatMovesAndOnlyThatWhenTheViewIsStill)
{
    const auto& c = GetParam();
    OpenEditor open;
    auto& e = *open.editor;
    auto& pad = e.getVectorPad();
    e.setEcoModeSetting (c.eco);
    setPlain (open.processor, "mode", c.mode);
    auto now = design::nowSeconds() + 100.0;
    for (int i = 0; i < 30; ++i) // the mode change and the ECO switch settle
        e.refreshFrame (now += 1.0 / 60.0);
    // Turning the yaw by 0.3 just before the probed tick makes that tick repaint the whole pad.
    if (c.turnView)
        pad.setViewAngles (pad.getYaw() + 0.3f, pad.getPitch());

    // The recorder is installed after the settling frames, so it collects only the probed tick's
    // repaints.
    RepaintRecorder recorder (pad);
    e.refreshFrame (now += 1.0 / 60.0);
    const auto& areas = recorder.areas;
    ASSERT_FALSE (areas.isEmpty()) << c.name; // the school always moves: every tick repaints
    // Whole means the bounds of the recorded areas equal the pad's full local bounds.
    EXPECT_EQ (areas.getBounds() == pad.getLocalBounds(), c.whole) << c.name << " " << areas.getBounds().toString();

    // Whatever moved lies inside: every fish, the centre marker, the position readout.
    const auto inside = [&areas] (juce::Point<float> p) { return areas.containsPoint (p.roundToInt()); };
    // Each displayed fish is projected to the screen and rounded to a pixel, which must lie in a
    // repainted area.
    for (int i = 0; i < pad.fishCount(); ++i)
    {
        const auto& f = pad.getDisplayedFish (i);
        EXPECT_TRUE (inside (pad.projectToScreen ({ f.position[0], f.position[1], f.position[2] }))) << c.name << " fish " << i;
    }
    EXPECT_TRUE (inside (pad.projectToScreen (pad.displayedCentre()))) << c.name;
    // The position readout's point sits 40 px in from the right edge and 10 px down.
    EXPECT_TRUE (areas.containsPoint ({ pad.getWidth() - 40, 10 })) << c.name;

    if (! c.whole) // most of the still cube is left alone
    {
        // The areas of the recorded rectangles are summed, and the total must stay under a quarter
        // of the pad when the view is still.
        int covered = 0;
        for (const auto& r : areas)
            covered += r.getWidth() * r.getHeight();
        EXPECT_LT (covered, pad.getWidth() * pad.getHeight() / 4) << c.name;
    }
    e.setEcoModeSetting (ecoOn);
}

// Only the still ECO view expects a partial repaint; a turning view, the motion path in mode 1 and
// the glass scene with ECO off repaint the whole pad. In the test names, spaces in the case names
// become underscores.
INSTANTIATE_TEST_SUITE_P (
    Views, EditorPadRepaint,
    ::testing::Values (PadRepaintCase { "ECO still view", ecoOn, 0.0f, false, false },
                       PadRepaintCase { "ECO turning view", ecoOn, 0.0f, true, true },
                       PadRepaintCase { "ECO motion path", ecoOn, 1.0f, false, true },
                       PadRepaintCase { "glass scene", ecoOff, 0.0f, false, true }),
    [] (const auto& caseInfo) { return juce::String (caseInfo.param.name).replaceCharacter (' ', '_').toStdString(); });

} // namespace editor_window_test
