/*
 * Shows and edits the start and end trim fractions of one of eight slots through the "startN" and
 * "endN" parameters. A press takes the nearer handle, begins its change gesture and sets it. Drags
 * keep setting that handle through constrainTrim, which holds the two handles at least
 * minimumLength apart. Release, a slot change or destruction ends the gesture. A double click
 * resets the slot to the full 0 to 1 range.
 */
#include "ui/panels/SampleTrimBar.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"

SampleTrimBar::SampleTrimBar (KestrimonProcessor& p, int s) : processor (p)
{
    setSlot (s);
}

SampleTrimBar::~SampleTrimBar()
{
    endGesture(); // a gesture begun is always ended
}

juce::RangedAudioParameter* SampleTrimBar::parameter (const juce::String& id) const
{
    return processor.getParameterState().getParameter (id);
}

float SampleTrimBar::raw (const juce::String& id) const
{
    return processor.getRawParameter (id.toRawUTF8());
}

std::pair<float, float> SampleTrimBar::trimRange (const KestrimonProcessor& p, int slot)
{
    // The slot is clamped to 0 to 7, and parameter names count from 1.
    const auto n = juce::String (juce::jlimit (0, 7, slot) + 1);
    const auto s = p.getRawParameter (("start" + n).toRawUTF8());
    const auto storedEnd = p.getRawParameter (("end" + n).toRawUTF8());
    // The end is raised to start plus minimumLength or capped at 1, so a stored end of 0.1 with
    // start 0.2 draws as 0.2 + minimumLength.
    auto e = storedEnd < s + minimumLength ? s + minimumLength : juce::jmin (storedEnd, 1.0f);
    return { s, juce::jmax (e, s) };
}

float SampleTrimBar::constrainTrim (const KestrimonProcessor& p, int slot, bool isEnd, float x)
{
    const auto n = juce::String (juce::jlimit (0, 7, slot) + 1);
    if (isEnd)
    {
        const auto s = p.getRawParameter (("start" + n).toRawUTF8());
        // An end is kept at or after start plus minimumLength and at most 1; a start stays at 0 or
        // more and at most the stored end minus minimumLength.
        return x < s + minimumLength ? s + minimumLength : juce::jmin (x, 1.0f);
    }
    return x < 0.0f ? 0.0f : juce::jmin (p.getRawParameter (("end" + n).toRawUTF8()) - minimumLength, x);
}

void SampleTrimBar::setSlot (int newSlot)
{
    // Ends any gesture on the old slot's parameter before the IDs change; otherwise
    // endChangeGesture would reach the new slot's parameter.
    endGesture();
    slot = juce::jlimit (0, 7, newSlot);
    startId = "start" + juce::String (slot + 1);
    endId = "end" + juce::String (slot + 1);
    repaint();
}

float SampleTrimBar::fractionAt (float x) const noexcept
{
    // The track is inset 9 pixels on each side, so on a 218-wide bar x = 109 gives 100 / 200 =
    // 0.5. Points outside the track fall below 0 or above 1 and are clamped by constrainTrim.
    return (x - 9.0f) / (float) juce::jmax (getWidth() - 18, 0);
}

void SampleTrimBar::setActive (float fraction)
{
    // activeHandle is 0 for the start, 1 for the end and -1 when none.
    const auto isEnd = activeHandle == 1;
    processor.setParameterValue (isEnd ? endId : startId, constrainTrim (isEnd, fraction));
    repaint();
}

void SampleTrimBar::endGesture()
{
    if (activeHandle < 0)
        return;
    if (auto* p = parameter (activeHandle == 1 ? endId : startId))
        p->endChangeGesture();
    activeHandle = -1;
}

void SampleTrimBar::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;
    endGesture(); // a release that never arrived
    const auto f = fractionAt (e.position.x);
    // At equal distances the end wins, so handles that meet can still be pulled apart to the
    // right.
    activeHandle = std::abs (f - raw (startId)) < std::abs (f - raw (endId)) ? 0 : 1; // equal distances: the end
    if (auto* p = parameter (activeHandle == 1 ? endId : startId))
        p->beginChangeGesture();
    setActive (f);
}

void SampleTrimBar::mouseDrag (const juce::MouseEvent& e)
{
    if (activeHandle >= 0)
        setActive (fractionAt (e.position.x));
}

void SampleTrimBar::mouseUp (const juce::MouseEvent&)
{
    endGesture();
}

void SampleTrimBar::mouseDoubleClick (const juce::MouseEvent&)
{
    // Resets the slot to the full range.
    processor.setParameterValue (startId, 0.0f);
    processor.setParameterValue (endId, 1.0f);
    repaint();
}

void SampleTrimBar::paint (juce::Graphics& g)
{
    const auto colour = colourSource ? colourSource() : design::cornerColours[(size_t) slot];
    const auto [s, e] = getTrimRange();
    const auto& palette = design::currentPalette();
    const auto W = (float) getWidth(), H = (float) getHeight();
    const juce::Rectangle<float> track { 9.0f, 8.0f, juce::jmax (W - 18.0f, 0.0f), juce::jmax (H - 16.0f, 0.0f) };
    const auto corner = track.getHeight() * 0.5f;

    const auto m = design::getInteractionData (*this).values();
    g.setColour (palette[2].interpolatedWith (colour, 0.15f * m.hover + 0.12f * m.press));
    g.fillRoundedRectangle (track, corner);
    g.setColour (colour);
    // The filled span runs from s to e across the track's width.
    g.fillRoundedRectangle ({ 9.0f + s * track.getWidth(), 8.0f, (e - s) * track.getWidth(), track.getHeight() }, corner);

    const auto startX = 9.0f + s * track.getWidth();
    for (int i = 0; i < 2; ++i)
    {
        const auto x = i == 0 ? startX : startX + (e - s) * track.getWidth();
        // Each handle's hover area is 20 pixels wide and centred on its edge; the active handle
        // stays highlighted.
        const auto r = design::regionMotion (*this, i, { x - 10.0f, 0.0f, 20.0f, H }, i == activeHandle);
        g.setColour (colour.withAlpha (0.18f * r.hover + 0.12f * r.press));
        g.fillRoundedRectangle ({ x - 7.0f, 2.0f, 14.0f, track.getHeight() + 12.0f }, 5.0f);
        g.setColour (palette[3]);
        g.fillRoundedRectangle ({ x - 2.0f - 0.4f * r.hover, 5.0f - r.hover, 4.0f + 0.8f * r.hover, track.getHeight() + 6.0f + 2.0f * r.hover }, 2.0f);
    }
}
