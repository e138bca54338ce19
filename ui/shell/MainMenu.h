#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class KestrimonProcessor;
struct NavigationHolder;

/*  The editor's main menu: presets (init, load, overwrite, save as, the sound library, recent
    presets, missing impulses) and, in the full menu the brand button opens, recording,
    interface size, dark mode, ECO mode and "Reset spaces". showMainMenu builds it from a
    snapshot of the processor and shows it asynchronously; handleMainMenuResult carries out the
    chosen preset item and passes every other ID on to the caller's handler.

    Everything the result needs that could change while the menu is open (recent list, active
    preset) is copied when the menu is built; components are held by weak reference and each
    action first checks that its component still exists. Message thread only. */
namespace mainmenu
{
enum ItemId : int
{
    loadPreset = 1,
    initPreset = 2,
    savePresetAs = 12,
    overwritePreset = 14,
    soundLibrary = 20,
    firstRecent = 101,   // + i, newest first
    firstLocate = 201,   // + corner 0..7
    fitWindow = 400,     // interface sizes: 400 fit, 488 87.5 %, else ID − 400 percent
    resetSpaces = 700,
    darkMode = 710,
    ecoModeAuto = 720,   // + 0 auto, 1 on, 2 off
    recordVideo = 730,
    menuClosed = -1      // the extra handler's first call for every result
};

/** The interface-size items, in menu order. */
inline constexpr int interfaceSizeIds[] = { 400, 488, 500, 525, 550, 600 };

/** The canvas scale an interface-size item stands for (0 = fit the window). */
float scaleForItem (int itemId) noexcept;
} // namespace mainmenu

/** What the menu shows, read from the processor and the settings when it opens. */
struct MainMenuSnapshot
{
    bool full = false;
    bool busy = false;                   // a file job runs
    juce::String activePath;             // the active preset file, empty when none
    bool activeWritable = false;
    std::vector<juce::String> recent;    // at most 8, newest first
    std::vector<std::pair<int, juce::String>> missing; // corner, caption
    float storedScale = 0.0f;            // the processor's interface scale (0 = fit)
    bool darkMode = false;
    int ecoSetting = 0;                  // 0 auto, 1 on, 2 off
    bool ecoActive = false;
};

/** A corner is missing when its status sentence is not empty, or when the path recorded as
    missing at the last preset load is not empty and no file exists there. */
MainMenuSnapshot readMainMenuSnapshot (KestrimonProcessor&, bool full, int ecoSetting, bool ecoActive);

/** The menu for a snapshot (IDs, captions, enabled states and ticks). */
juce::PopupMenu buildMainMenu (const MainMenuSnapshot&);

/** The state the asynchronous result keeps, copied when the menu is shown. */
struct MainMenuCallback
{
    NavigationHolder* holder = nullptr;                 // keeps the chooser; the editor owns it
    juce::Component::SafePointer<juce::Component> parent;
    juce::Component::SafePointer<juce::Component> trigger;
    KestrimonProcessor* processor = nullptr;
    std::vector<juce::String> recent;
    juce::String activePath;
    std::function<void (int)> extraHandler;             // may be empty
};

/** Shows the menu at the trigger, in the nearest plug-in editor among the parent's ancestors
    (else the parent), at least 240 wide with 34-pixel rows. */
void showMainMenu (NavigationHolder&, juce::Component& parent, juce::Component* trigger, KestrimonProcessor&, bool full,
           std::function<void (int)> extraHandler, int ecoSetting, bool ecoActive);

/** Carries out item `id` (0 when dismissed): nothing once the parent has gone; otherwise the
    extra handler hears -1 first, then the preset items act here and every other ID goes to
    the extra handler. */
void handleMainMenuResult (const MainMenuCallback&, int id);
