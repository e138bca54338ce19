/*
 * Edits one sample slot's soft gain envelope and its per-slot settings inside a callout. Clicks
 * and drags place points over the slot's peak overview, and attached sliders edit trim, pan,
 * source BPM and filters. Every point edit is written straight to the processor, and a 60 Hz timer
 * reloads the list from it, so the processor's copy is the one that lasts. A slot switch, or a
 * change in the overview peaks, starts a 0.6 s SlotTransition that cross-fades peaks, curve and
 * colour. Paint and the timer both advance it by elapsed time, and its display colour tints the
 * sliders and trim bar.
 */
#include "ui/panels/IRShapeEditor.h"
#include "ui/panels/CornerCard.h"
#include "ui/panels/SampleTrimBar.h"

#include "builder/IRShape.h"
#include "core/KestrimonProcessor.h"
#include "state/EditorQueries.h"
#include "ui/design/Callouts.h"
#include "ui/design/CornerColourBlend.h"
#include "ui/design/CornerGlyph.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"

#include <algorithm>
#include <cmath>

namespace
{
// The plot spans x from 20 to width − 20 and y from 64 to 244. Gain 0..2 maps from bottom to top,
// so gain 1 lies at y 154.
constexpr float plotLeft = 20.0f, plotTop = 64.0f, plotHeight = 180.0f, plotBottom = plotTop + plotHeight;
constexpr float minimumTrimGap = SampleTrimBar::minimumLength;

float raw (const KestrimonProcessor& p, const juce::String& id)
{
    return p.getRawParameter (id.toRawUTF8());
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** The leading decimal number of a text; 0 when there is none. */
double leadingNumber (const juce::String& text)
{
    return text.trim().getDoubleValue();
}

juce::String panText (double value)
{
    if (std::abs (value) < 0.001)
        return "C";
    // 0.25 shows as "25 R" and −0.5 as "50 L"; anything within 0.001 of zero shows as "C".
    return juce::String ((int) std::round (std::abs (value) * 100.0)) + (value < 0.0 ? " L" : " R");
}

double panValue (const juce::String& text)
{
    const auto v = leadingNumber (text) * 0.01;
    // Any "l" in the text makes the value left: "30 L" gives −0.3, and "C" gives 0.
    return text.containsIgnoreCase ("l") ? -v : v;
}

float fract (float x)
{
    // Adding 2 keeps the fmod argument positive for inputs down to −2, so the result lies in [0,
    // 1) and can be used as a hue.
    return std::fmod (x + 2.0f, 1.0f);
}

juce::Colour withBrightnessOf (juce::Colour c, float brightness)
{
    return juce::Colour::fromHSV (c.getHue(), c.getSaturation(), juce::jlimit (0.0f, 1.0f, brightness), 1.0f);
}

juce::Colour towards (juce::Colour from, juce::Colour to, float amount)
{
    return from.interpolatedWith (to, juce::jlimit (0.0f, 1.0f, amount));
}
} // namespace

//==============================================================================
void drawCornerPeakBars (juce::Graphics& g, juce::Rectangle<float> r, const float* peaks, int numPeaks, juce::Colour colour,
                         float start, float end, const std::function<float (float)>& gainAt)
{
    // Roughly one bar per 3 px, with at least 1 and at most 256. Each bar fills 62 % of its slot
    // and is never narrower than 0.75 px.
    auto count = (int) (r.getWidth() / 3.0f);
    count = count <= 0 ? 1 : juce::jmin (count, 256);
    const auto barWidth = juce::jmax (r.getWidth() / (float) count * 0.62f, 0.75f);
    const auto radius = barWidth * 0.5f;
    const auto middle = r.getY() + r.getHeight() * 0.5f;
    for (int i = 0; i < count; ++i)
    {
        // Bar i takes the largest peak in [numPeaks·i/count, numPeaks·(i+1)/count). With 256 peaks
        // and 100 bars, bar 0 covers indices 0 and 1. When bars outnumber peaks, some ranges are
        // empty and draw at the minimum height.
        const auto first = numPeaks * i / count, last = numPeaks * (i + 1) / count;
        float m = 0.0f;
        for (int k = first; k < last; ++k)
            m = juce::jmax (m, peaks[k]);
        const auto u = ((float) i + 0.5f) / (float) count;
        const auto gain = gainAt ? gainAt (u) : 1.0f;
        // The 0.4 power lifts quiet peaks, so 0.1 becomes about 0.4. Height is clamped between one
        // bar width and the full height, so an empty bar is drawn as a round dot.
        const auto barHeight = juce::jlimit (barWidth, juce::jmax (barWidth, r.getHeight()),
                                             gain * std::pow (m, 0.4f) * r.getHeight() * 0.46f);
        // Bars inside the trim range are drawn at 0.8 alpha and those outside at 0.1.
        g.setColour (colour.withAlpha (start <= u && u <= end ? 0.8f : 0.1f));
        g.fillRoundedRectangle (r.getX() + r.getWidth() * u - radius, middle - barHeight * 0.5f, barWidth, barHeight, radius);
    }
}

//==============================================================================
void IRShapeEditor::SlotTransition::advance (double seconds)
{
    // A full transition takes 0.6 s; a negative time step counts as zero.
    progress = juce::jlimit (0.0f, 1.0f, progress + (float) juce::jmax (seconds, 0.0) / 0.6f);
    const auto p = progress;
    // Quintic smootherstep eases in and out; for example, p = 0.25 gives about 0.10.
    const auto e = p * p * p * (p * (6.0f * p - 15.0f) + 10.0f);
    // On completion the targets are copied exactly, so no blending error remains.
    if (progress >= 1.0f)
    {
        currentPeaks = toPeaks;
        currentCurve = toCurve;
        currentColour = toColour;
        scale = 1.0f;
        displayColour = toColour;
        return;
    }
    for (size_t i = 0; i < curveSize; ++i)
    {
        currentPeaks[i] = fromPeaks[i] + (toPeaks[i] - fromPeaks[i]) * e;
        currentCurve[i] = fromCurve[i] + (toCurve[i] - fromCurve[i]) * e;
    }
    currentColour = blendTransitionColour (fromColour, toColour, e);
    // The scale is a cubic Bézier from fromScale to 1 with both inner controls at 0.76, which dims
    // the colour mid-fade. Starting from 1, it reaches 0.82 at e = 0.5. An unchanged colour at
    // full scale skips the dip.
    if (fromColour == toColour && fromScale == 1.0f)
        scale = 1.0f;
    else
        scale = std::pow (1.0f - e, 3.0f) * fromScale + 3.0f * e * (1.0f - e) * 0.76f + e * e * e;
    // Only brightness is scaled, capped at 1; hue and saturation are kept.
    displayColour = withBrightnessOf (currentColour, juce::jmin (1.0f, currentColour.getBrightness() * scale));
}

juce::Colour IRShapeEditor::blendTransitionColour (juce::Colour a, juce::Colour b, float t)
{
    if (t <= 0.0f)
        return a;
    if (t >= 1.0f)
        return b;

    // Only the first two of the eight corner slots receive weight.
    std::array<juce::Colour, 8> colours { a, b };
    const auto mixed = design::blendCornerColours (colours, { 1.0f - t, t });
    const auto s = a.getSaturation() + (b.getSaturation() - a.getSaturation()) * t;
    // m is b's hue minus a's, wrapped to [−0.5, 0.5] so the short way round the hue circle is
    // used. Hues 0.1 and 0.9 give m = −0.2.
    auto m = b.getHue() - a.getHue();
    m -= std::round (m);
    // v rises smoothly from 0 at |m| = 0.4 to 1 at |m| = 0.46, so it acts only when the two hues
    // are nearly opposite.
    const auto u = juce::jlimit (0.0f, 1.0f, (std::abs (m) - 0.4f) / 0.06f);
    const auto v = u * u * (3.0f - 2.0f * u);
    const auto brightness = mixed.getBrightness();
    if (v > 0.0f)
    {
        // w is the other way round the circle. The route whose midpoint hue looks darker is the
        // one kept.
        const auto w = m > 0.0f ? m - 1.0f : m + 1.0f;
        const auto p = juce::Colour::fromHSV (fract (a.getHue() + w * 0.5f), s, brightness, 1.0f);
        const auto q = juce::Colour::fromHSV (fract (a.getHue() + m * 0.5f), s, brightness, 1.0f);
        if (q.getPerceivedBrightness() > p.getPerceivedBrightness())
            m = w;
    }
    const auto h = juce::Colour::fromHSV (fract (a.getHue() + t * m), s, brightness, 1.0f);
    // For near-opposite hues, the corner blend is pulled toward the rotated hue by v while keeping
    // the blend's brightness.
    auto r = withBrightnessOf (towards (mixed, h, v), brightness);
    // If the result has less than 55 % of the interpolated saturation, it is pulled toward the
    // rotated hue by a smoothstep of the shortfall.
    if (r.getSaturation() < 0.55f * s)
    {
        const auto k = 1.0f - r.getSaturation() / (0.55f * s);
        r = withBrightnessOf (towards (r, h, k * k * (3.0f - 2.0f * k)), r.getBrightness());
    }
    // The result is scaled down when it looks brighter than a straight blend of the two ends'
    // perceived brightness.
    const auto l = a.getPerceivedBrightness() + (b.getPerceivedBrightness() - a.getPerceivedBrightness()) * t;
    if (r.getPerceivedBrightness() > l && r.getPerceivedBrightness() > 0.0f)
        r = withBrightnessOf (r, r.getBrightness() * l / r.getPerceivedBrightness());
    return r;
}

//==============================================================================
IRShapeEditor::TrimSlider::TrimSlider (IRShapeEditor& o, bool end) : owner (o), isEnd (end) {}

double IRShapeEditor::TrimSlider::snapValue (double attemptedValue, juce::Slider::DragMode)
{
    // Drags and typed values obey the same limits as the trim bar.
    return SampleTrimBar::constrainTrim (owner.processor, owner.slot, isEnd, (float) attemptedValue);
}

IRShapeEditor::Curve IRShapeEditor::computeCurveTable (const std::vector<IRShapePoint>& pts)
{
    Curve table {};
    // Sample i is the envelope at i/255, so the first sample is at 0 and the last at 1 when the
    // table has 256 entries.
    for (int i = 0; i < curveSize; ++i)
        table[(size_t) i] = evaluateIRShape (pts, (float) i / 255.0f);
    return table;
}

//==============================================================================
IRShapeEditor::IRShapeEditor (KestrimonProcessor& p, int s) : processor (p), slot (juce::jlimit (0, 7, s))
{
    // slot was clamped to 0..7 in the initialiser, so the shape and corner colour below read a
    // valid slot.
    points = processor.getIRShape (slot);
    lastTickMs = nowMs();

    setSize (editorWidth, editorHeight);
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    startTimerHz (60);
    setTitle ("Soft impulse gain envelope");

    for (auto* c : std::initializer_list<juce::Component*> { &panSlider, &sourceBpmSlider, &highpassSlider, &lowpassSlider, &startSlider,
                                                             &endSlider, &previousButton, &nextButton, &closeButton, &bpmSyncToggle })
        addAndMakeVisible (c);
    previousButton.setName ("Previous");
    nextButton.setName ("Next");
    closeButton.setName ("Close");
    bpmSyncToggle.setName ("BPM sync");
    // Previous and next wrap around: previous from slot 0 goes to 7.
    previousButton.onClick = [this] { setSlot ((slot + 7) % 8); };
    nextButton.onClick = [this] { setSlot ((slot + 1) % 8); };
    closeButton.onClick = [this] {
        if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    };

    // The trim bar under the plot, drawn in the editor's display colour (it follows the slot
    // cross-fade), and moved to the new slot at each slot change.
    auto bar = std::make_unique<SampleTrimBar> (processor, slot);
    // The bar asks for the colour at each paint, so it follows the cross-fade.
    bar->colourSource = [this] { return getDisplayColour(); };
    auto* barPointer = bar.get();
    // The retarget lambda keeps a raw pointer to the bar, which trimBar owns from this point.
    attachTrimBar (std::move (bar), [barPointer] (int newSlot) { barPointer->setSlot (newSlot); });

    const auto corner = design::cornerColours[(size_t) slot];
    panSlider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    panSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 21);
    panSlider.setColour (juce::Slider::trackColourId, corner);
    panSlider.setDoubleClickReturnValue (true, 0.0);
    sourceBpmSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    sourceBpmSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 21);
    sourceBpmSlider.setColour (juce::Slider::trackColourId, corner);
    sourceBpmSlider.setTooltip ("Original sample BPM. With BPM sync enabled, stretch follows original BPM / host BPM; "
                                "your global and per-slot Stretch remain multipliers.");
    panSlider.setColour (juce::Slider::rotarySliderFillColourId, corner);
    sourceBpmSlider.setColour (juce::Slider::thumbColourId, corner);

    // setSlot creates the parameter attachments and seeds the transition on its first run.
    setSlot (slot);
}

IRShapeEditor::~IRShapeEditor()
{
    // The timer is stopped first so no tick runs on a partly destroyed editor.
    stopTimer();
    // The attachments end their gestures before the controls go; the trim bar ends its own.
    slotAttachments.clear();
    sampleSyncAttachment.reset();
    sourceBpmAttachment.reset();
    panAttachment.reset();
    trimBar.reset();
}

IRShapeEditor* IRShapeEditor::showForCorner (KestrimonProcessor& p, int corner, juce::Component& opener,
                                             juce::Rectangle<float> exemptArea)
{
    // The callout is hosted by the plug-in editor above the opener, by the opener itself if it is
    // one, or else by its top-level component.
    juce::Component* host = opener.findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (host == nullptr)
        host = dynamic_cast<juce::AudioProcessorEditor*> (&opener);
    if (host == nullptr)
        host = opener.getTopLevelComponent();

    auto editor = std::make_unique<IRShapeEditor> (p, corner);
    auto* shown = editor.get();
    auto* look = &opener.getLookAndFeel();
    editor->setLookAndFeel (look);
    // A 1×1 target at the host's horizontal centre, 20 px above 67.8 % of its height. With zero
    // arrow size, it only positions the box.
    const juce::Rectangle<int> target (host->getWidth() / 2, juce::roundToInt (host->getHeight() * 0.678) - 20, 1, 1);
    // launchCallout takes ownership of the editor; the returned pointer does not own it.
    auto& box = design::launchCallout (std::move (editor), target, host, look, design::CalloutPlacement::pointing);
    box.setArrowSize (0.0f);
    // Only a StableCallout receives the opener and exemptArea.
    if (auto* stable = dynamic_cast<design::StableCallout*> (&box))
    {
        stable->exemptComponent = &opener;
        stable->exemptArea = exemptArea;
    }
    return shown;
}

void IRShapeEditor::attachTrimBar (std::unique_ptr<juce::Component> bar, std::function<void (int)> retarget)
{
    trimBar = std::move (bar);
    retargetTrimBar = std::move (retarget);
    if (trimBar != nullptr)
    {
        addAndMakeVisible (*trimBar);
        if (retargetTrimBar)
            retargetTrimBar (slot);
    }
    // Laying out here gives a bar attached after construction its bounds straight away.
    resized();
}

//==============================================================================
void IRShapeEditor::advanceTransition()
{
    const auto now = nowMs();
    // Milliseconds become seconds. Callers advance before changing state, so the fade's progress
    // is current.
    transition.advance ((now - lastTickMs) * 0.001);
    lastTickMs = now;
}

void IRShapeEditor::setSlot (int s)
{
    // Passing true discards pending text edits, so typed text is not applied to the next slot's
    // parameters.
    for (auto* slider : std::initializer_list<juce::Slider*> { &startSlider, &endSlider, &panSlider, &sourceBpmSlider, &highpassSlider,
                                                               &lowpassSlider })
        slider->hideTextBox (true);

    // Advancing before the slot changes makes beginSlotTransition start from the colour and curve
    // shown at this moment.
    advanceTransition();
    slot = juce::jlimit (0, 7, s);
    selectedPoint = -1;
    points = processor.getIRShape (slot);

    if (retargetTrimBar)
        retargetTrimBar (slot);
    if (trimBar != nullptr)
        trimBar->repaint();

    beginSlotTransition (processor.getCornerView (slot));

    auto& state = processor.getParameterState();
    // The old attachments are destroyed before new ones are made, so the controls leave the
    // previous slot's parameters before taking the new slot's values.
    slotAttachments.clear();
    panAttachment.reset();
    sourceBpmAttachment.reset();
    sampleSyncAttachment.reset();
    panAttachment = std::make_unique<SliderAttachment> (state, slotId ("pan"), panSlider);
    sourceBpmAttachment = std::make_unique<SliderAttachment> (state, slotId ("sourcebpm"), sourceBpmSlider);
    sampleSyncAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, slotId ("samplesync"), bpmSyncToggle);

    // Called after the sync attachment is made, so the global override wins over the slot value
    // the attachment just set.
    updateBpmSyncToggle();

    panSlider.setName ("Pan");
    sourceBpmSlider.setName ("BPM");
    panSlider.textFromValueFunction = panText;
    panSlider.valueFromTextFunction = panValue;
    sourceBpmSlider.textFromValueFunction = [] (double v) { return juce::String (v, 1) + " BPM"; };
    panSlider.updateText();
    sourceBpmSlider.updateText();

    const std::array<std::pair<juce::Slider*, const char*>, 4> slotSliders {
        { { &startSlider, "start" }, { &endSlider, "end" }, { &highpassSlider, "highpass" }, { &lowpassSlider, "lowpass" } }
    };
    const std::array<const char*, 4> names { "Start", "End", "HP", "LP" };
    for (size_t k = 0; k < slotSliders.size(); ++k)
    {
        auto& slider = *slotSliders[k].first;
        slider.setName (names[k]);
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 62, 24);
        slider.setColour (juce::Slider::thumbColourId, transition.displayColour);
        slider.setColour (juce::Slider::trackColourId, transition.displayColour);
        slotAttachments.push_back (std::make_unique<SliderAttachment> (state, slotId (slotSliders[k].second), slider));
    }
    for (auto* trim : { &startSlider, &endSlider })
    {
        // Trim values 0..1 display as percentages: 0.125 shows "12.5%", and typing "40" reads back
        // as 0.40.
        trim->textFromValueFunction = [] (double v) { return juce::String (v * 100.0, 1) + "%"; };
        trim->valueFromTextFunction = [] (const juce::String& t) { return leadingNumber (t) * 0.01; };
    }
    highpassSlider.textFromValueFunction = [] (double v) { return CornerCard::filterText (v, true); };
    highpassSlider.valueFromTextFunction = [] (const juce::String& t) { return CornerCard::filterFromText (t, true); };
    lowpassSlider.textFromValueFunction = [] (double v) { return CornerCard::filterText (v, false); };
    lowpassSlider.valueFromTextFunction = [] (const juce::String& t) { return CornerCard::filterFromText (t, false); };
    for (auto& entry : slotSliders)
        entry.first->updateText();

    // A typed Start must stay at least minimumTrimGap below End. With End at 50 %, typing 60 is
    // refused and the message is shown.
    startSlider.textValidator = [this] (const juce::String& text, juce::String& message) {
        if (leadingNumber (text) * 0.01 <= endSlider.getValue() - minimumTrimGap)
            return true;
        message = "Start must be at least 0.1% before End.";
        return false;
    };
    endSlider.textValidator = [this] (const juce::String& text, juce::String& message) {
        if (leadingNumber (text) * 0.01 >= startSlider.getValue() + minimumTrimGap)
            return true;
        message = "End must be at least 0.1% after Start.";
        return false;
    };

    applyDisplayColour();
    repaint();
}

void IRShapeEditor::updateBpmSyncToggle()
{
    // When global sync is on, the toggle is disabled and shown on, set without notifying its
    // listeners.
    const auto global = processor.getRawParameter ("globalbpmsync") > 0.5f;
    bpmSyncToggle.setEnabled (! global);
    bpmSyncToggle.setButtonText (global ? "BPM sync (global)" : "BPM sync");
    bpmSyncToggle.setToggleState (global || raw (processor, slotId ("samplesync")) > 0.5f, juce::dontSendNotification);
    bpmSyncToggle.setTooltip (global ? "BPM Sync in the (...) menu is enabled for every IR sample. Disable it there to edit this "
                                       "sample's own sync setting."
                                     : "Sync this IR sample's Source BPM to the DAW tempo.");
}

void IRShapeEditor::applyDisplayColour()
{
    // Reapplied at every tick so all six sliders follow the cross-fade.
    const auto c = transition.displayColour;
    for (auto* slider : std::initializer_list<juce::Slider*> { &startSlider, &endSlider, &panSlider, &sourceBpmSlider, &highpassSlider,
                                                               &lowpassSlider })
    {
        slider->setColour (juce::Slider::rotarySliderFillColourId, c);
        slider->setColour (juce::Slider::thumbColourId, c);
        slider->setColour (juce::Slider::trackColourId, c);
    }
}

void IRShapeEditor::beginSlotTransition (const CornerView& view)
{
    const auto newCurve = computeCurveTable (points);
    const auto newColour = design::cornerColours[(size_t) slot];
    auto& t = transition;
    // The first call seeds the current state with the target, so opening the editor shows the slot
    // without a fade.
    if (! t.initialised)
    {
        std::copy (view.overview.begin(), view.overview.end(), t.currentPeaks.begin());
        t.currentCurve = newCurve;
        t.currentColour = t.displayColour = newColour;
        t.initialised = true;
    }
    // The from-state, scale included, is whatever is shown now, so a fade interrupted midway
    // continues from its current blend.
    t.fromPeaks = t.currentPeaks;
    t.fromCurve = t.currentCurve;
    t.fromColour = t.currentColour;
    t.fromScale = t.scale;
    std::copy (view.overview.begin(), view.overview.end(), t.toPeaks.begin());
    t.toCurve = newCurve;
    t.toColour = newColour;
    t.progress = 0.0f;
    // The clock restarts so time before the change does not push the new fade ahead.
    lastTickMs = nowMs();
}

void IRShapeEditor::rebuildShapeTable()
{
    processor.setIRShape (slot, points);
    // During a fade, the from, to and current curves all become the edited curve, so the edit
    // shows at once instead of being blended. When idle, paint evaluates the points directly.
    if (transition.isRunning())
        transition.fromCurve = transition.toCurve = transition.currentCurve = computeCurveTable (points);
    repaint();
}

//==============================================================================
juce::Rectangle<float> IRShapeEditor::plotArea() const noexcept
{
    return { plotLeft, plotTop, (float) getWidth() - 40.0f, plotHeight };
}

juce::Point<float> IRShapeEditor::pointPosition (const IRShapePoint& p) const noexcept
{
    // x 0..1 spans the plot width, and gain 1 sits halfway up.
    return { plotLeft + p.x * ((float) getWidth() - 40.0f), plotBottom - p.gain * 0.5f * plotHeight };
}

void IRShapeEditor::moveSelectedTo (juce::Point<float> e)
{
    auto& p = points[(size_t) selectedPoint];
    // This is the inverse of pointPosition after removing the grab offset. At width 600, x = 300
    // gives (300 − 20) / 560 = 0.5, and y = 154 gives (244 − 154) × 2 / 180 = 1.
    p.gain = juce::jlimit (0.0f, 2.0f, (plotBottom - (e.y - dragOffset.y)) * 2.0f / plotHeight);
    p.x = juce::jlimit (0.0f, 1.0f, (e.x - dragOffset.x - plotLeft) / ((float) getWidth() - 40.0f));
    rebuildShapeTable();
}

void IRShapeEditor::mouseDown (const juce::MouseEvent& e)
{
    // The list is reloaded so the hit test uses the processor's points, which may have changed
    // since the last tick.
    points = processor.getIRShape (slot);
    selectedPoint = -1;

    const auto pos = e.position;
    // Selects the nearest point within hitRadius, or none.
    auto best = hitRadius;
    for (size_t j = 0; j < points.size(); ++j)
    {
        const auto d = pos.getDistanceFrom (pointPosition (points[j]));
        if (d < best) // strictly nearer: on a tie the lower index stays
        {
            best = d;
            selectedPoint = (int) j;
        }
    }

    // A right-click deletes the hit point even outside the plot and never adds a point.
    if (e.mods.isRightButtonDown())
    {
        if (selectedPoint >= 0)
        {
            points.erase (points.begin() + selectedPoint);
            selectedPoint = -1;
            rebuildShapeTable();
        }
        return;
    }

    const auto w = (float) getWidth();
    // Left clicks outside the plot rectangle neither add nor drag a point.
    if (! (pos.x >= plotLeft && pos.x < w - 20.0f && pos.y >= plotTop && pos.y < plotBottom))
        return;

    dragOffset = {};
    // A click on an empty spot adds a point unless maxPoints are already present. With a zero
    // offset, the move below puts it under the cursor, so its gain comes from the click height.
    if (selectedPoint < 0 && (int) points.size() < maxPoints)
    {
        points.push_back ({ juce::jlimit (0.0f, 1.0f, (pos.x - plotLeft) / (w - 40.0f)), 1.0f, 0.15f });
        selectedPoint = (int) points.size() - 1;
    }
    else if (selectedPoint >= 0)
    {
        // The offset keeps a grabbed point from jumping to the cursor.
        dragOffset = pos - pointPosition (points[(size_t) selectedPoint]);
    }

    if (selectedPoint >= 0)
        moveSelectedTo (pos);
}

void IRShapeEditor::mouseDrag (const juce::MouseEvent& e)
{
    // The index is checked again because a timer reload may have shortened the list since the
    // press.
    if (selectedPoint >= 0 && selectedPoint < (int) points.size() && ! e.mods.isRightButtonDown())
        moveSelectedTo (e.position);
}

void IRShapeEditor::mouseDoubleClick (const juce::MouseEvent&)
{
    // Removes every point, leaving the envelope as evaluateIRShape gives for an empty list.
    points.clear();
    selectedPoint = -1;
    rebuildShapeTable();
}

void IRShapeEditor::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (selectedPoint < 0 || selectedPoint >= (int) points.size())
        return;
    auto& p = points[(size_t) selectedPoint];
    // Width is kept in 0.02..0.5; a wheel delta of 0.1 adds 0.02.
    p.width = juce::jlimit (0.02f, 0.5f, p.width + wheel.deltaY * 0.2f);
    rebuildShapeTable();
}

void IRShapeEditor::timerCallback()
{
    advanceTransition();
    const auto view = processor.getCornerView (slot);
    const auto fresh = processor.getIRShape (slot);
    // Compared field by field against the old list, to detect edits made elsewhere.
    const auto changed = fresh.size() != points.size()
                         || ! std::equal (fresh.begin(), fresh.end(), points.begin(), [] (const IRShapePoint& a, const IRShapePoint& b) {
                                return a.x == b.x && a.gain == b.gain && a.width == b.width;
                            });
    points = fresh;
    // Drops a selection that the reload removed.
    if (selectedPoint >= (int) points.size())
        selectedPoint = -1;

    auto& t = transition;
    if (t.initialised)
    {
        // A change in the slot's overview peaks starts a fade to them. A shape change during a
        // running fade replaces the curves, as rebuildShapeTable does.
        if (! std::equal (view.overview.begin(), view.overview.end(), t.toPeaks.begin()))
            beginSlotTransition (view);
        else if (changed && t.isRunning())
            t.fromCurve = t.toCurve = t.currentCurve = computeCurveTable (points);
    }
    else
    {
        beginSlotTransition (view);
    }

    // Refreshed at every tick so a change to global sync shows up.
    updateBpmSyncToggle();
    applyDisplayColour();
    repaint();
    if (trimBar != nullptr)
        trimBar->repaint();
}

//==============================================================================
void IRShapeEditor::resized()
{
    const auto w = getWidth();
    // Four columns with 12 px gaps inside 20 px margins give a = (w − 76) / 4; the second row uses
    // b = (w − 64) / 3. Width 640 gives a = 141 and b = 192. paint repeats these for the captions,
    // so both must change together.
    const auto a = (w - 76) / 4, b = (w - 64) / 3;
    previousButton.setBounds (w - 274, 14, 84, 36);
    nextButton.setBounds (w - 182, 14, 72, 36);
    closeButton.setBounds (w - 102, 14, 82, 36);
    if (trimBar != nullptr)
        trimBar->setBounds (11, 252, w - 22, 28);
    startSlider.setBounds (20, 304, a, 36);
    endSlider.setBounds (a + 32, 304, a, 36);
    panSlider.setBounds (2 * a + 44, 304, a, 36);
    sourceBpmSlider.setBounds (3 * a + 56, 304, a, 36);
    highpassSlider.setBounds (48, 366, b - 28, 36);
    lowpassSlider.setBounds (b + 60, 366, b - 28, 36);
    bpmSyncToggle.setBounds (2 * b + 44, 366, b, 36);
}

void IRShapeEditor::paint (juce::Graphics& g)
{
    // Also advanced here, so a repaint between ticks shows the current blend.
    advanceTransition();
    const auto view = processor.getCornerView (slot);
    const auto& palette = design::currentPalette();
    const auto w = (float) getWidth();
    const auto colour = transition.displayColour;
    const auto running = transition.isRunning();
    // During a fade, the curve comes from the blended table, with u rounded down to a sample;
    // otherwise it is evaluated from the points.
    const auto curveAt = [this, running] (float u) {
        if (running)
            return transition.currentCurve[(size_t) juce::jlimit (0, 255, (int) (u * 255.0f))];
        return evaluateIRShape (points, u);
    };

    // Glyph and title.
    g.setFont (design::getFont (13.0f, true));
    g.setColour (palette[3]);
    design::CornerWeights weights {};
    // One-hot weights draw this slot's corner glyph alone.
    weights[(size_t) slot] = 1.0f;
    g.fillPath (design::blendCornerGlyph (weights, { 20.0f, 23.0f, 18.0f, 18.0f }));
    g.drawText (juce::String (slot + 1) + " / " + view.name, juce::Rectangle<float> (48.0f, 14.0f, w - 340.0f, 36.0f),
                juce::Justification::centredLeft, true);

    // Unity-gain line, peak bars, trim marks and the curve.
    g.setColour (palette[2]);
    // y 154 is gain 1 in the plot's mapping.
    g.drawHorizontalLine (154, plotLeft, w - 20.0f);
    const auto [start, end] = SampleTrimBar::trimRange (processor, slot);
    drawCornerPeakBars (g, plotArea(), transition.currentPeaks.data(), curveSize, colour, start, end, curveAt);
    g.setColour (colour.withAlpha (0.35f));
    for (const auto t : { start, end })
        g.fillRoundedRectangle (plotLeft + t * (w - 40.0f) - 1.0f, plotTop, 2.0f, plotHeight, 1.0f);

    juce::Path curve;
    for (int i = 0; i <= 256; ++i)
    {
        const auto u = (float) i / 256.0f;
        const juce::Point<float> p { plotLeft + u * (w - 40.0f), plotBottom - curveAt (u) * 0.5f * plotHeight };
        if (i == 0)
            curve.startNewSubPath (p);
        else
            curve.lineTo (p);
    }
    g.setColour (colour);
    g.strokePath (curve, juce::PathStrokeType (2.0f));

    // Plot hover uses region id 100, while points use their indices.
    const auto plotMotion = design::regionMotion (*this, 100, plotArea(), false);
    g.setColour (colour.withAlpha (0.025f * (plotMotion.hover + plotMotion.press)));
    g.fillRoundedRectangle (plotArea(), 5.0f);

    for (size_t j = 0; j < points.size(); ++j)
    {
        const auto c = pointPosition (points[j]);
        const auto m = design::regionMotion (*this, (int) j, { c.x - 12.0f, c.y - 12.0f, 24.0f, 24.0f }, (int) j == selectedPoint);
        // Halo alpha comes from hover or selection plus a little press, clamped to 0..1.
        g.setColour (design::accentColour.withAlpha (juce::jlimit (0.0f, 1.0f, juce::jmax (m.hover, m.toggle) * 0.3f + m.press * 0.08f)));
        g.fillEllipse (c.x - 9.0f, c.y - 9.0f, 18.0f, 18.0f);
        // The dot radius is 4, growing to 4.5 on hover and shrinking while pressed.
        const auto r = 4.0f + 0.5f * m.hover - 0.4f * m.press;
        g.setColour (palette[3]);
        g.fillEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r);
    }

    // Captions and the hint.
    g.setFont (design::getFont (10.0f, false));
    g.setColour (palette[4]);
    // The same column widths as resized, so each caption sits above its slider.
    const auto a = (getWidth() - 76) / 4, b = (getWidth() - 64) / 3;
    const std::array<const char*, 4> captions { "START / %", "END / %", "PAN", "SOURCE BPM" };
    for (int k = 0; k < 4; ++k)
        g.drawText (captions[(size_t) k], 20 + k * (a + 12), 284, a, 18, juce::Justification::centredLeft, true);
    g.drawText ("HP", 20, 366, 26, 36, juce::Justification::centredLeft, true);
    g.drawText ("LP", b + 32, 366, 26, 36, juce::Justification::centredLeft, true);
    g.drawText ("Click adds / drag shapes / wheel softens / right-click deletes / double-click resets", 20, 418, getWidth() - 40, 18,
                juce::Justification::centredLeft, true);
}
