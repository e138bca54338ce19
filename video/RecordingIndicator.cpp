/*
 * Drives the recording button from the recorder's state on every frame. updateState sets the
 * caption, tooltip, fade and pulse, and stores the recording and saved flags. paintButton later
 * reads those flags to pick the dot's colour and decide whether it gets a halo.
 */
#include "video/RecordingIndicator.h"

#include "ui/design/DesignFonts.h"
#include "ui/design/IconButtons.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"

#include <cmath>

namespace kestrimon
{
RecordingIndicator::RecordingIndicator() : juce::Button ("Recording status")
{
    setButtonText ("Stop recording");
    setTooltip ("Open the video recording panel.");
}

bool RecordingIndicator::isShownFor (SocialVideoRecorder::RecorderState state, bool panelShowing) noexcept
{
    using R = SocialVideoRecorder;
    // Stopping always shows, so the button stays up while the file is finished. Failed shows only
    // with the panel open.
    return state == R::preparing || state == R::recording || state == R::stopping
           || ((state == R::saved || state == R::failed) && panelShowing);
}

void RecordingIndicator::updateState (SocialVideoRecorder::RecorderState state, bool panelShowing, float dt, double time)
{
    using R = SocialVideoRecorder;
    recording = state == R::preparing || state == R::recording;
    saved = state == R::saved;
    const juce::String caption = recording             ? "Stop recording"
                                 : state == R::stopping ? "Saving video..."
                                 : saved                ? "Video saved"
                                                        : "Recording stopped";
    // Sets the text only when it differs, so a frame with an unchanged state does no work.
    if (getButtonText() != caption)
        setButtonText (caption);
    const juce::String tip = recording ? "Stop and save this video / Ctrl+Shift+R" : "Open the video recording panel.";
    if (getTooltip() != tip)
        setTooltip (tip);

    const auto visible = isShownFor (state, panelShowing);
    // Moves toward the target at a fixed rate per second. For example, at dt 0.016 it rises by
    // about 0.089 per frame and falls by about 0.057.
    fade = juce::jlimit (0.0f, 1.0f, fade + (visible ? 1.0f / 0.18f : -1.0f / 0.28f) * dt);
    // The sine term is mapped from -1..1 to 0..1, then to 0.35..1. At time 0 the value is 0.675.
    pulse = (float) (std::sin (time * juce::MathConstants<double>::twoPi * 1.2) * 0.5 + 0.5) * 0.65f + 0.35f;

    // While fading out, the button is still drawn but ignores clicks.
    setInterceptsMouseClicks (visible, false);
    // Stays visible during the fade-out until fade reaches 0.01 or below.
    setVisible (visible || fade > 0.01f);
    setAlpha (fade);
    if (isVisible())
        repaint(); // the pulse moves every frame; a window round trip for isShowing() would cost more
}

void RecordingIndicator::paintButton (juce::Graphics& g, bool, bool)
{
    const auto m = design::getInteractionData (*this).values();
    const auto r = design::paintIconButtonBackground (g, getLocalBounds().toFloat(), m.hover, m.press, m.toggle, isEnabled());

    // Preparing also counts as recording and gets the red dot. Stopping and failed use the
    // secondary text colour.
    const auto dot = juce::Colour (recording ? recordingDot : saved ? savedDot : design::secondaryTextColour().getARGB());
    const juce::Point<float> centre (r.getX() + 15.0f, r.getCentreY() + m.press);
    if (recording)
    {
        // The halo is 17 px across and fainter than the dot. At full pulse its alpha is 0.16.
        g.setColour (dot.withAlpha (pulse * 0.16f));
        g.fillEllipse (juce::Rectangle<float> (17.0f, 17.0f).withCentre (centre));
        g.setColour (dot.withAlpha (pulse));
    }
    else
    {
        g.setColour (dot);
    }
    g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (centre));

    g.setColour (design::textColour());
    g.setFont (design::getFont (14.0f, true));
    // The caption starts 33 px in. For example, with a width of 150 it gets 150 - 30 - 6 = 114 px,
    // and it is never negative.
    const auto captionWidth = juce::jmax (juce::jmax (r.getWidth() - 30.0f, 0.0f) - 6.0f, 0.0f);
    g.drawText (getButtonText(), juce::Rectangle<float> (r.getX() + 33.0f, r.getY(), captionWidth, r.getHeight()),
                juce::Justification::centredLeft, true);
}
} // namespace kestrimon
