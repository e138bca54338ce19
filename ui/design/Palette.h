#pragma once

#include <juce_graphics/juce_graphics.h>
#include <array>

/** Every colour the editor draws: the accent, the ink, the two eight-colour palettes, the corner
    and LFO colours, and the per-thread theme that decides which palette a painter gets.

    All functions are cheap, allocate nothing and may be called on any thread. The palette a
    thread sees follows its theme mode: negative (the default on every thread) follows the
    process-wide dark-mode setting, 1 forces dark, any other value forces light. The OpenGL
    thread, a video frame and the message thread can therefore paint in different themes at once. */
namespace design
{
using Palette = std::array<juce::Colour, 8>;

/** Entry 0 background and OpenGL clear colour, 1 panel, 2 muted, 3 text, 4 secondary text,
    5..7 further shades. */
const Palette& lightPalette() noexcept;
const Palette& darkPalette() noexcept;

extern const juce::Colour accentColour;   // 0xFFCAF100
extern const juce::Colour inkColour;      // 0xFF30352B, light text and the ink captions blend to
extern const std::array<juce::Colour, 8> cornerColours; // corners A..H; entry 6 is the warning colour
extern const std::array<juce::Colour, 4> lfoColours;    // corner colours B..E

/** The process-wide dark-mode flag, read once from the interface settings file on first use.
    The main menu flips it in place (message thread); other threads only read it. */
bool& darkModeSetting();

/** The calling thread's theme mode (-1 at thread start). */
int getThreadThemeMode() noexcept;
/** Sets it until changed again (the OpenGL thread follows the editor's theme this way). */
void setThreadThemeMode (int mode) noexcept;

/** Forces the calling thread's theme for one render and restores the previous mode when it ends. */
class ThemeScope
{
public:
    explicit ThemeScope (int mode) noexcept;
    ~ThemeScope();

private:
    int previous;
    JUCE_DECLARE_NON_COPYABLE (ThemeScope)
};

bool isDarkTheme() noexcept;
const Palette& currentPalette() noexcept;

juce::Colour backgroundColour() noexcept;    // entry 0
juce::Colour panelColour() noexcept;         // entry 1
juce::Colour mutedColour() noexcept;         // entry 2
juce::Colour textColour() noexcept;          // entry 3
juce::Colour secondaryTextColour() noexcept; // entry 4

/** Fill of a button-like control; amounts 0..1. A disabled control ignores hover and press and
    mixes in only 35 % of its toggle amount. */
juce::Colour controlFillColour (float hover, float press, float toggle, bool enabled) noexcept;
/** Outline of a button-like control; paler (alpha × 0.45) when disabled. */
juce::Colour controlOutlineColour (float hover, bool enabled) noexcept;
/** Button captions and glyphs: text colour towards the ink by amount; alpha × 0.4 when disabled. */
juce::Colour buttonTextColour (float amount, bool enabled) noexcept;
} // namespace design
