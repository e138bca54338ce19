#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>

class KestrimonProcessor;

/** The strip of the sixteen-step vector sequencer: sixteen step cells showing what each step
    holds (an impulse corner A..H or a step action), a palette of tiles to pick the brush from,
    and a switch between the eight corner tiles and the eleven action tiles. A click or a drag
    across cells paints the brush into the step parameters "step1".."step16", one host gesture
    per cell written; Ctrl-click turns a Space step into Vector Space and back (no gesture).

    The grid keeps no copy of the sequence: it reads the step parameters and the processor's
    playing step each time it paints. Message thread only; painting also runs on the OpenGL
    thread under the message-thread lock and reads only lock-free processor values. */
class SequenceGrid : public juce::Component,
                     public juce::SettableTooltipClient
{
public:
    static constexpr int numSteps = 16, numCornerTiles = 8, numActionTiles = 11;

    /** The action palette's tiles, left to right: Hold, Repeat, Space, Reverse, Throw, Catch,
        Orbit, Prism, Melt, Lift, Ground. Vector Space (11) has no tile. */
    static constexpr std::array<int, numActionTiles> stepActionTileOrder { 8, 10, 9, 14, 13, 12, 15, 16, 17, 18, 19 };

    /** The grid's rectangles in its own coordinates (design units) for a size W × H. Hit tests
        take left and top edges inside, right and bottom edges outside. */
    struct Layout
    {
        juce::Rectangle<float> paletteSwitch;                     // ((W − 456) / 2 − 54, 6, 44, 36)
        std::array<juce::Rectangle<float>, numCornerTiles> cornerTiles; // ((W − 330) / 2 + 42k, 6, 36, 36)
        std::array<juce::Rectangle<float>, numActionTiles> actionTiles; // ((W − 456) / 2 + 42k, 6, 36, 36)
        std::array<juce::Rectangle<float>, numSteps> cells;        // (12 + i·c, 50, c − 5, H − 56), c = (W − 24) / 16
        std::array<juce::Rectangle<float>, numSteps> numberBoxes;  // (cell x, 50, c − 5, 17)
        std::array<juce::Rectangle<float>, numSteps> glyphBoxes;   // (cell x + (c − 5) / 2 − 12, 71, 24, 24)
        std::array<juce::Rectangle<float>, numSteps> modulationBars; // (cell x + 6, H − 9, c − 17, 2)
        float pitch = 0.0f;

        /** The cell under p, or −1. */
        int cellAt (juce::Point<float> p) const noexcept;
        /** The tile of the shown palette under p, or −1. */
        int tileAt (juce::Point<float> p, bool actions) const noexcept;
        const juce::Rectangle<float>& tile (int k, bool actions) const noexcept { return actions ? actionTiles[(size_t) k] : cornerTiles[(size_t) k]; }
    };
    static Layout layoutFor (float width, float height) noexcept;

    /** The tooltip for a value under the pointer: the corner's name for 0..7, the action's
        sentence for 8..19, the general sentence otherwise (−1: nothing under the pointer). */
    static juce::String tooltipFor (int value, const juce::String& cornerName);
    /** Over the palette switch. */
    static juce::String switchTooltip (bool actionsShown);

    explicit SequenceGrid (KestrimonProcessor&);
    ~SequenceGrid() override;

    /** Called when the palette switch is clicked, before the palette flips. */
    std::function<void()> onModeChanged;

    /** The frame loop's poll: repaints when the steps, the playing step or the cells' routed
        flags changed since the last paint request. Returns whether it asked for a repaint. */
    bool refresh();

    /** Paints the brush into the cell under position (grid coordinates), once per cell per
        press: a cell is written again only after another one was painted in between. Each
        write is one gesture of that step's parameter. */
    void paintCellAt (juce::Point<float> position);

    int getBrushValue() const noexcept { return brushValue; }
    bool isShowingActions() const noexcept { return showActions; }
    const Layout& getLayout() const noexcept { return layout; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    int stepValue (int step) const noexcept; // integer part of "step" + (step + 1)

    KestrimonProcessor* processor;
    int brushValue = 0;
    int lastPaintedCell = -1; // −1 none yet this press; −2 the press began on the switch or a tile
    bool showActions = false;
    Layout layout;
    std::array<juce::String, numSteps> stepIds;
    uint64_t shownState = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequenceGrid)
};
