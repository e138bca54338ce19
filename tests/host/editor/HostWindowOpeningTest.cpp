// The glass window opening in a real host's window: the test bundle's editor opens the sound
// library from its folder button (the X server's pointer), on the editor's clock held and moved
// by the test, and its pictures are read back from the server, with ECO on and off.

#include "DrivenEditor.h"
#include "HostEditorSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

namespace host_window_opening_test
{
using namespace kestrimon::test;

struct Opening
{
    float progress = 1.0f;
    juce::Rectangle<int> window; // editor pixels
};

Opening windowOpening (const KestrimonHostTestHooks& hooks)
{
    Opening o;
    int x = 0, y = 0, w = 0, h = 0;
    if (hooks.getWindowOpening (&o.progress, &x, &y, &w, &h))
        o.window = { x, y, w, h };
    return o;
}

/** The band around a window's outline that an opening's first frames sweep: from outside the
    callout's box (its shadow included) to 120 design units out, inside the picture. */
juce::RectangleList<int> ringAround (juce::Rectangle<int> window, const juce::Image& image)
{
    const auto scale = (float) image.getWidth() / 1400.0f;
    juce::RectangleList<int> ring (window.expanded (juce::roundToInt (120.0f * scale)).getIntersection (image.getBounds()));
    ring.subtract (window.expanded (juce::roundToInt (40.0f * scale)));
    // The vector pad's school swims on every frame: its part of the pad is left out.
    ring.subtract ((juce::Rectangle<float> (500.0f, 230.0f, 360.0f, 320.0f) * scale).toNearestInt());
    return ring;
}

/** Pixels of the area whose colour differs by more than `tolerance` in a channel. */
int differing (const juce::Image& a, const juce::Image& b, const juce::RectangleList<int>& area, int tolerance)
{
    int count = 0;
    for (const auto& r : area)
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                count += std::max ({ std::abs ((int) p.getRed() - (int) q.getRed()), std::abs ((int) p.getGreen() - (int) q.getGreen()),
                                     std::abs ((int) p.getBlue() - (int) q.getBlue()) }) > tolerance ? 1 : 0;
            }
    return count;
}

int pixelCount (const juce::RectangleList<int>& area)
{
    int n = 0;
    for (const auto& r : area)
        n += r.getWidth() * r.getHeight();
    return n;
}

class HostWindowOpening : public ::testing::TestWithParam<int>
{
protected:
    /** Holds the editor's clock `seconds` further on and waits for the frame that time brings. */
    bool step (double seconds)
    {
        const auto before = editorState().frames;
        held += seconds;
        return hooks->holdEditorClock (held) && driven->waitFor ([&] { return editorState().frames > before; });
    }

    /** The window's picture once two reads in a row agree: the server shows the last frame. */
    juce::Image settledShot (const juce::RectangleList<int>& area)
    {
        juce::Image last = driven->shot(), now;
        driven->waitFor ([&] {
            now = driven->shot();
            const auto same = now.isValid() && last.isValid() && differing (now, last, area, 2) == 0;
            last = now;
            return same;
        });
        return now;
    }

    /** The folder button's click: pointer press and release on it, without waiting for frames
        (a held clock brings none). */
    bool pressFolderButton()
    {
        int x = 0, y = 0, w = 0, h = 0;
        if (! hooks->getEditorComponent ("Sample folder", &x, &y, &w, &h))
            return false;
        driven->pointer.moveTo (driven->editor.view->getScreenPosition() + juce::Point<int> (x + w / 2, y + h / 2));
        driven->pointer.press (1);
        driven->pointer.release (1);
        // Then off the window, where no control shows a tooltip or a hover for it.
        const auto view = driven->editor.view->getScreenBounds();
        driven->pointer.moveTo ({ view.getRight() + 20, view.getY() + 10 });
        return true;
    }

    const KestrimonHostTestHooks* hooks = nullptr;
    std::unique_ptr<PluginHost> host;
    std::unique_ptr<DrivenEditor> driven;
    double held = 0.0;
};

// A few frames into the opening the picture around the library's outline differs from the
// settled picture (the library open, no opening running); at its end it settles to it.
TEST_P (HostWindowOpening, ShowsAroundTheLibraryAsItOpensAndSettles)
{
    const auto eco = GetParam();
    host = std::make_unique<PluginHost>();
    ASSERT_TRUE (host->isLoaded()) << host->getLoadError();
    hooks = PluginHost::testHooks (10);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-10 test hooks";
    host->prepare (48000.0, 512);
    driven = std::make_unique<DrivenEditor> (*host);
    ASSERT_TRUE (driven->open());
    ASSERT_TRUE (hooks->setEcoMode (eco));

    // The settled picture: the library opened on the real clock, its opening run to the end.
    ASSERT_TRUE (pressFolderButton());
    int callouts = 0, motions = 0;
    ASSERT_TRUE (driven->waitFor ([&] { return hooks->getEditorPopups (&callouts, &motions) && callouts == 1; })) << "the library never opened";
    ASSERT_TRUE (driven->waitFor ([&] { return windowOpening (*hooks).progress >= 1.0f; })) << "the first opening never ended";
    const auto firstWindow = windowOpening (*hooks).window;
    ASSERT_FALSE (firstWindow.isEmpty()) << "opening the library started no window opening";
    const auto probe = driven->shot();
    ASSERT_TRUE (probe.isValid());
    const auto ring = ringAround (firstWindow, probe);
    ASSERT_GT (pixelCount (ring), 1000);
    const auto settled = settledShot (ring);

    // Escape, typed into the window with the pointer over the library's empty list.
    driven->pointer.moveTo (driven->editor.view->getScreenPosition() + firstWindow.getCentre());
    driven->pointer.focusWindowUnderPointer();
    driven->pointer.typeChord ({ "Escape" });
    ASSERT_TRUE (driven->waitFor ([&] { return hooks->getEditorPopups (&callouts, &motions) && callouts == 0 && motions == 0; }))
        << "Escape did not close the library";

    // Again on the held clock: it moves only as the steps below move it.
    held = juce::Time::getMillisecondCounterHiRes() * 0.001;
    ASSERT_TRUE (hooks->holdEditorClock (held));
    ASSERT_TRUE (pressFolderButton());
    ASSERT_TRUE (driven->waitFor ([&] { return hooks->getEditorPopups (&callouts, &motions) && callouts == 1; })) << "the library never opened again";
    const auto opening = windowOpening (*hooks);
    ASSERT_EQ (opening.progress, 0.0f);
    EXPECT_EQ (opening.window, firstWindow);

    // A few frames in: the lead band has risen and lies just outside the outline.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (step (1.0 / 60.0)) << "no frame came at step " << i;
    const auto early = windowOpening (*hooks).progress;
    EXPECT_NEAR (early, 8.0f / 60.0f / 1.26f, 0.01f);
    const auto during = driven->shot();
    ASSERT_TRUE (during.isValid());

    // Its end: the frame it ends on shows the plain picture. In tenths of a second: each
    // held step waits for a whole frame, which with ECO off on a software renderer and two
    // cores can take about a second.
    while (windowOpening (*hooks).progress < 1.0f)
        ASSERT_TRUE (step (0.1)) << "no frame came during the opening at progress " << windowOpening (*hooks).progress;
    const auto after = settledShot (ring);
    ASSERT_TRUE (hooks->holdEditorClock (-1.0));

    const juce::String name (eco == 1 ? "eco-on" : "eco-off");
    savePng (settled, "host-window-opening-" + name + "-settled.png");
    savePng (during, "host-window-opening-" + name + "-during.png");
    savePng (after, "host-window-opening-" + name + "-after.png");
    const auto total = pixelCount (ring);
    const auto changedDuring = differing (during, settled, ring, 12);
    const auto changedAfter = differing (after, settled, ring, 12);
    EXPECT_GT (changedDuring, total / 20) << "the opening's band does not show around the outline: " << changedDuring << " of " << total;
    EXPECT_LT (changedAfter, total / 500) << "the picture did not settle: " << changedAfter << " of " << total;
}

INSTANTIATE_TEST_SUITE_P (Eco, HostWindowOpening, ::testing::Values (1, 2),
                          [] (const auto& info) { return std::string (info.param == 1 ? "On" : "Off"); });
} // namespace host_window_opening_test
