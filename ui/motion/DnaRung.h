#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** One of the 13 controls on the freeze panel's strand: a transparent slider laid over the
    strand (whose rod and handle the panel's shaders draw). It draws only texts: a column of
    hexadecimal digits that resolves into its caption where the pointer's light falls, and its
    value. A drag follows the handle along the rung: on a rung where strand 1 lies below strand 0
    (strandSpan > 0) vertical movement is mirrored, decided at the press. dragOffset feeds the
    panel's twist.

    The light members are written only by the freeze panel's per-frame update; the rung never
    animates by itself. Message thread for input and state; paint runs on the OpenGL thread
    under the message-thread lock. */
class DnaRung : public juce::Slider
{
public:
    DnaRung();

    /** Normalised value minus the one at the press while dragging, else 0. */
    float dragOffset() const;
    /** The value in 0..1 through the slider's range. */
    double normalisedValue() const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paint (juce::Graphics&) override;

    bool dragging = false;          // a press with a button other than the right one is held
    bool keyboardFocused = false;   // focus came from the Tab key and was not clicked or lost since
    double valueAtPress = 0.0;      // normalised, at the last press
    double lightAge = 0.0;          // seconds, summed by the panel; scrolls the digits
    float lensLight = 0.0f;         // 0..1 light on this rung
    float collapseAmount = 0.0f;    // the COLLAPSE value
    juce::Point<float> lightPoint;  // light centre, rung coordinates
    float strandSpan = -1.0f;       // strand 1 y − strand 0 y at the rung
    float dragDirection = 1.0f;     // factor on vertical drag movement
    juce::Point<float> pressPosition;
    int knotY = 74;                 // vertical reference of the texts
    juce::String shortLabel;        // caption
    std::function<juce::String (double)> valueText;

    /** The caption band (0, knotY + 40, width, 17). */
    juce::Rectangle<float> captionBand() const noexcept;
    /** The digit grid of a caption of n characters: cell width min (8, (width − 8) ÷ max (n, 1))
        and the left edge (width − n × cell) / 2. */
    static std::pair<float, float> digitCells (float width, int n) noexcept;
    /** The caption's font height: 11 for fewer than ten characters, else 10. */
    static float captionFontHeight (int characters) noexcept { return characters < 10 ? 11.0f : 10.0f; }
    /** The digit shown in column u, row r (0 or 1) of a caption of n characters at scroll step k. */
    static char digitAt (int u, int r, int n, int k) noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DnaRung)
};
