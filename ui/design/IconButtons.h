#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's small image-less buttons: a rounded background whose fill follows the eased
    hover, press and toggle values, and a line glyph drawn in code. Message thread (painting may
    run on the OpenGL thread under the message-thread lock). */
namespace design
{
/** Fills and strokes the background in r; returns the inset rectangle the glyph is drawn in
    (r reduced by 0.5 + 0.65 × press, 0.5 when disabled). */
juce::Rectangle<float> paintIconButtonBackground (juce::Graphics&, juce::Rectangle<float> r,
                                                  float hover, float press, float toggle, bool enabled);

/** The padlock, centred in r, in the graphics' current colour; the keyhole in the accent when
    locked, in the panel colour when open. */
void paintLockGlyph (juce::Graphics&, juce::Rectangle<float> r, bool locked);

/** The tick of ticked menu items, toggles and checked rows, centred in r. */
void drawCheckMark (juce::Graphics&, juce::Rectangle<float> r, juce::Colour);

/** Strokes a glyph with curved joints and round caps. */
void strokeGlyph (juce::Graphics&, const juce::Path&, float thickness);

/** Toggle on = locked. The owning panel binds the toggle to the corner's lock parameter. */
class LockButton : public juce::Button
{
public:
    LockButton();
    void paintButton (juce::Graphics&, bool, bool) override;
};

class FolderButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    void paintButton (juce::Graphics&, bool, bool) override;
};
} // namespace design
