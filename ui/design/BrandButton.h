#pragma once

#include "ui/design/BrandMorphLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The button in the editor's top-left corner: the wordmark, "by" and the logo. It opens the
    main menu; while the menu is open the wordmark's letters morph into the row of the eight
    corner glyphs and "by" and the logo fade out. Message thread (painting may run on the
    OpenGL thread under the message-thread lock). */
namespace design
{
class BrandButton : public juce::Button
{
public:
    BrandButton();

    /** True while the main menu is open; the editor writes it every frame. */
    bool morphTarget = false;

    /** One step of the critically damped morph spring (rate 26.67 per second) towards the
        target by dt seconds; repaints when the value moved by more than 0.0001. */
    void stepMorph (float dt);

    float getMorphValue() const noexcept { return morphValue; }
    float getMorphVelocity() const noexcept { return morphVelocity; }
    /** Alpha of "by" and the logo at morph value m: max(0, 1 - 2.5 m). */
    static float fadeFor (float m) noexcept { return juce::jmax (0.0f, 1.0f - 2.5f * m); }
    /** Stroke width over the fill at the eased hover and press values. */
    static float strokeFor (float hover, float press) noexcept { return 0.55f * hover + 0.15f * press; }

    const BrandMorphLayout& getMorph() const noexcept { return morph; }
    const juce::Path& getByOutline() const noexcept { return byOutline; }
    const juce::Path& getLogoOutline() const noexcept { return logoOutline; }
    const juce::AffineTransform& getLogoTransform() const noexcept { return logoTransform; }
    /** How many times the morph table was built (once per distinct bounds). */
    int getMorphBuilds() const noexcept { return morphBuilds; }

    /** The outline at morph value m (clamped): the wordmark, the glyph row, or every contour
        pair blended point by point. */
    juce::Path outlineAt (float m) const;

    void resized() override;
    void paintButton (juce::Graphics&, bool, bool) override;

private:
    float morphValue = 0.0f, morphVelocity = 0.0f;
    BrandMorphLayout morph;
    juce::Path byOutline, logoOutline;
    juce::AffineTransform logoTransform;
    int morphBuilds = 0;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrandButton)
};
} // namespace design
