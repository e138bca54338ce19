#include "DrivenEditor.h"
#include "HostEditorSupport.h"
#include "RealPointer.h"
#include "host/AudioCompare.h"
#include "host/PluginHost.h"
#include "platform/UserFolders.h"
#include "support/GestureLog.h"
#include "support/MessageLoopStep.h"
#include "support/TestAudioFiles.h"
#include "support/TemporaryTestFolder.h"
#include "support/TestHome.h"
#include "tools/ForeignWindowErrors.h"
#include "tools/WindowReadback.h"
#include "video/MediaProbe.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <link.h>
#include <set>

using namespace kestrimon::test;

namespace
{
int distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int) colours.size();
}

/** Pixels of the upper meter row (design y 29, from the meter's start over a third of it). */
std::vector<juce::Colour> meterRow (const juce::Image& image)
{
    const auto scale = (float) image.getWidth() / 1400.0f;
    std::vector<juce::Colour> row;
    const auto y = juce::roundToInt (29.0f * scale);
    for (int x = juce::roundToInt (262.0f * scale); x < juce::roundToInt (550.0f * scale); ++x)
        row.push_back (image.getPixelAt (x, y));
    return row;
}

/** Pixels of a design-canvas rectangle that differ by more than a little between two shots. */
int changedPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<float> design)
{
    const auto scale = (float) a.getWidth() / 1400.0f;
    const auto area = (design * scale).toNearestInt();
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            changed += std::max ({ std::abs ((int) p.getRed() - (int) q.getRed()), std::abs ((int) p.getGreen() - (int) q.getGreen()),
                                   std::abs ((int) p.getBlue() - (int) q.getBlue()) }) > 24 ? 1 : 0;
        }
    return changed;
}

/** The response to a click, after a second of silence has let any earlier tail die away. */
juce::AudioBuffer<float> clickResponse (PluginHost& host)
{
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    host.process (silence);
    juce::AudioBuffer<float> out (2, 24000);
    out.clear();
    out.setSample (0, 0, 0.5f);
    out.setSample (1, 0, 0.5f);
    host.process (out);
    return out;
}

/** Root-mean-square of a − b over both channels, relative to that of b. */
double relativeDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double difference = 0.0, energy = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const double d = (double) a.getSample (c, i) - b.getSample (c, i);
            difference += d * d;
            energy += (double) b.getSample (c, i) * b.getSample (c, i);
        }
    return energy > 0.0 ? std::sqrt (difference / energy) : 1.0e9;
}
} // namespace

TEST (HostEditor, DraggingThePadMovesXAndYAsOneGestureEach)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    host.prepare (48000.0, 512);
    auto* x = host.findParameter ("x");
    auto* y = host.findParameter ("y");
    ASSERT_NE (x, nullptr);
    ASSERT_NE (y, nullptr);
    GestureLog xLog (*x), yLog (*y);
    const auto x0 = x->getValue(), y0 = y->getValue();

    HostedEditor editor (host);
    ASSERT_NE (editor.view, nullptr);
    ASSERT_TRUE (waitUntil ([] { return editorState().frames >= 10; }));
    kestrimon::test::RealPointer pointer;
    ASSERT_TRUE (pointer.isValid());

    // Design-canvas points of the pad on the screen.
    const auto scale = (float) editorState().width / 1400.0f;
    const auto origin = editor.view->getScreenPosition();
    const auto onScreen = [&] (float dx, float dy) { return origin + juce::Point<float> (dx * scale, dy * scale).roundToInt(); };

    // A left drag across the middle of the cube, away from its corners, then a right press.
    pointer.moveTo (onScreen (640.0f, 360.0f));
    ASSERT_TRUE (waitForFrames (2));
    pointer.press (1);
    ASSERT_TRUE (waitForFrames (2));
    for (int step = 1; step <= 10; ++step)
    {
        pointer.moveTo (onScreen (640.0f + 12.0f * (float) step, 360.0f + 8.0f * (float) step));
        ASSERT_TRUE (waitForFrames (1));
    }
    pointer.release (1);
    ASSERT_TRUE (waitForFrames (2));
    pointer.press (3);
    ASSERT_TRUE (waitForFrames (1));
    pointer.release (3);
    ASSERT_TRUE (waitUntil ([&] { return xLog.ends >= 1 && yLog.ends >= 1; })) << xLog.ends << " " << yLog.ends;
    ASSERT_TRUE (waitForFrames (5)); // no second gesture follows

    EXPECT_GT (std::abs (x->getValue() - x0), 0.02f);
    EXPECT_GT (std::abs (y->getValue() - y0), 0.02f);
    EXPECT_EQ (xLog.begins, 1);
    EXPECT_EQ (xLog.ends, 1);
    EXPECT_EQ (yLog.begins, 1);
    EXPECT_EQ (yLog.ends, 1);
}

TEST (HostEditor, RunsFramesResizesAndShowsTheMeterMoving)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    ASSERT_NE (PluginHost::testHooks (5), nullptr);
    host.prepare (48000.0, 512);
    HostedEditor editor (host);
    ASSERT_NE (editor.view, nullptr);

    ASSERT_TRUE (waitUntil ([] { return editorState().frames >= 60; })) << "frames: " << editorState().frames;
    auto silent = kestrimon::tools::readWindowPixels (*editor.view);
    ASSERT_TRUE (silent.isValid());
    savePng (silent, "host-editor-silent.png");
    EXPECT_EQ (silent.getWidth(), editorState().width);
    EXPECT_GT (distinctColours (silent), 8); // the canvas is not one flat colour

    // Loud noise through the plug-in: the output meter's bar appears over its track.
    juce::AudioBuffer<float> noise (2, 24000);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, random.nextFloat() - 0.5f);
    host.process (noise);
    ASSERT_TRUE (waitForFrames (20));
    const auto loud = kestrimon::tools::readWindowPixels (*editor.view);
    savePng (loud, "host-editor-playing.png");
    const auto before = meterRow (silent), after = meterRow (loud);
    ASSERT_EQ (before.size(), after.size());
    int changed = 0;
    for (size_t i = 0; i < before.size(); ++i)
        changed += std::abs ((int) before[i].getGreen() - (int) after[i].getGreen()) > 30 ? 1 : 0;
    EXPECT_GT (changed, (int) before.size() / 2);

    // Two resizes by the host; the editor follows and keeps drawing.
    for (const auto size : { juce::Point<int> (1400, 1000), juce::Point<int> (1120, 800) })
    {
        editor.view->setSize (size.x, size.y);
        ASSERT_TRUE (waitUntil ([&] { const auto s = editorState(); return s.width == size.x && s.height == size.y; }));
        ASSERT_TRUE (waitForFrames (10));
        const auto shot = kestrimon::tools::readWindowPixels (*editor.view);
        EXPECT_EQ (shot.getWidth(), size.x);
        EXPECT_EQ (shot.getHeight(), size.y);
        EXPECT_GT (distinctColours (shot), 8);
        savePng (shot, "host-editor-" + juce::String (size.x) + ".png");
    }
}

TEST (HostEditor, OpensAndClosesTwentyTimes)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    host.prepare (48000.0, 512);
    for (int i = 0; i < 20; ++i)
    {
        HostedEditor editor (host);
        ASSERT_NE (editor.view, nullptr);
        ASSERT_TRUE (waitUntil ([] { return editorState().frames >= 3; })) << "opening " << i;
    }
    EXPECT_EQ (editorState().frames, -1); // no editor is left open
}

// A real WAV file dropped on corner E's card through the editor window's own drop handling
// loads into corner E: the card shows its name and peak bars, what corner E plays changes, a
// click in the waveform box opens the shape editor, and the load is no undo step.
TEST (HostEditor, DroppingAWavOnCornerEsCardLoadsItWithoutAnUndoStep)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (7);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-7 test hooks";
    constexpr int cornerE = 4;

    // All wet, the point on corner E (z up, x and y at 0), so the output is corner E's.
    const std::pair<const char*, const char*> settings[] { { "mix", "1" }, { "x", "0" }, { "y", "0" }, { "z", "1" } };
    for (const auto& [id, text] : settings)
    {
        auto* parameter = host.findParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->getValueForText (text));
    }
    host.prepare (48000.0, 512);

    // Serves events and keeps audio running (promotion happens at sub-block starts) until done.
    juce::AudioBuffer<float> block (2, 512);
    const auto processUntil = [&] (const std::function<bool()>& done) {
        return waitUntil ([&] { block.clear(); host.process (block); return done(); });
    };
    ASSERT_TRUE (processUntil ([&] {
        for (int c = 0; c < 8; ++c)
            if (hooks->getCornerSourceState (c) != 1)
                return false;
        float weights[8] {};
        return hooks->getCornerWeights (weights) && weights[cornerE] > 0.999f;
    })) << "the built-in impulses never settled on corner E";
    const auto builtInSound = clickResponse (host);

    HostedEditor editor (host);
    ASSERT_NE (editor.view, nullptr);
    ASSERT_TRUE (waitUntil ([] { return editorState().frames >= 10; }));
    const auto scale = (float) editorState().width / 1400.0f;
    const juce::Rectangle<float> card { 1158.0f, 88.0f, 214.0f, 154.0f };
    const auto nameStrip = juce::Rectangle<float> (44.0f, 10.0f, 88.0f, 24.0f) + card.getPosition();
    const auto waveformBox = juce::Rectangle<float> (12.0f, 47.0f, 98.0f, 64.0f) + card.getPosition();
    const auto builtInShot = kestrimon::tools::readWindowPixels (*editor.view);
    ASSERT_TRUE (builtInShot.isValid());

    const auto folder = juce::File::createTempFile ("kestrimon-drop");
    ASSERT_TRUE (folder.createDirectory());
    const auto wav = kestrimon::test::writeDecayingTone (folder.getChildFile ("Dropped Plate.wav"), 48000.0, 19200, 0.04f, 5.0f);
    const auto notAudio = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (notAudio.replaceWithText ("not audio"));
    const auto dropAt = (card.getCentre() * scale).roundToInt();

    // Something other than one audio file finds no taker there.
    const auto textPath = notAudio.getFullPathName();
    const char* rejected[] = { textPath.toRawUTF8() };
    EXPECT_FALSE (hooks->dropFiles (rejected, 1, dropAt.x, dropAt.y));

    const auto wavPath = wav.getFullPathName();
    const char* dropped[] = { wavPath.toRawUTF8() };
    ASSERT_TRUE (hooks->dropFiles (dropped, 1, dropAt.x, dropAt.y));
    ASSERT_TRUE (processUntil ([&] { return cornerPath (*hooks, cornerE) == wavPath && hooks->getCornerSourceState (cornerE) == 1; }))
        << cornerPath (*hooks, cornerE) << " state " << hooks->getCornerSourceState (cornerE);
    ASSERT_TRUE (waitForFrames (5));
    const auto droppedShot = kestrimon::tools::readWindowPixels (*editor.view);
    savePng (droppedShot, "host-editor-dropped.png");
    EXPECT_GT (changedPixels (builtInShot, droppedShot, nameStrip), 20) << "the card does not show the new name";
    EXPECT_GT (changedPixels (builtInShot, droppedShot, waveformBox), 100) << "the card does not show the new peak bars";
    const auto droppedSound = clickResponse (host);
    EXPECT_GT (relativeDifference (droppedSound, builtInSound), 0.5);

    // A click in the waveform box opens corner E's shape editor.
    kestrimon::test::RealPointer pointer;
    ASSERT_TRUE (pointer.isValid());
    const auto origin = editor.view->getScreenPosition();
    pointer.moveTo (origin + (waveformBox.getCentre() * scale).roundToInt());
    ASSERT_TRUE (waitForFrames (2));
    pointer.press (1);
    ASSERT_TRUE (waitForFrames (1));
    pointer.release (1);
    int width = 0, height = 0;
    ASSERT_TRUE (waitUntil ([&] { return hooks->getShapeEditorSize (cornerE, &width, &height); }));
    EXPECT_EQ (width, 760);
    EXPECT_EQ (height, 448);

    // Only edit scopes (randomisations) are undo steps: the history stays empty.
    ASSERT_TRUE (processUntil ([&] { return hooks->getCornerSourceState (cornerE) == 1; }));
    EXPECT_EQ (hooks->getUndoState(), 0);
    folder.deleteRecursively();
}

// A dropped file that does not load leaves the history as it was (both stacks), and card E
// keeps its impulse and shows why the file did not load.
TEST (HostEditor, ACorruptFileDroppedOnACardAddsNoUndoStep)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (7);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-7 test hooks";
    constexpr int cornerE = 4;
    host.prepare (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    const auto processUntil = [&] (const std::function<bool()>& done) {
        return waitUntil ([&] { block.clear(); host.process (block); return done(); });
    };
    ASSERT_TRUE (processUntil ([&] { return hooks->getCornerSourceState (cornerE) == 1; }));
    const auto builtInPath = cornerPath (*hooks, cornerE);

    // One step to undo and one to redo.
    const char* ids[1] = { "depth" };
    const float first[1] = { 0.3f }, second[1] = { 0.6f };
    const float depth = hooks->getValue ("depth");
    ASSERT_TRUE (hooks->runEditScope (ids, first, 1, 1));
    ASSERT_TRUE (hooks->runEditScope (ids, second, 1, 1));
    ASSERT_TRUE (hooks->runOperation ("undo"));
    ASSERT_EQ (hooks->getUndoState(), 3);

    HostedEditor editor (host);
    ASSERT_NE (editor.view, nullptr);
    ASSERT_TRUE (waitUntil ([] { return editorState().frames >= 3; }));
    const auto scale = (float) editorState().width / 1400.0f;
    const juce::Rectangle<float> card { 1158.0f, 88.0f, 214.0f, 154.0f };
    const auto dropAt = (card.getCentre() * scale).roundToInt();

    const auto folder = juce::File::createTempFile ("kestrimon-drop");
    ASSERT_TRUE (folder.createDirectory());
    const auto broken = folder.getChildFile ("Broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("RIFF, but no wave inside"));
    const auto brokenPath = broken.getFullPathName();
    const char* dropped[] = { brokenPath.toRawUTF8() };
    ASSERT_TRUE (hooks->dropFiles (dropped, 1, dropAt.x, dropAt.y));

    ASSERT_TRUE (processUntil ([&] { return hooks->getCornerSourceState (cornerE) == 2; }));
    EXPECT_EQ (hooks->getUndoState(), 3);
    char status[256] {};
    ASSERT_TRUE (hooks->getCornerStatus (cornerE, status, (int) sizeof status));
    EXPECT_STREQ (status, "Unsupported or empty audio file");
    EXPECT_EQ (cornerPath (*hooks, cornerE), builtInPath);

    ASSERT_TRUE (hooks->runOperation ("undo"));
    EXPECT_NEAR (hooks->getValue ("depth"), depth, 1e-6) << "undo takes back the step made before the drop";
    EXPECT_EQ (hooks->getUndoState(), 2);
    folder.deleteRecursively();
}

//==============================================================================
namespace
{
/** Every gesture and value change the host sees, per parameter, from the moment it is made. */
struct HostEditLog
{
    explicit HostEditLog (juce::AudioPluginInstance& plugin)
    {
        for (auto* p : plugin.getParameters())
            entries.push_back (std::make_unique<GestureLog> (*p));
    }

    void clear()
    {
        for (auto& e : entries)
            e->clear();
    }

    /** Parameters that changed; every one of them inside exactly one gesture, and no gesture
        on a parameter that did not change. */
    int changedInOneGestureEach() const
    {
        int changed = 0;
        for (auto& e : entries)
        {
            if (e->changes > 0)
            {
                ++changed;
                EXPECT_EQ (e->begins, 1) << e->parameter.getName (40);
                EXPECT_EQ (e->ends, 1) << e->parameter.getName (40);
            }
            else
            {
                EXPECT_EQ (e->begins + e->ends, 0) << e->parameter.getName (40);
            }
        }
        return changed;
    }

    std::vector<std::unique_ptr<GestureLog>> entries;
};

/** Five files of one decaying tone, for the dice to pick from. */
juce::File toneFolder()
{
    const auto folder = juce::File::createTempFile ("kestrimon-samples");
    folder.createDirectory();
    for (int i = 0; i < 5; ++i)
        kestrimon::test::writeDecayingTone (folder.getChildFile ("tone" + juce::String (i) + ".wav"), 48000.0, 7200 + 1200 * i, 0.13f, 5.0f);
    return folder;
}
} // namespace

// The dice clicked, then undone and redone with the keys and the arrows: the corners' impulses
// go back and forth, and each step reaches the host as one gesture per changed parameter.
TEST (HostEditor, KeysAndArrowsUndoAndRedoADiceClick)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (8);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-8 test hooks";
    // The dice also jitters each corner's stretch and volume: the step changes parameters too.
    for (const auto* id : { "randomstretch", "randomvolume" })
    {
        juce::String error;
        ASSERT_TRUE (host.setParameter (id, "1", error)) << id << ": " << error;
    }
    host.prepare (48000.0, 512);
    const auto folder = toneFolder();
    ASSERT_TRUE (hooks->setSampleFolder (folder.getFullPathName().toRawUTF8()));
    juce::AudioBuffer<float> block (2, 512);
    const auto processUntil = [&] (const std::function<bool()>& done) {
        return waitUntil ([&] { block.clear(); host.process (block); return done(); });
    };
    ASSERT_TRUE (processUntil ([&] { return hooks->getSampleFileCount() == 5 && kestrimon::test::everyCornerSounds (*hooks); }));
    const auto cornersFromFolder = [&] {
        for (int c = 0; c < 8; ++c)
            if (juce::File (cornerPath (*hooks, c)).getParentDirectory() != folder)
                return false;
        return kestrimon::test::everyCornerSounds (*hooks);
    };
    const auto builtInCorners = [&] {
        for (int c = 0; c < 8; ++c)
            if (cornerPath (*hooks, c).isNotEmpty())
                return false;
        return kestrimon::test::everyCornerSounds (*hooks);
    };
    ASSERT_TRUE (builtInCorners());

    DrivenEditor driven (host);
    ASSERT_TRUE (driven.open());
    HostEditLog log (host.plugin());

    driven.click ({ 96.0f, 880.0f }); // the random-impulse dice
    ASSERT_TRUE (processUntil ([&] { return hooks->getUndoState() == 1 && cornersFromFolder(); }))
        << "undo state " << hooks->getUndoState();
    EXPECT_GT (log.changedInOneGestureEach(), 0);

    // The keys go to the window that has the focus: a click on the status line, and the
    // window manager's focus on the window under the pointer.
    driven.click ({ 700.0f, 985.0f });
    driven.pointer.focusWindowUnderPointer();
    struct Step
    {
        std::initializer_list<const char*> chord;
        bool undo;
    };
    for (const auto& step : { Step { { "Control_L", "z" }, true }, Step { { "Control_L", "y" }, false },
                              Step { { "Control_L", "z" }, true }, Step { { "Control_L", "Shift_L", "z" }, false } })
    {
        SCOPED_TRACE (step.undo ? "undo key" : "redo key");
        log.clear();
        driven.pointer.typeChord (step.chord);
        ASSERT_TRUE (processUntil ([&] { return hooks->getUndoState() == (step.undo ? 2 : 1) && (step.undo ? builtInCorners() : cornersFromFolder()); }))
            << "undo state " << hooks->getUndoState();
        EXPECT_GT (log.changedInOneGestureEach(), 0);
    }

    // Nothing to redo: the key changes nothing (it goes on to the host).
    log.clear();
    driven.pointer.typeChord ({ "Control_L", "y" });
    ASSERT_TRUE (waitForFrames (10));
    EXPECT_EQ (hooks->getUndoState(), 1);
    EXPECT_EQ (log.changedInOneGestureEach(), 0);

    // The arrows below the grid do the same.
    log.clear();
    driven.click ({ 1304.0f, 880.0f });
    ASSERT_TRUE (processUntil ([&] { return hooks->getUndoState() == 2 && builtInCorners(); }));
    EXPECT_GT (log.changedInOneGestureEach(), 0);
    log.clear();
    driven.click ({ 1344.0f, 880.0f });
    ASSERT_TRUE (processUntil ([&] { return hooks->getUndoState() == 1 && cornersFromFolder(); }));
    EXPECT_GT (log.changedInOneGestureEach(), 0);
    folder.deleteRecursively();
}

// The Motion toggle switches the strip from X, Y, Z to the motion settings and turns motion on;
// the back arrow brings the same X, Y, Z back while motion keeps running.
TEST (HostEditor, TheMotionToggleSwitchesTheStrip)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (8);
    ASSERT_NE (hooks, nullptr);
    host.prepare (48000.0, 512);
    DrivenEditor driven (host);
    ASSERT_TRUE (driven.open());
    const juce::Rectangle<float> strip { 384.0f, 682.0f, 744.0f, 36.0f }; // right of the toggle
    driven.moveTo ({ 700.0f, 985.0f });
    const auto xyz = driven.shot();
    ASSERT_EQ (hooks->getValue ("mode"), 0.0f);

    driven.click ({ 341.0f, 700.0f }); // Motion
    ASSERT_TRUE (waitUntil ([&] { return hooks->getValue ("mode") > 0.0f; }));
    driven.moveTo ({ 700.0f, 985.0f });
    ASSERT_TRUE (waitForFrames (20)); // past the strip's cross-fade
    const auto settings = driven.shot();
    savePng (settings, "host-editor-motion-settings.png");
    EXPECT_GT (changedPixels (xyz, settings, strip), 2000) << "the strip still shows X, Y, Z";

    driven.click ({ 283.0f, 700.0f }); // the back arrow
    driven.moveTo ({ 700.0f, 985.0f });
    ASSERT_TRUE (waitForFrames (20));
    const auto back = driven.shot();
    EXPECT_LT (changedPixels (xyz, back, strip), 200) << "X, Y, Z did not come back";
    EXPECT_GT (hooks->getValue ("mode"), 0.0f) << "the back arrow keeps motion running";
}

// Resting on a knob brings its tooltip up: the screen shows it below the pointer.
TEST (HostEditor, ATooltipAppearsOverAKnob)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    host.prepare (48000.0, 512);
    DrivenEditor driven (host);
    ASSERT_TRUE (driven.open());
    driven.moveTo ({ 700.0f, 985.0f });
    const auto before = driven.shot();

    // The decay knob's orb; its tooltip's glass starts 14 units left of and 43 below the pointer
    // and its text (two lines, wrapped at 336 units) 26 units further in. The probe lies in the
    // text, right of the orb's hover glow; without the tooltip nothing there moves.
    const juce::Point<float> orb { 102.0f, 782.0f };
    const juce::Rectangle<float> probe { 180.0f, 828.0f, 240.0f, 40.0f };
    driven.moveTo (orb);
    juce::Image shown;
    ASSERT_TRUE (waitUntil ([&] {
        waitForFrames (5);
        shown = driven.shot();
        return changedPixels (before, shown, probe) > 300;
    })) << "no tooltip on the screen";
    savePng (shown, "host-editor-tooltip.png");

    driven.moveTo ({ 700.0f, 985.0f });
    ASSERT_TRUE (waitUntil ([&] {
        waitForFrames (5);
        return changedPixels (before, driven.shot(), probe) < 50;
    })) << "the tooltip never went";
}

// Closing the editor with a callout open and a menu open from inside it, twenty times: the
// popups go with the editor (also run under AddressSanitizer and LeakSanitizer).
TEST (HostEditor, ClosesTwentyTimesWithACalloutAndAMenuOpen)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (8);
    ASSERT_NE (hooks, nullptr);
    host.prepare (48000.0, 512);
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE ("opening " + std::to_string (i));
        DrivenEditor driven (host);
        ASSERT_TRUE (driven.open());
        int callouts = 0, motions = 0;
        driven.click ({ 136.0f, 880.0f }); // "..." opens the randomisation panel
        ASSERT_TRUE (waitUntil ([&] { return hooks->getEditorPopups (&callouts, &motions) && callouts == 1; }));
        // The routes box takes clicks once synced modulation is on, which the processor keeps.
        if (i == 0)
            ASSERT_TRUE (driven.clickComponent ("Randomize synced modulation"));
        ASSERT_TRUE (driven.clickComponent ("Random modulation routes per LFO"));
        ASSERT_TRUE (waitUntil ([&] { return hooks->getEditorPopups (&callouts, &motions) && motions >= 2; }))
            << "no menu opened from the panel";
        EXPECT_EQ (callouts, 1);
    }
    EXPECT_EQ (editorState().frames, -1);
}

//==============================================================================
// Video takes recorded through the editor (with the test bundle's save-dialog seam).
namespace
{
juce::String editorText (const KestrimonHostTestHooks& hooks, const char* name)
{
    char text[256] {};
    return hooks.getEditorText (name, text, (int) sizeof text) ? juce::String (juce::CharPointer_UTF8 (text)) : juce::String();
}

int takeState (const KestrimonHostTestHooks& hooks, juce::String& status)
{
    char text[512] {};
    const auto state = hooks.getVideoTakeState (text, (int) sizeof text);
    status = juce::CharPointer_UTF8 (text);
    return state;
}

/** The host's side of a take: it keeps playing blocks of 512 while it waits, noise or silence. */
struct PlayingHost
{
    explicit PlayingHost (PluginHost& h) : host (h) {}

    void playBlock (bool noise)
    {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, noise ? 0.3f * (2.0f * random.nextFloat() - 1.0f) : 0.0f);
        host.process (block);
    }

    bool playUntil (const std::function<bool()>& done)
    {
        return waitUntil ([&] { playBlock (false); return done(); });
    }

    /** Noise as a host plays it: each block once the wall clock reaches it, so the editor draws
        its frames along the way as it would in a session. */
    bool playNoiseFor (double seconds)
    {
        const auto blocks = (int) std::ceil (seconds * 48000.0 / 512.0);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        int played = 0;
        return waitUntil ([&] {
            if ((juce::Time::getMillisecondCounterHiRes() - start) * 48.0 >= played * 512.0)
            {
                playBlock (true);
                ++played;
            }
            return played >= blocks;
        }, 180.0 + seconds);
    }

    PluginHost& host;
    juce::AudioBuffer<float> block { 2, 512 };
    juce::Random random { 39 };
};

/** Chooses a combo box's item as a user does: a click opens its menu, a click on the row takes
    it. On a loaded X server the combo's click can be lost, or its menu can close again before it
    is seen, so the combo is clicked again (up to four times) until its menu shows. The combo's
    own accessible title is its text, so the menu is told by its window ("menu"), and the row is
    the last showing component with that title (the menu is added after the combo). */
testing::AssertionResult chooseComboItem (DrivenEditor& driven, const KestrimonHostTestHooks& hooks, const char* combo, const char* row)
{
    int x = 0, y = 0, w = 0, h = 0;
    const auto menuShows = [&] { int mx = 0, my = 0, mw = 0, mh = 0; return hooks.getEditorComponent ("menu", &mx, &my, &mw, &mh); };
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        if (! hooks.getEditorComponent (combo, &x, &y, &w, &h))
            return testing::AssertionFailure() << "no \"" << combo << "\" shows";
        driven.clickComponent (combo);
        if (! waitUntil (menuShows, 20.0))
            continue;
        if (! hooks.getEditorItem (row, &x, &y, &w, &h))
            return testing::AssertionFailure() << "the menu of \"" << combo << "\" has no row \"" << row << "\"";
        // A menu takes no release in its first 250 ms (it would be the opening click's).
        const auto shownAt = juce::Time::getMillisecondCounterHiRes();
        waitUntil ([&] { return juce::Time::getMillisecondCounterHiRes() > shownAt + 300.0; });
        driven.clickInEditor ({ x + w / 2, y + h / 2 });
        if (! waitUntil ([&] { return ! menuShows(); }))
            return testing::AssertionFailure() << "the menu of \"" << combo << "\" stayed open after a click on \"" << row << "\"";
        return testing::AssertionSuccess();
    }
    int callouts = 0, motions = 0;
    hooks.getEditorPopups (&callouts, &motions);
    return testing::AssertionFailure() << "four clicks on \"" << combo << "\" opened no menu (callouts " << callouts
                                       << ", popup motions " << motions << ")";
}

/** Mean difference (0..255 per channel) between a take frame's editor picture and a window shot
    over a design-canvas area: the 1920 × 1080 frame shows the 1400 × 1000 canvas at 0.76 from
    (428, 185), the middle of its band. */
float meanDifference (const std::vector<juce::uint8>& frame, const juce::Image& shot, juce::Rectangle<float> design)
{
    const auto shotScale = (float) shot.getWidth() / 1400.0f;
    double sum = 0.0;
    int samples = 0;
    for (auto y = design.getY(); y < design.getBottom(); y += 8.0f)
        for (auto x = design.getX(); x < design.getRight(); x += 8.0f)
        {
            const auto at = ((size_t) juce::roundToInt (185.0f + y * 0.76f) * 1920 + (size_t) juce::roundToInt (428.0f + x * 0.76f)) * 3;
            const auto s = shot.getPixelAt (juce::roundToInt (x * shotScale), juce::roundToInt (y * shotScale));
            sum += std::abs (frame[at] - s.getRed()) + std::abs (frame[at + 1] - s.getGreen()) + std::abs (frame[at + 2] - s.getBlue());
            samples += 3;
        }
    return samples > 0 ? (float) (sum / samples) : 0.0f;
}
} // namespace

// A user's take: Ctrl+Shift+R during a running take stops it and opens the video panel; with
// the server's pointer the panel is set to the whole plug-in in 16:9, its record
// button (the save dialog accepting the proposed file) starts the take, the host plays three
// seconds of noise and "Stop and save" saves it into Videos/Kestrimon.
TEST (HostEditor, RecordsATakeOfTheWholeEditorThroughTheVideoPanel)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (9);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-9 test hooks";
    ASSERT_TRUE (kestrimon::test::ffprobeTool().isNotEmpty() && kestrimon::test::ffmpegTool().isNotEmpty()) << "FFmpeg's tools are missing";
    host.prepare (48000.0, 512);
    PlayingHost playing (host);
    kestrimon::test::TemporaryTestFolder folder;
    juce::String status;

    DrivenEditor driven (host);
    ASSERT_TRUE (driven.open());
    ASSERT_TRUE (hooks->startVideoTake (folder.child ("first.mp4").getFullPathName().toRawUTF8(), 0, 30));
    ASSERT_TRUE (playing.playUntil ([&] { return takeState (*hooks, status) == 2; })) << status;
    // The indicator follows the take on the editor's next frame, which a loaded machine delays.
    EXPECT_TRUE (playing.playUntil ([&] { return editorText (*hooks, "Recording status") == "Stop recording"; }))
        << "the indicator says " << editorText (*hooks, "Recording status");

    // The keys go to the window that has the focus (as in KeysAndArrowsUndoAndRedoADiceClick).
    driven.click ({ 700.0f, 985.0f });
    driven.pointer.focusWindowUnderPointer();
    driven.pointer.typeChord ({ "Control_L", "Shift_L", "r" });
    int callouts = 0, motions = 0;
    ASSERT_TRUE (playing.playUntil ([&] { return takeState (*hooks, status) == 4 && hooks->getEditorPopups (&callouts, &motions) && callouts == 1; }))
        << status << ", callouts " << callouts;
    EXPECT_EQ (status, "Saved first.mp4");
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE (hooks->getEditorComponent ("Record social video", &x, &y, &w, &h)) << "the callout holds no video panel";

    ASSERT_TRUE (chooseComboItem (driven, *hooks, "Recording view", "Full plugin / all controls"));
    ASSERT_TRUE (chooseComboItem (driven, *hooks, "Video format", "Landscape  16:9"));
    EXPECT_EQ (editorText (*hooks, "Recording view"), "Full plugin / all controls");
    EXPECT_EQ (editorText (*hooks, "Video format"), "Landscape  16:9");

    const auto latency = host.plugin().getLatencySamples();
    ASSERT_TRUE (hooks->answerVideoSaveDialogs (""));
    ASSERT_TRUE (driven.clickComponent ("Record MP4..."));
    ASSERT_TRUE (playing.playUntil ([&] { return takeState (*hooks, status) == 2; })) << status;
    EXPECT_EQ (host.plugin().getLatencySamples(), latency) << "the take adds latency";
    hooks->answerVideoSaveDialogs (nullptr);
    driven.moveTo ({ 700.0f, 985.0f });
    ASSERT_TRUE (playing.playNoiseFor (3.0));
    const auto withPanel = driven.shot();
    EXPECT_TRUE (editorText (*hooks, "Video status").startsWith ("Recording  00:0")) << editorText (*hooks, "Video status");

    ASSERT_TRUE (driven.clickComponent ("Stop and save"));
    ASSERT_TRUE (playing.playUntil ([&] { return takeState (*hooks, status) >= 4; }));
    ASSERT_EQ (takeState (*hooks, status), 4) << status;
    ASSERT_TRUE (playing.playUntil ([&] { return editorText (*hooks, "Recording status") == "Video saved"; }))
        << "the indicator says " << editorText (*hooks, "Recording status");

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto takes = home.findChildFiles (juce::File::findFiles, true, "*.mp4");
    ASSERT_EQ (takes.size(), 1) << "the take is not in the home folder";
    const auto take = takes.getFirst();
    EXPECT_EQ (take.getParentDirectory().getFileName(), "Kestrimon");
    EXPECT_TRUE (status.startsWith ("Saved " + take.getFileName())) << status;

    juce::String error;
    const auto streams = kestrimon::test::probeStreams (take, error);
    const auto video = kestrimon::test::findStream (streams, "h264"), audio = kestrimon::test::findStream (streams, "aac");
    ASSERT_FALSE (video.empty()) << error;
    ASSERT_FALSE (audio.empty()) << error;
    EXPECT_EQ (video.at ("width"), "1920");
    EXPECT_EQ (video.at ("height"), "1080");
    EXPECT_EQ (video.at ("profile"), "High");
    const auto seconds = audio.at ("nb_frames").getDoubleValue() * 1024.0 / audio.at ("sample_rate").getDoubleValue();
    EXPECT_NEAR (seconds, 3.0, 0.5) << "the take's audio";

    // The frame at 1 s shows the editor, not the panel that was open over it meanwhile.
    const auto frame = kestrimon::test::decodeFrameRgb (take, 30, 1920, 1080, error);
    ASSERT_FALSE (frame.empty()) << error;
    std::set<juce::uint32> colours;
    for (size_t at = (size_t) 185 * 1920 * 3; at < (size_t) 945 * 1920 * 3; at += 3 * 97)
        colours.insert ((juce::uint32) frame[at] << 16 | (juce::uint32) frame[at + 1] << 8 | frame[at + 2]);
    EXPECT_GT (colours.size(), 200u) << "the band is flat";
    driven.click ({ 700.0f, 30.0f }); // outside the panel: it closes
    ASSERT_TRUE (waitUntil ([&] { return hooks->getEditorPopups (&callouts, &motions) && callouts == 0 && motions == 0; }));
    driven.moveTo ({ 700.0f, 985.0f });
    const auto withoutPanel = driven.shot();
    savePng (withPanel, "host-editor-video-panel.png");
    const juce::Rectangle<float> panelArea { 440.0f, 180.0f, 520.0f, 640.0f };
    EXPECT_LT (meanDifference (frame, withoutPanel, panelArea), meanDifference (frame, withPanel, panelArea))
        << "the frame looks more like the screen with the panel than without";
}

// Closing the editor during a take saves what was recorded, saying why it stopped.
TEST (HostEditor, ClosingTheEditorDuringATakeSavesIt)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (9);
    ASSERT_NE (hooks, nullptr);
    host.prepare (48000.0, 512);
    PlayingHost playing (host);
    kestrimon::test::TemporaryTestFolder folder;
    const auto target = folder.child ("closed.mp4");
    juce::String status;
    {
        DrivenEditor driven (host);
        ASSERT_TRUE (driven.open());
        ASSERT_TRUE (hooks->startVideoTake (target.getFullPathName().toRawUTF8(), 2, 30));
        ASSERT_TRUE (playing.playUntil ([&] { return takeState (*hooks, status) == 2; })) << status;
        ASSERT_TRUE (playing.playNoiseFor (0.5));
    }
    ASSERT_TRUE (playing.playUntil ([&] { return takeState (*hooks, status) >= 4; }));
    EXPECT_EQ (takeState (*hooks, status), 4) << status;
    EXPECT_TRUE (status.startsWith ("Saved closed.mp4. Recording stopped when the video renderer closed.")) << status;
    juce::String error;
    EXPECT_FALSE (kestrimon::test::findStream (kestrimon::test::probeStreams (target, error), "h264").empty()) << error;
}

// "Record video..." in the brand button's main menu opens the video panel as the editor's
// callout, with nothing recording.
TEST (HostEditor, RecordVideoInTheMainMenuOpensTheVideoPanel)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (9);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-9 test hooks";
    host.prepare (48000.0, 512);

    DrivenEditor driven (host);
    ASSERT_TRUE (driven.open());
    ASSERT_TRUE (driven.chooseFromMainMenu ("Record video..."));
    int x = 0, y = 0, w = 0, h = 0, callouts = 0, motions = 0;
    ASSERT_TRUE (waitUntil ([&] { return hooks->getEditorComponent ("Record social video", &x, &y, &w, &h); }))
        << "the menu item opened no video panel";
    ASSERT_TRUE (hooks->getEditorPopups (&callouts, &motions));
    EXPECT_EQ (callouts, 1);
    juce::String status;
    EXPECT_EQ (takeState (*hooks, status), 0) << status;
}

// The brand button's main menu saves the sound as a preset through the file chooser (answered
// by the test hooks in place of a person) and the description form. A knob is turned and the
// sound saved again under the same typed name: the file that name completes to is asked about
// inside the editor before anything is written, and Cancel, clicked with the server's pointer,
// keeps the first save byte for byte and opens no form. The knob comes back when the same menu
// loads the preset again.
TEST (HostEditor, TheMainMenuSavesAPresetKeepsItWhenAskedAgainAndLoadsItBack)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (9);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-9 test hooks";
    auto* decay = host.findParameter ("decay");
    ASSERT_NE (decay, nullptr);
    decay->setValueNotifyingHost (0.25f);
    host.prepare (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    const auto processUntil = [&] (const std::function<bool()>& done) {
        return waitUntil ([&] { block.clear(); host.process (block); return done(); });
    };
    char status[256] {};
    const auto fileJobEnded = [&] (const char* sentence) {
        return processUntil ([&] { return hooks->getFileJobState (status, (int) sizeof status) == 0 && juce::String (status) == sentence; });
    };
    const auto savedDecay = hooks->getValue ("decay");

    const auto folder = juce::File::createTempFile ("kestrimon-presets");
    ASSERT_TRUE (folder.createDirectory());
    const auto preset = folder.getChildFile ("Host Hall.ktpreset");
    // Both save choosers get a bare name (the proposal's extension is added); the load one the file.
    const auto bareName = folder.getChildFile ("Host Hall").getFullPathName(), presetPath = preset.getFullPathName();
    const char* answers[] = { bareName.toRawUTF8(), bareName.toRawUTF8(), presetPath.toRawUTF8() };
    ASSERT_TRUE (hooks->setChooserAnswers (answers, 3));

    DrivenEditor driven (host);
    ASSERT_TRUE (driven.open());
    ASSERT_TRUE (driven.chooseFromMainMenu ("Save preset as..."));
    ASSERT_TRUE (driven.clickItem ("Save preset")) << "no description form";
    ASSERT_TRUE (fileJobEnded ("Saved Host Hall.ktpreset")) << status;
    EXPECT_TRUE (preset.existsAsFile());
    char title[128] {};
    EXPECT_EQ (hooks->getChooserRequests (title, (int) sizeof title), 1);
    EXPECT_STREQ (title, "Save preset as");
    juce::MemoryBlock firstSave;
    ASSERT_TRUE (preset.loadFileAsData (firstSave));
    const auto descriptions = folder.getChildFile ("preset-descriptions.json");
    const auto firstDescriptions = descriptions.loadFileAsString();

    decay->setValueNotifyingHost (0.8f);
    ASSERT_TRUE (processUntil ([&] { return std::abs (hooks->getValue ("decay") - savedDecay) > 0.2f; })) << hooks->getValue ("decay");

    ASSERT_TRUE (driven.chooseFromMainMenu ("Save preset as..."));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE (driven.waitFor ([&] { return hooks->getEditorItem ("File already exists", &x, &y, &w, &h); })) << "nothing was asked";
    EXPECT_FALSE (hooks->getEditorComponent ("Description", &x, &y, &w, &h)) << "the form opened before the answer";
    ASSERT_TRUE (driven.clickItem ("Cancel"));
    ASSERT_TRUE (driven.waitFor ([&] { return ! hooks->getEditorItem ("File already exists", &x, &y, &w, &h); })) << "Cancel did not close it";
    ASSERT_TRUE (driven.frames (10));
    EXPECT_EQ (hooks->getChooserRequests (title, (int) sizeof title), 2);
    EXPECT_FALSE (hooks->getEditorComponent ("Description", &x, &y, &w, &h)) << "the description form opened";
    EXPECT_EQ (hooks->getFileJobState (status, (int) sizeof status), 0);
    EXPECT_STREQ (status, "Saved Host Hall.ktpreset");
    juce::MemoryBlock afterRefusal;
    ASSERT_TRUE (preset.loadFileAsData (afterRefusal));
    EXPECT_TRUE (afterRefusal == firstSave) << "the first save was replaced";
    EXPECT_EQ (descriptions.loadFileAsString(), firstDescriptions);

    ASSERT_TRUE (driven.chooseFromMainMenu ("Load preset..."));
    ASSERT_TRUE (fileJobEnded ("Loaded Host Hall.ktpreset")) << status;
    EXPECT_EQ (hooks->getChooserRequests (title, (int) sizeof title), 3);
    EXPECT_STREQ (title, "Load Kestrimon preset");
    EXPECT_NEAR (hooks->getValue ("decay"), savedDecay, 1.0e-6f) << "the knob did not come back";

    ASSERT_TRUE (hooks->setChooserAnswers (nullptr, -1));
    folder.deleteRecursively();
}

// A preset saved through the brand button's menu, with a real impulse on corner C and a typed
// description, is found by a fresh instance in the sound library's user bank, loaded with a
// double-click on its row, and sounds the same there as in the instance that saved it; the
// library's Overwrite stores a later edit into it, and undo works after that.
TEST (HostEditor, APresetSavedWithADescriptionIsLoadedFromTheLibraryAndOverwritten)
{
    // The library's own bank, "User presets", in the (isolated) documents folder.
    const auto documents = getUserDocumentsFolder();
    auto userBank = documents.getChildFile ("Kestrimon Halvane").getChildFile ("Sounds");
    if (! userBank.isDirectory())
        userBank = documents.getChildFile ("Kestrimon Audio").getChildFile ("Kestrimon").getChildFile ("Sounds");
    const auto preset = userBank.getChildFile ("Library Hall.ktpreset");
    preset.deleteFile();
    const auto folder = juce::File::createTempFile ("kestrimon-library");
    ASSERT_TRUE (folder.createDirectory());
    const auto wav = kestrimon::test::writeDecayingTone (folder.getChildFile ("Corner C.wav"), 48000.0, 9600, 0.07f, 5.0f);
    const auto wavPath = wav.getFullPathName();
    constexpr int cornerC = 2;
    char status[1024] {};

    const auto playUntil = [] (PluginHost& host, const std::function<bool()>& done) {
        juce::AudioBuffer<float> block (2, 512);
        return waitUntil ([&] { block.clear(); host.process (block); return done(); });
    };
    const auto fileJobEnded = [&] (PluginHost& host, const juce::String& sentence) {
        const auto* hooks = PluginHost::testHooks (9);
        return playUntil (host, [&] { return hooks->getFileJobState (status, (int) sizeof status) == 0 && juce::String (status) == sentence; });
    };

    juce::AudioBuffer<float> savedSound;
    {
        PluginHost first;
        ASSERT_TRUE (first.isLoaded()) << first.getLoadError();
        const auto* hooks = PluginHost::testHooks (9);
        ASSERT_NE (hooks, nullptr) << "the bundle exports no version-9 test hooks";
        // All wet, the point on corner C (x up, y and z at 0), Evolve off.
        for (const auto& [id, text] : { std::pair<const char*, const char*> { "mix", "1" }, { "x", "1" }, { "y", "0" }, { "z", "0" }, { "evolve", "0" } })
        {
            juce::String error;
            ASSERT_TRUE (first.setParameter (id, text, error)) << id << ": " << error;
        }
        first.prepare (48000.0, 512);
        ASSERT_TRUE (hooks->requestCornerSource (cornerC, wavPath.toRawUTF8()));
        ASSERT_TRUE (playUntil (first, [&] { return cornerPath (*hooks, cornerC) == wavPath && hooks->getCornerSourceState (cornerC) == 1; }));

        const auto bareName = userBank.getChildFile ("Library Hall").getFullPathName();
        const char* answers[] = { bareName.toRawUTF8() };
        ASSERT_TRUE (hooks->setChooserAnswers (answers, 1));
        DrivenEditor driven (first);
        ASSERT_TRUE (driven.open());
        ASSERT_TRUE (driven.chooseFromMainMenu ("Save preset as..."));
        // A description typed into the form with the server's keyboard is stored beside the preset.
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE (waitUntil ([&] { return hooks->getEditorComponent ("Description", &x, &y, &w, &h); })) << "no description form";
        // The form's callout is still opening (its popup motion); on a loaded server the first
        // click or the keys can come before the text box has the focus: typed again while
        // nothing arrived.
        waitForFrames (30);
        for (int attempt = 0; attempt < 3 && editorText (*hooks, "Description").isEmpty(); ++attempt)
        {
            driven.clickInEditor ({ x + w / 2, y + h / 2 });
            driven.pointer.focusWindowUnderPointer();
            driven.pointer.type ("Wide host hall");
            waitUntil ([&] { return editorText (*hooks, "Description") == "Wide host hall"; }, 20.0);
        }
        EXPECT_EQ (editorText (*hooks, "Description"), "Wide host hall");
        ASSERT_TRUE (driven.clickItem ("Save preset"));
        ASSERT_TRUE (fileJobEnded (first, "Saved Library Hall.ktpreset")) << status;
        ASSERT_TRUE (hooks->setChooserAnswers (nullptr, -1));
        const auto descriptions = userBank.getChildFile ("preset-descriptions.json").loadFileAsString();
        EXPECT_TRUE (descriptions.contains ("Library Hall.ktpreset") && descriptions.contains ("Wide host hall"))
            << "preset-descriptions.json: " << descriptions;
        savedSound = clickResponse (first);
    }

    PluginHost fresh;
    ASSERT_TRUE (fresh.isLoaded()) << fresh.getLoadError();
    const auto* hooks = PluginHost::testHooks (9);
    ASSERT_NE (hooks, nullptr);
    fresh.prepare (48000.0, 512);
    {
        DrivenEditor driven (fresh);
        ASSERT_TRUE (driven.open());
        ASSERT_TRUE (driven.chooseFromMainMenu ("Sound library..."));
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE (waitUntil ([&] { return hooks->getEditorItem ("Library Hall", &x, &y, &w, &h); })) << "the row never showed";
        driven.clickInEditor ({ x + juce::jmin (40, w / 2), y + h / 2 }, 1, 2);
        ASSERT_TRUE (fileJobEnded (fresh, "Loaded Library Hall.ktpreset")) << status;
        ASSERT_TRUE (playUntil (fresh, [&] { return cornerPath (*hooks, cornerC) == wavPath && hooks->getCornerSourceState (cornerC) == 1; }));
    }
    const auto loadedSound = clickResponse (fresh);
    EXPECT_GT (savedSound.getMagnitude (0, 0, savedSound.getNumSamples()), 1.0e-3f) << "the click sounds through corner C";
    float difference = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < savedSound.getNumSamples(); ++i)
            difference = std::max (difference, std::abs (savedSound.getSample (c, i) - loadedSound.getSample (c, i)));
    EXPECT_LE (difference, 1.0e-6f);

    // The library's Overwrite button stores a later edit into the loaded preset, and undo still
    // works after it.
    auto* depth = fresh.findParameter ("depth");
    ASSERT_NE (depth, nullptr);
    depth->setValueNotifyingHost (0.7f);
    ASSERT_TRUE (playUntil (fresh, [&] { return std::abs (depth->getValue() - 0.7f) < 1.0e-6f; }));
    const auto overwrittenDepth = hooks->getValue ("depth");
    {
        DrivenEditor driven (fresh);
        ASSERT_TRUE (driven.open());
        ASSERT_TRUE (driven.chooseFromMainMenu ("Sound library..."));
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE (waitUntil ([&] { return hooks->getEditorComponent ("Overwrite loaded preset", &x, &y, &w, &h); }));
        ASSERT_TRUE (driven.clickComponent ("Overwrite loaded preset"));
        ASSERT_TRUE (fileJobEnded (fresh, "Saved Library Hall.ktpreset")) << status;
    }
    // An edit after the overwrite is one undo step, and undo takes it back.
    const char* scopeIds[1] = { "depth" };
    const float scopeValue[1] = { 0.3f };
    ASSERT_TRUE (hooks->runEditScope (scopeIds, scopeValue, 1, 1));
    ASSERT_EQ (hooks->getUndoState() & 1, 1);
    ASSERT_TRUE (hooks->runOperation ("undo"));
    EXPECT_NEAR (hooks->getValue ("depth"), overwrittenDepth, 1.0e-6f);
    EXPECT_EQ (hooks->getUndoState() & 2, 2) << "the undone edit can be redone";
    depth->setValueNotifyingHost (0.1f);
    ASSERT_TRUE (playUntil (fresh, [&] { return std::abs (hooks->getValue ("depth") - overwrittenDepth) > 0.1f; }));
    // The host hands an edit to the plug-in's edit controller from a 60 Hz timer as well as to
    // its processor; on a loaded machine that hand-over could land after the load below and set
    // the edit again. Taking the state hands it over at once, as a host does before it saves.
    fresh.getState();
    ASSERT_TRUE (hooks->requestFileJob (preset.getFullPathName().toRawUTF8(), false, true, false));
    ASSERT_TRUE (fileJobEnded (fresh, "Loaded Library Hall.ktpreset")) << status;
    EXPECT_NEAR (hooks->getValue ("depth"), overwrittenDepth, 1.0e-6f) << "the overwritten preset holds the later edit";
    preset.deleteFile();
    folder.deleteRecursively();
}

// The folder button opens the library's Samples tab; a folder added there through the chooser
// is remembered in SampleFolders.xml and the dice pick their impulses from it.
TEST (HostEditor, AFolderAddedOnTheSamplesTabFeedsTheDice)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (9);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-9 test hooks";
    juce::String error;
    ASSERT_TRUE (host.setParameter ("randomamount", "1", error)) << error;
    host.prepare (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    const auto playUntil = [&] (const std::function<bool()>& done) {
        return waitUntil ([&] { block.clear(); host.process (block); return done(); });
    };
    kestrimon::test::TemporaryTestFolder folder;
    const auto samples = folder.makeFolder ("Field Recordings");
    const auto wav = kestrimon::test::writeDecayingTone (samples.getChildFile ("Stairwell.wav"), 48000.0, 4800, 0.05f, 6.0f);
    const auto samplesPath = samples.getFullPathName();
    const char* answers[] = { samplesPath.toRawUTF8() };
    ASSERT_TRUE (hooks->setChooserAnswers (answers, 1));

    DrivenEditor driven (host);
    ASSERT_TRUE (driven.open());
    ASSERT_TRUE (driven.clickComponent ("Sample folder"));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE (waitUntil ([&] { return hooks->getEditorComponent ("Add sample folder", &x, &y, &w, &h); })) << "the Samples tab did not open";
    // Clicked once the library's callout has run its opening motion, as a person would.
    waitForFrames (30);
    ASSERT_TRUE (driven.clickComponent ("Add sample folder"));
    char title[128] {};
    ASSERT_TRUE (waitUntil ([&] { return hooks->getChooserRequests (title, (int) sizeof title) == 1; }));
    EXPECT_STREQ (title, "Add sample folders");

    const auto stored = getUserSettingsBaseFolder().getChildFile ("Kestrimon Halvane").getChildFile ("SampleFolders.xml");
    ASSERT_TRUE (waitUntil ([&] { return stored.loadFileAsString().contains (samplesPath); })) << stored.getFullPathName();
    ASSERT_TRUE (playUntil ([&] { return hooks->getSampleFileCount() == 1; }));

    ASSERT_TRUE (hooks->runOperation ("randomiseAll"));
    ASSERT_TRUE (playUntil ([&] { return cornerPath (*hooks, 0).isNotEmpty(); }));
    for (int corner = 0; corner < 8; ++corner)
    {
        const auto path = cornerPath (*hooks, corner);
        EXPECT_TRUE (path.isEmpty() || path == wav.getFullPathName()) << corner << ": " << path;
    }
    ASSERT_TRUE (hooks->setChooserAnswers (nullptr, -1));
}

// Two folders whose paths differ only in case are two folders here: each added on the Samples
// tab is remembered, shows as its own row, is scanned (the same file names in both), and the
// dice draw from both.
TEST (HostEditor, FoldersDifferingOnlyInCaseAreTwoRowsAndBothFeedTheDice)
{
    kestrimon::test::TemporaryTestFolder folder;
    const auto upper = folder.makeFolder ("data/Drums"), lower = folder.makeFolder ("data/drums");
    folder.writeBytes ("data/Drums/only-here", "");
    if (lower.getChildFile ("only-here").exists())
        GTEST_SKIP() << "the temporary folder's file system folds case";
    for (const auto& f : { upper, lower })
        for (int i = 0; i < 4; ++i)
            kestrimon::test::writeDecayingTone (f.getChildFile ("tone" + juce::String (i) + ".wav"), 48000.0, 7200 + 1200 * i, 0.13f, 5.0f);
    // No folder remembered yet (an earlier test of this process may have left one).
    const auto stored = getUserSettingsBaseFolder().getChildFile ("Kestrimon Halvane").getChildFile ("SampleFolders.xml");
    stored.deleteFile();

    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (9);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-9 test hooks";
    host.prepare (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    const auto playUntil = [&] (const std::function<bool()>& done) {
        return waitUntil ([&] { block.clear(); host.process (block); return done(); });
    };
    const auto upperPath = upper.getFullPathName(), lowerPath = lower.getFullPathName();
    const char* answers[] = { upperPath.toRawUTF8(), lowerPath.toRawUTF8() };
    ASSERT_TRUE (hooks->setChooserAnswers (answers, 2));

    DrivenEditor driven (host);
    ASSERT_TRUE (driven.open());
    ASSERT_TRUE (driven.clickComponent ("Sample folder"));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE (waitUntil ([&] { return hooks->getEditorComponent ("Add sample folder", &x, &y, &w, &h); })) << "the Samples tab did not open";
    waitForFrames (30); // the library's opening motion, as a person would wait for it
    char title[128] {};
    for (int added = 1; added <= 2; ++added)
    {
        ASSERT_TRUE (driven.clickComponent ("Add sample folder"));
        ASSERT_TRUE (waitUntil ([&] { return hooks->getChooserRequests (title, (int) sizeof title) == added; }));
        const auto& path = added == 1 ? upperPath : lowerPath;
        ASSERT_TRUE (waitUntil ([&] { return stored.loadFileAsString().contains ("\"" + path + "\""); })) << path;
    }

    // Two rows, titled by what they show.
    int upperY = 0, lowerY = 0;
    ASSERT_TRUE (driven.waitFor ([&] { return hooks->getEditorItem ("Drums / data", &x, &upperY, &w, &h)
                                              && hooks->getEditorItem ("drums / data", &x, &lowerY, &w, &h); }))
        << "the rows never showed";
    EXPECT_NE (upperY, lowerY);
    EXPECT_EQ (editorText (*hooks, "Sample folder"), "2 sample folders...");
    ASSERT_TRUE (playUntil ([&] { return hooks->getSampleFileCount() == 8; })) << hooks->getSampleFileCount();

    // The library closes; the impulse dice give each corner one of the eight files.
    int callouts = 0, motions = 0;
    driven.click ({ 700.0f, 30.0f });
    ASSERT_TRUE (waitUntil ([&] { return hooks->getEditorPopups (&callouts, &motions) && callouts == 0; }));
    driven.click ({ 96.0f, 880.0f });
    std::set<juce::String> picked, parents;
    ASSERT_TRUE (playUntil ([&] {
        picked.clear();
        parents.clear();
        for (int c = 0; c < 8; ++c)
        {
            const auto path = cornerPath (*hooks, c);
            picked.insert (path);
            parents.insert (juce::File (path).getParentDirectory().getFullPathName());
        }
        return picked.size() == 8 && kestrimon::test::everyCornerSounds (*hooks)
               && parents == std::set<juce::String> { upperPath, lowerPath };
    })) << "corners drew from " << parents.size() << " folders";
    ASSERT_TRUE (hooks->setChooserAnswers (nullptr, -1));
    stored.deleteFile();
}

// The Evolve page's Capture button takes a school from playing noise; the freeze panel's menu
// saves it through the file chooser (answered by the test hooks), and a fresh instance loads it
// through the same menu and renders the held school in silence: far louder than with Evolve
// off, and never above -1 dBFS. The name typed, "Pad v1.2", keeps its ".2".
TEST (HostEditor, AFreezeCapturedOnTheEvolvePageIsSavedAndLoadedThroughItsMenu)
{
    const auto folder = juce::File::createTempFile ("kestrimon-freeze");
    ASSERT_TRUE (folder.createDirectory());
    const auto typedPath = folder.getChildFile ("Pad v1.2").getFullPathName();
    const char* saveAnswers[] = { typedPath.toRawUTF8() };
    const auto capture = folder.getChildFile ("Pad v1.2.ktevolve");
    const auto capturePath = capture.getFullPathName();
    const char* answers[] = { capturePath.toRawUTF8() };
    constexpr int fish = 16;
    juce::Random random (23);
    char status[1024] {};

    const auto setUp = [] (PluginHost& host, bool evolve) {
        for (const auto& [id, value] : { std::pair<const char*, juce::String> { "mix", "1" }, { "evolvefish", juce::String (fish) },
                                         { "evolvemix", "1" }, { "evolve", evolve ? "1" : "0" } })
        {
            juce::String error;
            EXPECT_TRUE (host.setParameter (id, value, error)) << id << ": " << error;
        }
        host.prepare (48000.0, 512);
        // The host hands parameter changes over with the next block: deliver them now, so that
        // none lands after the capture file's own settings.
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        host.process (block);
    };

    {
        PluginHost first;
        ASSERT_TRUE (first.isLoaded()) << first.getLoadError();
        const auto* hooks = PluginHost::testHooks (9);
        ASSERT_NE (hooks, nullptr) << "the bundle exports no version-9 test hooks";
        setUp (first, true);
        DrivenEditor driven (first);
        ASSERT_TRUE (driven.open());
        ASSERT_TRUE (driven.clickComponent ("EVOLVE"));
        // The Capture button is named by the panel's state, which the page's frames refresh.
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE (waitUntil ([&] { return hooks->getEditorComponent ("ARMED / play audio to capture", &x, &y, &w, &h); }))
            << "no armed Capture button";
        ASSERT_TRUE (driven.clickComponent ("ARMED / play audio to capture"));
        ASSERT_TRUE (playUntil (first, random, true, [&] { return hooks->getCompletedCaptures() >= fish; }));
        ASSERT_TRUE (waitUntil ([&] { return hooks->getEditorComponent ("HOLDING 16 VOICES / 100-180 ms tail slices", &x, &y, &w, &h); }))
            << "the panel never said HOLDING";

        ASSERT_TRUE (hooks->setChooserAnswers (saveAnswers, 1));
        ASSERT_TRUE (driven.chooseFromFreezeMenu ("Save Freeze capture..."));
        ASSERT_TRUE (playUntil (first, random, true, [&] { return hooks->getFileJobState (status, (int) sizeof status) == 0 && juce::String (status) == "Saved Pad v1.2.ktevolve"; }))
            << status;
        EXPECT_TRUE (capture.existsAsFile());
        EXPECT_FALSE (folder.getChildFile ("Pad v1.ktevolve").exists());
    }

    PluginHost fresh;
    ASSERT_TRUE (fresh.isLoaded()) << fresh.getLoadError();
    const auto* hooks = PluginHost::testHooks (9);
    ASSERT_NE (hooks, nullptr);
    setUp (fresh, false);
    {
        DrivenEditor driven (fresh);
        ASSERT_TRUE (driven.open());
        ASSERT_TRUE (hooks->setChooserAnswers (answers, 1));
        ASSERT_TRUE (driven.chooseFromFreezeMenu ("Load Freeze capture..."));
        ASSERT_TRUE (playUntil (fresh, random, false, [&] { return hooks->getFileJobState (status, (int) sizeof status) == 0 && juce::String (status) == "Loaded Pad v1.2.ktevolve"; }))
            << status;
        char title[128] {};
        EXPECT_EQ (hooks->getChooserRequests (title, (int) sizeof title), 1);
        EXPECT_STREQ (title, "Load Freeze capture");
        EXPECT_GT (hooks->getValue ("evolve"), 0.5f) << "a loaded capture switches the layer on";
    }
    ASSERT_TRUE (hooks->setChooserAnswers (nullptr, -1));

    const auto render = [&] (double seconds) {
        juce::AudioBuffer<float> out (2, (int) (seconds * 48000.0));
        out.clear();
        fresh.process (out);
        return out;
    };
    render (1.0); // the loop fades in
    const auto held = render (1.0);
    juce::String error;
    ASSERT_TRUE (fresh.setParameter ("evolve", "0", error)) << error;
    ASSERT_TRUE (playUntil (fresh, random, false, [&] {
        const auto quiet = render (0.1);
        return quiet.getMagnitude (0, quiet.getNumSamples()) < 1.0e-5f;
    }));
    const auto off = render (1.0);

    EXPECT_EQ (kestrimon::test::countNonFinite (held), 0);
    EXPECT_LE (held.getMagnitude (0, held.getNumSamples()), 0.8912509f) << "above -1 dBFS";
    EXPECT_GT (held.getRMSLevel (0, 0, held.getNumSamples()), 3.0e-6f) << "the held school is silent";
    const auto differenceDb = 20.0 * std::log10 (relativeDifference (held, off));
    EXPECT_GT (differenceDb, 30.0) << "difference energy re Evolve off, in dB";
    ::testing::Test::RecordProperty ("differenceReOffDb", juce::String (differenceDb, 1).toStdString());
    ::testing::Test::RecordProperty ("heldPeakDbfs", juce::String (juce::Decibels::gainToDecibels (held.getMagnitude (0, held.getNumSamples())), 1).toStdString());
    folder.deleteRecursively();
}

int main (int argc, char** argv)
{
    kestrimon::test::isolateUserFolders();
    kestrimon::tools::ignoreErrorsOnOtherClientsWindows();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
