// The sequence grid and the LFO page in a real host's window, driven by the X server's pointer
// (XTest), with the audio rendered through the hosted plug-in.

#include "HostEditorSupport.h"
#include "RealPointer.h"
#include "support/GestureLog.h"
#include "tools/WindowReadback.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace host_modulation_test
{

using namespace kestrimon::test;

namespace
{
constexpr double rate = 48000.0;


/** Stereo noise at −12 dBFS, seeded. */
juce::AudioBuffer<float> noise (int samples, int seed)
{
    juce::AudioBuffer<float> b (2, samples);
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
    return b;
}

/** RMS over both channels of consecutive windows. */
std::vector<double> envelope (const juce::AudioBuffer<float>& b, int window)
{
    std::vector<double> e;
    for (int start = 0; start + window <= b.getNumSamples(); start += window)
    {
        double sum = 0.0;
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = start; i < start + window; ++i)
                sum += (double) b.getSample (c, i) * b.getSample (c, i);
        e.push_back (std::sqrt (sum / (window * b.getNumChannels())));
    }
    return e;
}

/** Runs of consecutive windows below a level: (first window, length). */
std::vector<std::pair<int, int>> quietRuns (const std::vector<double>& e, double below, int from)
{
    std::vector<std::pair<int, int>> runs;
    for (int i = from; i < (int) e.size();)
    {
        if (e[(size_t) i] >= below)
        {
            ++i;
            continue;
        }
        const auto start = i;
        while (i < (int) e.size() && e[(size_t) i] < below)
            ++i;
        runs.push_back ({ start, i - start });
    }
    return runs;
}

/** Normalised autocorrelation of an envelope (its mean removed) at a lag. */
double autocorrelation (const std::vector<double>& e, int lag)
{
    double mean = 0.0;
    for (auto v : e)
        mean += v;
    mean /= (double) e.size();
    double num = 0.0, a = 0.0, b = 0.0;
    for (size_t i = 0; i + (size_t) lag < e.size(); ++i)
    {
        const auto x = e[i] - mean, y = e[i + (size_t) lag] - mean;
        num += x * y;
        a += x * x;
        b += y * y;
    }
    return a > 0.0 && b > 0.0 ? num / std::sqrt (a * b) : 0.0;
}

/** The Dry/Wet knob's centre on the design canvas. */
const juce::Point<float> dryWetCentre { 1073.0f + 74.5f, 758.0f + 32.0f };

/** The editor's pixels of a design-canvas point on the screen. */
struct Screen
{
    juce::Point<int> origin;
    float scale = 1.0f;
    juce::Point<int> at (float x, float y) const { return origin + (juce::Point<float> (x, y) * scale).roundToInt(); }
};

void click (RealPointer& pointer, juce::Point<int> at, int button = 1)
{
    pointer.moveTo (at);
    ASSERT_TRUE (waitForFrames (2));
    pointer.press (button);
    ASSERT_TRUE (waitForFrames (1));
    pointer.release (button);
    ASSERT_TRUE (waitForFrames (2));
}

/** LFO 0..3's curve points and the raw route-1 destination stored in a component state. */
struct SavedLfo
{
    std::vector<std::array<double, 3>> points;
    juce::String target; // the PARAM value of "lfo" + n + "target"
};

SavedLfo savedLfo (const juce::MemoryBlock& componentState, int lfo)
{
    SavedLfo s;
    const auto tree = juce::ValueTree::readFromData (componentState.getData(), componentState.getSize());
    for (auto child : tree)
    {
        if (child.hasType ("LFONODES") && (int) child["index"] == lfo)
            for (auto node : child)
                s.points.push_back ({ (double) node["x"], (double) node["y"], (double) node["bend"] });
        if (child.hasType ("PARAM") && child["id"].toString() == "lfo" + juce::String (lfo + 1) + "target")
            s.target = child["value"].toString();
    }
    return s;
}

/** Renders noise in 2-second pieces until the output's level swings with a period of
    `periodWindows` 10 ms windows (the newest curve is built by the plug-in's builder thread and
    faded in, so the first pieces may still carry the old wave); false after the hang guard. */
bool levelFollowsPeriod (PluginHost& host, int periodWindows, double& correlation, double& swingDb)
{
    for (int piece = 0; piece < 30; ++piece)
    {
        auto block = noise ((int) (2.0 * rate), piece + 1);
        host.process (block);
        const auto e = envelope (block, 480);
        correlation = autocorrelation (e, periodWindows);
        const auto half = autocorrelation (e, periodWindows / 2);
        const auto [lo, hi] = std::minmax_element (e.begin() + periodWindows, e.end());
        swingDb = 20.0 * std::log10 ((*hi + 1.0e-9) / (*lo + 1.0e-9));
        if (correlation > 0.8 && half < correlation - 0.3 && swingDb > 12.0)
            return true;
    }
    return false;
}
/** The editor in a host window with the X server's pointer over it. */
struct EditorUnderPointer
{
    explicit EditorUnderPointer (PluginHost& host) : editor (host) {}

    /** The window shows frames and the pointer works. */
    bool isReady() const { return editor.view != nullptr && pointer.isValid() && waitUntil ([] { return editorState().frames >= 10; }); }
    Screen screen() const { return { editor.view->getScreenPosition(), (float) editorState().width / 1400.0f }; }

    HostedEditor editor;
    RealPointer pointer;
};

/** One instance of the test bundle with its hooks. */
struct HostModulation : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
        ASSERT_NE (hooks, nullptr);
    }
    /** Sets plain values by ID as a host's generic editor would; false names the first refused one. */
    bool setAll (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [id, text] : values)
            if (! host.setParameter (id, text, error))
                return false;
        return true;
    }

    PluginHost host;
    const KestrimonHostTestHooks* hooks = PluginHost::testHooks (5);
    juce::String error;
};
} // namespace

// Space (whole-output silence) painted into steps 2, 3 and 5 of the grid with the server's
// pointer, the sequencer on its free clock: in every cycle the output falls silent for steps 2
// and 3 together and, one step later, for step 5.
TEST_F (HostModulation, SpacePaintedIntoStepsTwoThreeAndFiveSilencesThoseSteps)
{
    // One cycle a second on the free clock: a step is 3,000 samples; no glide between steps.
    ASSERT_TRUE (setAll ({ { "mix", "1" }, { "sequence", "1" }, { "seqclock", "1" }, { "seqrate", "1" }, { "seqsmooth", "0" } })) << error;
    host.prepare (rate, 512);
    juce::AudioBuffer<float> block (2, 512);
    ASSERT_TRUE (waitUntil ([&] { block.clear(); host.process (block); return everyCornerSounds (*hooks); }));

    constexpr int window = 300, windowsPerStep = 10, windowsPerCycle = 160;
    auto before = noise ((int) (2.5 * rate), 3);
    host.process (before);
    EXPECT_TRUE (quietRuns (envelope (before, window), 1.0e-4, 50).empty()) << "silent before any Space was painted";

    {
        EditorUnderPointer ui (host);
        ASSERT_TRUE (ui.isReady());
        auto& pointer = ui.pointer;
        const auto screen = ui.screen();

        // The grid fills the footer (28, 856, 1344 × 108): the palette switch, then the action
        // palette's Space tile (the third), then the cells of steps 2 and 3 in one stroke and step 5.
        const auto cell = [&] (int step) { return screen.at (28.0f + 12.0f + 82.5f * (float) (step - 1) + 38.75f, 856.0f + 76.0f); };
        click (pointer, screen.at (28.0f + 412.0f, 880.0f));
        click (pointer, screen.at (28.0f + 546.0f, 880.0f));
        pointer.moveTo (cell (2));
        ASSERT_TRUE (waitForFrames (2));
        pointer.press (1);
        ASSERT_TRUE (waitUntil ([&] { return std::abs (hooks->getValue ("step2") * 19.0f - 9.0f) < 0.01f; })) << "step 2 not painted";
        pointer.moveTo (cell (3));
        ASSERT_TRUE (waitUntil ([&] { return std::abs (hooks->getValue ("step3") * 19.0f - 9.0f) < 0.01f; })) << "step 3 not painted";
        pointer.release (1);
        ASSERT_TRUE (waitForFrames (2));
        click (pointer, cell (5));
        ASSERT_TRUE (waitUntil ([&] { return std::abs (hooks->getValue ("step5") * 19.0f - 9.0f) < 0.01f; })) << "step 5 not painted";
        EXPECT_NEAR (hooks->getValue ("step4") * 19.0f, 3.0f, 0.01f); // untouched between the strokes
        const auto shot = kestrimon::tools::readWindowPixels (*ui.editor.view);
        savePng (shot, "host-editor-grid-painted.png");
        pointer.moveTo (screen.at (700.0f, 40.0f));
        ASSERT_TRUE (waitForFrames (2));
    }

    auto after = noise ((int) (4.5 * rate), 4);
    host.process (after);
    const auto runs = quietRuns (envelope (after, window), 1.0e-5, 2 * windowsPerStep);
    // Each cycle: a silence of two steps, then one loud step, then a silence of one step (the
    // 1.5 ms edges and the windows' alignment take off up to two windows of each).
    int pairs = 0;
    for (size_t i = 0; i + 1 < runs.size(); ++i)
    {
        const auto [longStart, longLength] = runs[i];
        const auto [shortStart, shortLength] = runs[i + 1];
        if (longLength < 2 * windowsPerStep - 2 || longLength > 2 * windowsPerStep)
            continue;
        EXPECT_GE (shortLength, windowsPerStep - 2);
        EXPECT_LE (shortLength, windowsPerStep);
        EXPECT_NEAR (shortStart - (longStart + longLength), windowsPerStep, 2.0);
        if (i + 2 < runs.size())
            EXPECT_NEAR (runs[i + 2].first - longStart, windowsPerCycle, 2.0);
        ++pairs;
    }
    EXPECT_GE (pairs, 3) << runs.size() << " quiet runs";
}

// LFO 1 drawn as a four-point curve with the server's pointer on the LFO page and routed to
// Dry/Wet, the wet path off: the output's level swings with the LFO's period, Dry/Wet shows LFO
// 1's colour mark, and the state the host saves brings back the curve and the route.
TEST_F (HostModulation, ADrawnLfoCurveOnDryWetModulatesTheLevelAndSurvivesTheHostState)
{
    // Two cycles a second; the wet path at zero, so the output is the dry signal scaled by Dry/Wet.
    ASSERT_TRUE (setAll ({ { "vectorlevel", "0" }, { "mix", "0.5" }, { "lfo1rate", "2" }, { "lfo1depth", "1" } })) << error;
    host.prepare (rate, 512);

    SavedLfo drawn;
    {
        EditorUnderPointer ui (host);
        ASSERT_TRUE (ui.isReady());
        auto& pointer = ui.pointer;
        const auto screen = ui.screen();

        click (pointer, screen.at (798.0f, 103.0f)); // the "LFO" page button
        // LFO 1's plot: the card at (258, 132), its wave editor at (14, 48, 402, 68), the plot 10 in.
        const auto plot = [&] (float x, float y) { return screen.at (282.0f + 382.0f * x, 190.0f + 24.0f - 24.0f * y); };
        // The sine's three interior points go (right-click), then two clicks add two points.
        click (pointer, plot (0.25f, 1.0f), 3);
        ASSERT_TRUE (waitUntil ([&] { return hooks->getValue ("lfo1shape") > 0.99f; })) << "the first edit did not make LFO 1 custom";
        click (pointer, plot (0.5f, 0.0f), 3);
        click (pointer, plot (0.75f, -1.0f), 3);
        click (pointer, plot (0.25f, 0.8f));
        click (pointer, plot (0.5f, -0.8f));
        drawn = savedLfo (host.getComponentState(), 0);
        ASSERT_EQ (drawn.points.size(), 4u);
        EXPECT_NEAR (drawn.points[1][0], 0.25, 0.01);
        EXPECT_NEAR (drawn.points[1][1], 0.8, 0.06);
        EXPECT_NEAR (drawn.points[2][0], 0.5, 0.01);
        EXPECT_NEAR (drawn.points[2][1], -0.8, 0.06);

        // LFO 1's header (right of its title) dragged onto Dry/Wet routes it there: one gesture
        // of route 1's destination, as the host records it.
        auto* target = host.findParameter ("lfo1target");
        ASSERT_NE (target, nullptr);
        GestureLog routeLog (*target);
        const auto header = juce::Point<float> (258.0f + 170.0f, 132.0f + 20.0f), dryWet = dryWetCentre;
        pointer.moveTo (screen.at (header.x, header.y));
        ASSERT_TRUE (waitForFrames (2));
        pointer.press (1);
        ASSERT_TRUE (waitForFrames (1));
        for (int k = 1; k <= 12; ++k)
        {
            const auto p = header + (dryWet - header) * ((float) k / 12.0f);
            pointer.moveTo (screen.at (p.x, p.y));
            ASSERT_TRUE (waitForFrames (1));
        }
        pointer.release (1);
        ASSERT_TRUE (waitUntil ([&] { return target->getCurrentValueAsText() == "mix" && routeLog.ends >= 1; }))
            << "the drop did not route LFO 1 to Dry/Wet: " << target->getCurrentValueAsText();
        EXPECT_EQ (routeLog.begins, 1);
        EXPECT_EQ (routeLog.ends, 1);
        EXPECT_EQ (host.findParameter ("lfo1target2")->getValue(), 0.0f) << "the drop took route 1, the first free one";
        double correlation = 0.0, swing = 0.0;
        EXPECT_TRUE (levelFollowsPeriod (host, 50, correlation, swing)) << correlation << " " << swing << " dB";

        // Dry/Wet's ring carries LFO 1's colour: its dot sits somewhere on the ring. Waited for,
        // frame by frame: a loaded machine may present the overlay's change some frames later.
        const auto centre = dryWetCentre * screen.scale;
        const auto markedPixels = [&] (const juce::Image& shot)
        {
            int marked = 0;
            for (int y = (int) (centre.y - 30.0f * screen.scale); y <= (int) (centre.y + 30.0f * screen.scale); ++y)
                for (int x = (int) (centre.x - 30.0f * screen.scale); x <= (int) (centre.x + 30.0f * screen.scale); ++x)
                {
                    const auto p = shot.getPixelAt (x, y);
                    const auto lfo = juce::Colour (0xFF3333FF);
                    marked += std::max ({ std::abs ((int) p.getRed() - lfo.getRed()), std::abs ((int) p.getGreen() - lfo.getGreen()),
                                          std::abs ((int) p.getBlue() - lfo.getBlue()) }) < 50 ? 1 : 0;
                }
            return marked;
        };
        juce::Image shot;
        EXPECT_TRUE (waitUntil ([&] {
            waitForFrames (1);
            shot = kestrimon::tools::readWindowPixels (*ui.editor.view);
            return markedPixels (shot) > 3;
        })) << "no LFO 1 mark on Dry/Wet";
        savePng (shot, "host-editor-lfo-routed.png");
        pointer.moveTo (screen.at (700.0f, 40.0f));
        ASSERT_TRUE (waitForFrames (2));
    }

    // A new instance given the host's saved state has the same curve and route and plays them.
    const auto state = host.getState();
    const auto saved = savedLfo (host.getComponentState(), 0);
    EXPECT_EQ (saved.points, drawn.points);
    PluginHost second;
    ASSERT_TRUE (second.isLoaded()) << second.getLoadError();
    second.setState (state);
    const auto restored = savedLfo (second.getComponentState(), 0);
    EXPECT_EQ (restored.points, drawn.points);
    EXPECT_EQ (restored.target, saved.target);
    EXPECT_EQ (second.findParameter ("lfo1target")->getCurrentValueAsText(), "mix");
    second.prepare (rate, 512);
    double correlation = 0.0, swing = 0.0;
    EXPECT_TRUE (levelFollowsPeriod (second, 50, correlation, swing)) << correlation << " " << swing << " dB";
}
} // namespace host_modulation_test
