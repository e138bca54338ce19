/*
 * Defines the fixed accent, ink, corner and LFO colours, the light and dark palettes, and a
 * thread-local theme mode that picks which palette each painting thread sees. Every colour helper
 * calls currentPalette at call time, so its result follows the calling thread's mode or, when that
 * is negative, the process-wide dark flag.
 */
#include "ui/design/Palette.h"
#include "ui/shell/InterfaceSettings.h"

namespace design
{
const juce::Colour accentColour { 0xffcaf100 };
const juce::Colour inkColour { 0xff30352b };

// Corner A is the accent itself, so the first corner and the editor's highlight share one colour.
const std::array<juce::Colour, 8> cornerColours {
    accentColour,
    juce::Colour (0xff3333ff), juce::Colour (0xff3ac255), juce::Colour (0xff009bff), juce::Colour (0xff6929ff),
    juce::Colour (0xffff962d), juce::Colour (0xffff5b68), juce::Colour (0xff00c9ac)
};

// Copied from corners B to E at static initialisation, which the definition order above makes safe
// within this file.
const std::array<juce::Colour, 4> lfoColours { cornerColours[1], cornerColours[2], cornerColours[3], cornerColours[4] };

const Palette& lightPalette() noexcept
{
    static const Palette p { juce::Colour (0xffb9b5aa), juce::Colour (0xffc5c2ba), juce::Colour (0xffa6a297), inkColour,
                             juce::Colour (0xff585c4d), juce::Colour (0xff8d8673), juce::Colour (0xff746b56), juce::Colour (0xffe9e1ce) };
    return p;
}

const Palette& darkPalette() noexcept
{
    static const Palette p { juce::Colour (0xff302d35), juce::Colour (0xff3e3a44), juce::Colour (0xff625c68), juce::Colour (0xffddd9df),
                             juce::Colour (0xffaba5af), juce::Colour (0xff89828e), juce::Colour (0xffaaa2b1), juce::Colour (0xff66616b) };
    return p;
}

bool& darkModeSetting()
{
    // A function-local static is initialised once on first call; later changes go through the
    // returned reference, and the file is never read again.
    static bool dark = readDarkModeSetting(); // one-time, thread-safe; never re-read from the file
    return dark;
}

namespace
{
// Each thread starts at -1 and so follows darkModeSetting until setThreadThemeMode or a ThemeScope
// changes its mode.
thread_local int threadThemeMode = -1;
}

int getThreadThemeMode() noexcept { return threadThemeMode; }
void setThreadThemeMode (int mode) noexcept { threadThemeMode = mode; }

// Saving the previous mode lets nested scopes unwind back to whatever the thread had before.
ThemeScope::ThemeScope (int mode) noexcept : previous (threadThemeMode) { threadThemeMode = mode; }
ThemeScope::~ThemeScope() { threadThemeMode = previous; }

bool isDarkTheme() noexcept
{
    const auto mode = threadThemeMode;
    // Only 1 forces dark; 0 or any other non-negative value forces light even when the dark
    // setting is on.
    return mode == 1 || (mode < 0 && darkModeSetting());
}

const Palette& currentPalette() noexcept { return isDarkTheme() ? darkPalette() : lightPalette(); }

juce::Colour backgroundColour() noexcept { return currentPalette()[0]; }
juce::Colour panelColour() noexcept { return currentPalette()[1]; }
juce::Colour mutedColour() noexcept { return currentPalette()[2]; }
juce::Colour textColour() noexcept { return currentPalette()[3]; }
juce::Colour secondaryTextColour() noexcept { return currentPalette()[4]; }

juce::Colour controlFillColour (float hover, float press, float toggle, bool enabled) noexcept
{
    const auto& p = currentPalette();
    // Blend order matters: hover moves panel towards background, toggle then towards accent, and
    // press last adds at most 8 % text colour. A disabled, fully toggled control gets 35 % of the
    // accent blend.
    return p[1].interpolatedWith (p[0], enabled ? hover : 0.0f)
               .interpolatedWith (accentColour, enabled ? toggle : toggle * 0.35f)
               .interpolatedWith (p[3], enabled ? press * 0.08f : 0.0f);
}

juce::Colour controlOutlineColour (float hover, bool enabled) noexcept
{
    const auto& p = currentPalette();
    // Hover moves the outline at most 35 % of the way from muted to secondary text.
    const auto c = p[2].interpolatedWith (p[4], enabled ? hover * 0.35f : 0.0f);
    return c.withMultipliedAlpha (enabled ? 1.0f : 0.45f);
}

juce::Colour buttonTextColour (float amount, bool enabled) noexcept
{
    return textColour().interpolatedWith (inkColour, amount).withMultipliedAlpha (enabled ? 1.0f : 0.4f);
}
} // namespace design
