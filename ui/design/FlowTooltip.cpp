/*
 * Runs the editor's single tooltip once per animation step. Each step maps the pointer into the
 * reference layer, then walks up from the component under the pointer to the nearest tooltip
 * client inside the editor whose text is not empty; that client becomes the target. A dwell clock
 * then decides whether the tooltip shows. Showing lays out the text and places the bounds, and the
 * fade sets alpha and a slight scale about the pivot. paint draws the shadow and the text in fixed
 * insets that match the padding layoutText adds to the bounds.
 */
#include "ui/design/FlowTooltip.h"

#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"

namespace design
{
FlowTooltip::FlowTooltip()
{
    setName ("Tooltip");
    setInterceptsMouseClicks (false, false);
}

void FlowTooltip::update (juce::Component& editor, float dt, juce::Component* reference)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // A button counts as down while the source drags or any mouse-button modifier is held.
    update (editor, dt, reference, { source.getScreenPosition(), source.getComponentUnderMouse(), source.isDragging() || source.getCurrentModifiers().isAnyMouseButtonDown() });
}

void FlowTooltip::update (juce::Component& editor, float dt, juce::Component* referenceLayer, const Pointer& pointer)
{
    auto& reference = referenceLayer != nullptr ? *referenceLayer : editor;
    const auto pos = reference.getLocalPoint (nullptr, pointer.screenPosition);

    juce::Component* candidate = nullptr;
    juce::String newText;
    auto* under = pointer.under;
    // With the pointer outside the editor or a button down, no candidate is found, the target
    // becomes null and the tooltip fades out.
    if (under != nullptr && (under == &editor || editor.isParentOf (under)) && ! pointer.anyButtonDown)
    {
        // The walk breaks on reaching the editor before testing it, so the editor's own tooltip is
        // never used.
        for (auto* c = under; c != nullptr; c = c->getParentComponent())
        {
            if (c == &editor)
                break;
            if (auto* client = dynamic_cast<juce::TooltipClient*> (c))
            {
                const auto tip = client->getTooltip();
                if (tip.isNotEmpty())
                {
                    candidate = c;
                    newText = tip;
                    break;
                }
            }
        }
    }

    // The frame that finds a new target does not count: the pointer arrived somewhere inside
    // the last frame's interval, so the dwell starts from this frame, never before the arrival.
    const auto arrived = candidate != target.getComponent() || anchor.getDistanceFrom (pos) > restartDistance;
    if (arrived)
    {
        target = candidate;
        anchor = pos;
        dwell = 0.0f;
        shown = false;
    }

    auto rate = -fadeOutRate;
    if (target != nullptr)
    {
        if (! arrived)
            dwell += dt;
        if (dwell >= dwellSeconds)
        {
            // The text is laid out again on the first show, when the client's text changed, or
            // when the theme flipped since the last layout.
            if (! shown || newText != text || isDarkTheme() != dark)
                layoutText (reference, newText);
            shown = true;
        }
        // At these rates a full fade-in takes about 0.336 s (1 / 2.976) and a full fade-out 0.32 s
        // (1 / 3.125).
        rate = shown ? fadeInRate : -fadeOutRate;
    }
    else
    {
        shown = false;
        dwell = 0.0f;
    }

    fade = juce::jlimit (0.0f, 1.0f, fade + rate * dt);
    // Cosine easing: fade 0.5 gives eased 0.5, which makes the scale 0.94 + 0.03 = 0.97.
    const auto eased = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * fade);
    setVisible (fade > 0.0f);
    if (fade <= 0.0f)
        return;

    setAlpha (eased);
    const auto s = 0.94f + 0.06f * eased;
    setTransform (juce::AffineTransform::scale (s, s, pivot.x, pivot.y));
    toFront (false);
    repaint();
}

void FlowTooltip::layoutText (juce::Component& reference, const juce::String& newText)
{
    text = newText;
    dark = isDarkTheme();
    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (text, getFont (14.4f, false), textColour());
    layout.createLayout (s, 336.0f);

    // The padding of 81.6 is 40.8 per side and the padding of 69.6 is 34.8 per side; paint uses
    // the same insets for the text.
    const auto w = (int) std::ceil (layout.getWidth() + 81.6f), h = (int) std::ceil (layout.getHeight() + 69.6f);
    auto x = (int) (anchor.x - 43.2f), y = (int) (anchor.y + 14.4f);
    // Example: with a reference 500 wide and w 200, x is clamped to 0..300; if w exceeds the
    // reference width, x becomes 0.
    x = x < 0 ? 0 : juce::jmin (x, juce::jmax (reference.getWidth() - w, 0));
    y = y < 0 ? 0 : juce::jmin (y, juce::jmax (reference.getHeight() - h, 0));
    // The transform scales about the pivot, so the bounds are set without it.
    setTransform ({});
    setBounds (x, y, w, h);
    pivot = anchor;
}

void FlowTooltip::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    // The shadow rectangle is inset 28.8 on every side, and its size never goes below zero.
    shadow.paint (g, { 28.8f, 28.8f, juce::jmax (0.0f, b.getWidth() - 57.6f), juce::jmax (0.0f, b.getHeight() - 57.6f) }, 22);
    layout.draw (g, { 40.8f, 34.8f, juce::jmax (0.0f, b.getWidth() - 81.6f), juce::jmax (0.0f, b.getHeight() - 69.6f) });
}
} // namespace design
