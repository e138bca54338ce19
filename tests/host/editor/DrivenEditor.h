#pragma once

// A hosted editor driven as a user drives it: the X server's pointer on design-canvas points, on
// components found through the test hooks by name, ID or accessible title, and on menu rows.

#include "HostEditorSupport.h"
#include "RealPointer.h"
#include "tools/WindowReadback.h"

namespace kestrimon::test
{
/** A hosted editor driven with the server's pointer and keyboard, at design-canvas points. */
struct DrivenEditor
{
    explicit DrivenEditor (PluginHost& h) : editor (h) {}

    bool open()
    {
        return editor.view != nullptr && pointer.isValid() && waitFor ([] { return editorState().frames >= 10; });
    }

    /** Serves events until done() holds, nudging the plug-in's X connection every 50 ms; false
        after the hang guard. The plug-in's OpenGL thread shares that connection and can read
        our pointer's events into its queue, where they would wait for the next event to arrive
        (see RealPointer::nudge): on a loaded machine with frames that take long, minutes. */
    bool waitFor (const std::function<bool()>& done, double seconds = 180.0)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        while (! waitUntil (done, 0.05))
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;
            if (auto* peer = editor.view != nullptr ? editor.view->getPeer() : nullptr)
                pointer.nudgeTree (peer->getNativeHandle());
        }
        return true;
    }

    /** Waits until the editor has presented `count` more frames. */
    bool frames (int count)
    {
        const auto start = editorState().frames;
        return start >= 0 && waitFor ([&] { return editorState().frames >= start + count; });
    }

    juce::Point<int> onScreen (juce::Point<float> design) const
    {
        const auto scale = (float) editorState().width / 1400.0f;
        return editor.view->getScreenPosition() + (design * scale).roundToInt();
    }

    void moveTo (juce::Point<float> design)
    {
        pointer.moveTo (onScreen (design));
        frames (2);
    }

    void click (juce::Point<float> design)
    {
        moveTo (design);
        pointer.press (1);
        frames (1);
        pointer.release (1);
        frames (2);
    }

    /** A click on the centre of a component the editor shows, found by name or ID. */
    bool clickComponent (const char* name)
    {
        const auto* hooks = PluginHost::testHooks (8);
        int x = 0, y = 0, w = 0, h = 0;
        if (hooks == nullptr || ! hooks->getEditorComponent (name, &x, &y, &w, &h))
            return false;
        clickInEditor ({ x + w / 2, y + h / 2 });
        return true;
    }

    /** A click on the centre of a component the editor shows, found by its accessible title
        (a menu row, a button's text); false when none shows within the hang guard. */
    bool clickItem (const char* title)
    {
        const auto* hooks = PluginHost::testHooks (9);
        int x = 0, y = 0, w = 0, h = 0;
        if (hooks == nullptr || ! waitFor ([&] { return hooks->getEditorItem (title, &x, &y, &w, &h); }))
            return false;
        clickInEditor ({ x + w / 2, y + h / 2 });
        return true;
    }

    /** The brand button's main menu, then its row `title`; false when the row never showed or
        the menu did not close on the click. A menu takes no release in its first 250 ms (it
        would be the opening click's), so the row's press waits until then. */
    bool chooseFromMainMenu (const char* title)
    {
        click ({ 133.0f, 38.0f }); // the brand button
        return chooseMenuRow (title);
    }

    /** Move, press and release a button (1 left, 3 right) at a point in the editor's pixels;
        clicks = 2 double-clicks. */
    void clickInEditor (juce::Point<int> p, int button = 1, int clicks = 1)
    {
        pointer.moveTo (editor.view->getScreenPosition() + p);
        frames (2);
        for (int i = 0; i < clicks; ++i)
        {
            pointer.press (button);
            if (clicks == 1)
                frames (1); // a double-click's presses follow each other at once
            pointer.release (button);
        }
        frames (2);
    }

    /** A menu's row, clicked once the menu takes clicks (see chooseFromMainMenu); false when the
        row never showed or the menu did not close on the click. */
    bool chooseMenuRow (const char* title)
    {
        const auto* hooks = PluginHost::testHooks (9);
        int x = 0, y = 0, w = 0, h = 0;
        if (hooks == nullptr || ! waitFor ([&] { return hooks->getEditorItem (title, &x, &y, &w, &h); }))
            return false;
        const auto shownAt = juce::Time::getMillisecondCounterHiRes();
        waitFor ([&] { return juce::Time::getMillisecondCounterHiRes() > shownAt + 300.0; });
        clickInEditor ({ x + w / 2, y + h / 2 });
        return waitFor ([&] { return ! hooks->getEditorItem (title, &x, &y, &w, &h); });
    }

    /** The Evolve page by its page button, then the freeze panel's menu by a right click on its
        glass (between the dividers, above the strand), and the row `title` of that menu. */
    bool chooseFromFreezeMenu (const char* title)
    {
        const auto* hooks = PluginHost::testHooks (9);
        int x = 0, y = 0, w = 0, h = 0;
        if (hooks == nullptr || ! clickComponent ("EVOLVE")
            || ! waitFor ([&] { return hooks->getEditorComponent ("Evolve presets", &x, &y, &w, &h); }))
            return false;
        // The presets button sits at (14, 46) in the panel; the glass point at (468, 56).
        const auto scale = (float) editorState().width / 1400.0f;
        const auto panelOrigin = juce::Point<float> ((float) x, (float) y) - juce::Point<float> (14.0f, 46.0f) * scale;
        clickInEditor ((panelOrigin + juce::Point<float> (468.0f, 56.0f) * scale).roundToInt(), 3);
        return chooseMenuRow (title);
    }

    juce::Image shot() const { return kestrimon::tools::readWindowPixels (*editor.view); }

    HostedEditor editor;
    RealPointer pointer;
};
} // namespace kestrimon::test
