// The Evolve page in a real host's window, driven with the X server's pointer: its pictures in
// both themes with ECO off and on, read back from the server, the theme and ECO choices landing
// in the interface settings under $XDG_CONFIG_HOME, and its DNA rungs as modulation targets
// (right-click popover, LFO drop).

#include "DrivenEditor.h"
#include "HostEditorSupport.h"
#include "platform/UserFolders.h"
#include "support/GestureLog.h"
#include "support/ScopedEnvironment.h"
#include "support/StrandPixels.h"
#include "support/TemporaryTestFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

namespace host_evolve_page_test
{
using namespace kestrimon::test;

/** The ECO submenu's row 0 "Auto (below 30 FPS)", 1 "On" or 2 "Off", through the brand button's
    main menu. "On" and "Off" also name corner-card readouts, so the row is found by its place
    below the Auto row. */
testing::AssertionResult chooseEcoSetting (DrivenEditor& driven, const KestrimonHostTestHooks& hooks, int row)
{
    driven.click ({ 133.0f, 38.0f }); // the brand button
    int x = 0, y = 0, w = 0, h = 0;
    const char* ecoRow = nullptr;
    if (! driven.waitFor ([&] {
            for (const auto* title : { "ECO mode", "ECO mode (active)" })
                if (hooks.getEditorItem (title, &x, &y, &w, &h))
                    return (ecoRow = title) != nullptr;
            return false;
        }))
        return testing::AssertionFailure() << "the main menu shows no ECO row";
    // A menu takes no release in its first 250 ms (it would be the opening click's).
    const auto shownAt = juce::Time::getMillisecondCounterHiRes();
    driven.waitFor ([&] { return juce::Time::getMillisecondCounterHiRes() > shownAt + 300.0; });
    driven.clickInEditor ({ x + w / 2, y + h / 2 });
    if (! driven.waitFor ([&] { return hooks.getEditorItem ("Auto (below 30 FPS)", &x, &y, &w, &h); }))
        return testing::AssertionFailure() << "\"" << ecoRow << "\" opened no submenu";
    const auto submenuAt = juce::Time::getMillisecondCounterHiRes();
    driven.waitFor ([&] { return juce::Time::getMillisecondCounterHiRes() > submenuAt + 300.0; });
    // A menu highlights the row under the pointer from a timer of the message thread, and a
    // release takes the highlighted row only; with slow frames that timer can come late, so the
    // row is clicked again (up to four times) while the submenu stays. No frames are awaited
    // after a release: with ECO off they can be slow.
    const juce::Point<int> at { x + w / 2, y + h * row + h / 2 };
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        driven.pointer.moveTo (driven.editor.view->getScreenPosition() + at.translated (attempt - 2, 0));
        driven.frames (3);
        driven.pointer.press (1);
        driven.frames (1);
        driven.pointer.release (1);
        if (driven.waitFor ([&] { return ! hooks.getEditorItem ("Auto (below 30 FPS)", &x, &y, &w, &h); }, 30.0))
            return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the ECO submenu stayed open after four clicks on its row";
}

/** The window's picture once it shows what `shows` looks for (frame by frame), or after the hang
    guard the newest one. */
juce::Image shotOnceItShows (DrivenEditor& driven, const std::function<bool (const juce::Image&)>& shows)
{
    juce::Image shot;
    driven.waitFor ([&] {
        driven.frames (1);
        shot = driven.shot();
        return shot.isValid() && shows (shot);
    });
    return shot;
}

/** The text the interface settings file at `file` stores under `key`, or "(none)". */
juce::String storedSetting (const juce::File& file, const char* key)
{
    const auto xml = juce::parseXML (file);
    const auto* entry = xml != nullptr ? xml->getChildByAttribute ("name", key) : nullptr;
    return entry != nullptr ? entry->getStringAttribute ("val") : juce::String ("(none)");
}

/** The Evolve page's pictures in one theme, the theme and ECO chosen through the brand
    button's menu: ECO on first (menus open at once then), the theme, the 2-D picture, then ECO
    off and the shader picture. ECO off stays until the process ends: on a software renderer its
    frames hold the message thread for long, so no menu is opened in it.
    $XDG_CONFIG_HOME points at a fresh folder that is not ~/.config before the plug-in loads:
    both choices are written to the interface settings there, and nothing under ~/.config
    changes. */
void expectShaderAndFlatPictures (bool dark)
{
    TemporaryTestFolder settingsFolder;
    const ScopedEnvironment settingsVariable ("XDG_CONFIG_HOME", settingsFolder.get().getFullPathName().toRawUTF8());
    const auto dotConfig = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    ASSERT_NE (getUserSettingsBaseFolder(), dotConfig);
    const auto dotConfigBefore = filesWithTimes (dotConfig);
    const auto settingsFile = settingsFolder.child ("Kestrimon Tarnwell/Kestrimon Tarnwell.interface.settings");

    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (9);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-9 test hooks";
    host.prepare (48000.0, 512);

    DrivenEditor driven (host);
    ASSERT_TRUE (driven.open());
    ASSERT_TRUE (chooseEcoSetting (driven, *hooks, 1));
    ASSERT_TRUE (driven.clickComponent ("EVOLVE"));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE (driven.waitFor ([&] { return hooks->getEditorComponent ("Evolve presets", &x, &y, &w, &h); }));

    // Dark mode is a tick of the menu: it is chosen when the picture is not yet in that theme.
    const auto isDark = [] (const juce::Image& shot) { return marginBrightness (shot) < 100.0f; };
    driven.frames (3);
    const bool themeChosen = isDark (driven.shot()) != dark;
    if (themeChosen)
        ASSERT_TRUE (driven.chooseFromMainMenu ("Dark mode"));
    const auto inTheme = [&] (const juce::Image& shot) { return isDark (shot) == dark; };
    const auto flat = shotOnceItShows (driven, inTheme);
    ASSERT_TRUE (inTheme (flat)) << "the theme did not change: margin brightness " << marginBrightness (flat);

    ASSERT_TRUE (chooseEcoSetting (driven, *hooks, 2));
    // The first frame of the shader path: many colours, and not the 2-D picture's.
    const auto shaderShown = [&] (const juce::Image& shot) {
        const auto [differing, total] = strandPixelsDiffering (shot, flat);
        return distinctColours (shot, strandBand (shot)) > 200 && differing > total / 20;
    };
    const auto shader = shotOnceItShows (driven, shaderShown);
    const juce::String theme (dark ? "dark" : "light");
    savePng (flat, "host-evolve-" + theme + "-eco-on.png");
    savePng (shader, "host-evolve-" + theme + "-eco-off.png");

    ASSERT_TRUE (shader.isValid());
    ASSERT_EQ (shader.getBounds(), flat.getBounds());
    EXPECT_TRUE (inTheme (shader));
    EXPECT_GT (distinctColours (shader, strandBand (shader)), 200) << "the field shader's strand is one flat colour";
    EXPECT_GT (distinctColours (flat, strandBand (flat)), 40);
    const auto [differing, total] = strandPixelsDiffering (shader, flat);
    EXPECT_GT (differing, total / 20) << "the ECO picture is the shader picture";

    // The menu writes on the message thread when the row is taken, so both settings are on
    // disk once the pictures show them. A fresh process starts light, so the dark run always
    // chooses the theme.
    EXPECT_TRUE (settingsFile.existsAsFile()) << settingsFile.getFullPathName();
    EXPECT_EQ (storedSetting (settingsFile, "bandlightEcoMode"), juce::String ("off"));
    if (themeChosen)
        EXPECT_EQ (storedSetting (settingsFile, "darkMode"), juce::String (dark ? "1" : "0"));
    EXPECT_EQ (filesWithTimes (dotConfig).joinIntoString ("\n"), dotConfigBefore.joinIntoString ("\n")) << "a settings file was written under ~/.config";
}

// The Evolve page in each theme, read back from the X server: with ECO off the strand is the
// field shader's (many colours); with ECO on it is the 2-D picture, which differs from it.
TEST (HostEvolvePage, LightThemeShowsTheShaderStrandWithEcoOffAndTheFlatOneWithEcoOn)
{
    expectShaderAndFlatPictures (false);
}

TEST (HostEvolvePage, DarkThemeShowsTheShaderStrandWithEcoOffAndTheFlatOneWithEcoOn)
{
    expectShaderAndFlatPictures (true);
}

/** The centre of a showing component (by name or ID) in the editor's pixels, once it shows. */
juce::Point<int> centreOf (DrivenEditor& driven, const KestrimonHostTestHooks& hooks, const char* name)
{
    int x = 0, y = 0, w = 0, h = 0;
    if (! driven.waitFor ([&] { return hooks.getEditorComponent (name, &x, &y, &w, &h); }))
        return { -1, -1 };
    return { x + w / 2, y + h / 2 };
}

/** The Evolve page of a hosted editor, its CHORUS rung (mid-strand, where the lens's zoom
    towards the pointer leaves it under the pointer) and the parameter behind it. */
struct HostEvolveRungs : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
        ASSERT_NE (hooks, nullptr) << "the bundle exports no version-9 test hooks";
        chorus = host.findParameter ("evolvechorus");
        ASSERT_NE (chorus, nullptr);
        host.prepare (48000.0, 512);
    }

    /** The pointer to a point of the editor in steps, a frame each, as a hand moves it. */
    void glideTo (juce::Point<int> from, juce::Point<int> to, int steps = 12)
    {
        for (int k = 1; k <= steps; ++k)
        {
            driven->pointer.moveTo (driven->editor.view->getScreenPosition() + from + (to - from) * k / steps);
            driven->frames (1);
        }
    }

    bool openEvolvePage()
    {
        driven = std::make_unique<DrivenEditor> (host);
        return driven->open() && driven->clickComponent ("EVOLVE") && centreOf (*driven, *hooks, "Evolve presets").x >= 0;
    }

    PluginHost host;
    const KestrimonHostTestHooks* hooks = PluginHost::testHooks (9);
    juce::AudioProcessorParameter* chorus = nullptr;
    std::unique_ptr<DrivenEditor> driven;
};

// A right click on a rung opens the modulation popover of the parameter it edits, with the
// routes that reach it, and leaves the value alone.
TEST_F (HostEvolveRungs, ARightClickOnARungOpensItsModulationPopover)
{
    juce::String error;
    ASSERT_TRUE (host.setParameter ("lfo2target", "evolvechorus", error)) << error;
    ASSERT_TRUE (openEvolvePage());
    const auto before = chorus->getValue();
    const auto rung = centreOf (*driven, *hooks, "CHORUS");
    ASSERT_GE (rung.x, 0) << "no CHORUS rung shows";
    driven->clickInEditor (rung, 3);

    const auto title = chorus->getName (40) + " LFO assignments";
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE (driven->waitFor ([&] { return hooks->getEditorItem (title.toRawUTF8(), &x, &y, &w, &h); })) << "no popover \"" << title << "\"";
    int callouts = 0, motions = 0;
    ASSERT_TRUE (hooks->getEditorPopups (&callouts, &motions));
    EXPECT_EQ (callouts, 1);
    EXPECT_TRUE (hooks->getEditorComponent ("LFO 2 route 1 amount", &x, &y, &w, &h)) << "the popover lists LFO 2's route";
    EXPECT_FALSE (hooks->getEditorComponent ("LFO 1 route 1 amount", &x, &y, &w, &h)) << "LFO 1 routes nowhere";
    EXPECT_EQ (chorus->getValue(), before) << "the right button never moves the rung";
}

// LFO 1's header dragged from the LFO page: held on the EVOLVE page button it opens the Evolve
// page, and dropped on a rung it routes LFO 1 there, one gesture of route 1's destination.
TEST_F (HostEvolveRungs, AnLfoDraggedFromTheLfoPageOntoARungRoutesIt)
{
    auto* target = host.findParameter ("lfo1target");
    ASSERT_NE (target, nullptr);
    driven = std::make_unique<DrivenEditor> (host);
    ASSERT_TRUE (driven->open());
    ASSERT_TRUE (driven->clickComponent ("LFO"));
    const auto card = centreOf (*driven, *hooks, "LFO 1");
    ASSERT_GE (card.x, 0) << "no LFO 1 card shows";
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE (hooks->getEditorComponent ("LFO 1", &x, &y, &w, &h));
    const auto scale = (float) editorState().width / 1400.0f;
    const juce::Point<int> header { x + juce::roundToInt (170.0f * scale), y + juce::roundToInt (20.0f * scale) }; // right of the title
    const auto evolveButton = centreOf (*driven, *hooks, "EVOLVE");

    GestureLog routeLog (*target);
    driven->pointer.moveTo (driven->editor.view->getScreenPosition() + header);
    driven->frames (2);
    driven->pointer.press (1);
    driven->frames (1);
    glideTo (header, evolveButton);
    // The pointer rests on the page button (a pixel to and fro keeps the drag's events coming).
    int wiggle = 0;
    ASSERT_TRUE (driven->waitFor ([&] {
        driven->pointer.moveTo (driven->editor.view->getScreenPosition() + evolveButton + juce::Point<int> ((wiggle++ & 1), 0));
        return hooks->getEditorComponent ("Evolve presets", &x, &y, &w, &h);
    })) << "the EVOLVE button did not open its page under the drag";
    const auto rung = centreOf (*driven, *hooks, "CHORUS");
    glideTo (evolveButton, rung);
    // The lens's zoom follows the pointer: the rung's last place is where the drop goes.
    glideTo (rung, centreOf (*driven, *hooks, "CHORUS"), 2);
    driven->pointer.release (1);
    ASSERT_TRUE (driven->waitFor ([&] { return target->getCurrentValueAsText() == "evolvechorus" && routeLog.ends >= 1; }))
        << "the drop did not route LFO 1 to the rung: " << target->getCurrentValueAsText();
    EXPECT_EQ (routeLog.begins, 1);
    EXPECT_EQ (routeLog.ends, 1);
    EXPECT_EQ (host.findParameter ("lfo1target2")->getValue(), 0.0f) << "the drop took route 1, the first free one";
}
} // namespace host_evolve_page_test
