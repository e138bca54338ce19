/*
 * Turns one corner's parameters, source view and shape curve into an interactive card: the
 * constructor builds and attaches the dice, lock, three vertical sliders and two filter knobs, and
 * installs their value texts. `refresh`, polled each frame, folds everything the card draws into a
 * 64-bit FNV-1a fingerprint and repaints only when it changes. `paint` redraws from fresh
 * processor copies. Mouse and file-drag handlers turn a click in the waveform box into a
 * shape-editor callout, and any other click or an accepted drop into a corner-source request.
 */
#include "ui/panels/CornerCard.h"

#include "builder/IRShape.h"
#include "core/KestrimonProcessor.h"
#include "ui/design/Callouts.h"
#include "ui/design/CornerGlyph.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/MasterValueText.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr uint64_t fnvPrime = 1099511628211ull;
constexpr uint64_t fnvOffset = 14695981039346656037ull;
const juce::StringArray audioExtensions { "wav", "aif", "aiff", "flac", "ogg", "mp3" };

/** FNV-1a of a float's four little-endian bytes; both zeros hash alike. */
uint64_t hashFloat (float v) noexcept
{
    // `-0.0f` compares equal to `0.0f`, so this assignment rewrites negative zero as positive
    // zero; without it the two would differ in sign bit and hash differently.
    if (v == 0.0f)
        v = 0.0f;
    // The bits are shifted out of an integer, so bytes are taken lowest first whatever the host's
    // byte order.
    uint32_t bits = 0;
    std::memcpy (&bits, &v, sizeof bits);
    auto h = fnvOffset;
    for (int i = 0; i < 4; ++i)
    {
        h ^= (bits >> (8 * i)) & 0xffu;
        h *= fnvPrime;
    }
    return h;
}

void setUpVerticalSlider (ParameterSlider& s, juce::Colour colour, const char* caption)
{
    s.setSliderStyle (juce::Slider::LinearVertical);
    s.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 28, 23);
    s.setColour (juce::Slider::trackColourId, colour);
    s.setColour (juce::Slider::thumbColourId, colour);
    // The properties `idleCaption`, `valueGesture` and `valueVisibleUntil` are stored on the
    // slider's property set for whatever paints the value box to read; this function only writes
    // them.
    s.getProperties().set ("idleCaption", caption);

    // While idle the value box shows the caption; a gesture of the user's own shows the value
    // and keeps it for 650 ms after. Host automation and undo leave the caption in place.
    auto* slider = &s;
    s.onDragStart = [slider] {
        slider->getProperties().set ("valueGesture", true);
        slider->repaint();
    };
    // Ending a drag starts the 650 ms hold from the release moment, measured on the hi-res
    // millisecond counter.
    s.onDragEnd = [slider] {
        slider->getProperties().set ("valueGesture", false);
        slider->getProperties().set ("valueVisibleUntil", juce::Time::getMillisecondCounterHiRes() + 650.0);
        slider->repaint();
    };
    s.onValueChange = [slider] {
        // Only a held mouse button or keyboard focus counts as the user's own change, so value
        // changes arriving from automation or undo with neither do not extend the value display.
        if (slider->isMouseButtonDown() || slider->hasKeyboardFocus (true))
        {
            slider->getProperties().set ("valueVisibleUntil", juce::Time::getMillisecondCounterHiRes() + 650.0);
            slider->repaint();
        }
    };
}

void setUpFilterKnob (ParameterSlider& s, juce::Colour colour, bool highpass)
{
    s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    s.setTextBoxStyle (juce::Slider::TextBoxRight, false, 42, 17);
    s.setColour (juce::Slider::rotarySliderFillColourId, colour);
    // Alt-double-click returns each knob to its bypass end: 20 Hz for the high-pass, 20,000 Hz for
    // the low-pass, matching what `filterText` reads as "Off".
    s.setDoubleClickReturnValue (true, highpass ? 20.0 : 20000.0, juce::ModifierKeys::altModifier);
    s.setTooltip (highpass ? "Soft 12 dB/octave highpass; minimum bypasses the cut. Realtime, smoothed, 8x path."
                           : "Soft 12 dB/octave lowpass; maximum bypasses the cut. Realtime, smoothed, 8x path.");
}
} // namespace

//==============================================================================
CornerCard::ChooserLauncher& CornerCard::chooserLauncher()
{
    // A function-local static, built once; tests assign a different launcher through the returned
    // reference. The answer is moved into the async completion callback, which hands it the
    // chooser's result (an empty `File` on cancel).
    static ChooserLauncher launcher = [] (juce::FileChooser& fc, const juce::String&, std::function<void (const juce::File&)> answer) {
        fc.launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                        [answer = std::move (answer)] (const juce::FileChooser& done) { answer (done.getResult()); });
    };
    return launcher;
}

// An out-of-range index is clamped to 0..7, so the colour lookup and the letter ('A' + index)
// always fall within the eight corners.
CornerCard::CornerCard (KestrimonProcessor& p, int index) : processor (p), cornerIndex (juce::jlimit (0, 7, index))
{
    const auto colour = design::cornerColours[(size_t) cornerIndex];
    const auto letter = juce::String::charToString ((juce::juce_wchar) ('A' + cornerIndex));
    auto& state = processor.getParameterState();

    diceButton.setTooltip ("Randomize this impulse from the sample folder");
    // Painting is cached to an image, so the card redraws only when `repaint` is called, which
    // `refresh` does when the fingerprint moves.
    setBufferedToImage (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTitle ("Impulse response corner " + letter);
    setDescription ("Click the waveform to shape this impulse. Drop an audio file here or click its name to choose a response.");

    addAndMakeVisible (diceButton);
    diceButton.onClick = [this] { processor.randomiseSoundsAndSettings (cornerIndex); };

    addAndMakeVisible (lockButton);
    // `id` appends the one-based corner number, so corner index 2 attaches to "lock3".
    lockAttachment = std::make_unique<ButtonAttachment> (state, id ("lock"), lockButton);

    setUpVerticalSlider (stretchSlider, colour, "STR");
    setUpVerticalSlider (harmonicsSlider, colour, "HRM");
    setUpVerticalSlider (volumeSlider, colour, "VOL");
    for (auto* s : { &stretchSlider, &harmonicsSlider, &volumeSlider })
        addAndMakeVisible (*s);
    stretchAttachment = std::make_unique<SliderAttachment> (state, id ("stretch"), stretchSlider);
    harmonicsAttachment = std::make_unique<SliderAttachment> (state, id ("harmonics"), harmonicsSlider);
    volumeAttachment = std::make_unique<SliderAttachment> (state, id ("volume"), volumeSlider);

    stretchSlider.textFromValueFunction = [] (double v) { return stretchText (v); };
    stretchSlider.valueFromTextFunction = [] (const juce::String& t) { return masterValues::leadingNumber (t); };
    for (auto* s : { &harmonicsSlider, &volumeSlider })
    {
        s->textFromValueFunction = [] (double v) { return masterValues::percentText (v, "%"); };
        s->valueFromTextFunction = [] (const juce::String& t) { return masterValues::percentFromText (t); };
    }
    stretchSlider.setTooltip ("This slot's stretch, multiplied by the global Stretch control. Continuous streaming resampling with 20 ms "
                              "logarithmic smoothing; no kernel rebuild.");
    harmonicsSlider.setTooltip ("Independent 8x antialiased excitation on this convolver's output, before vector blending.");
    volumeSlider.setTooltip ("This impulse volume after excitation and before blending, 0-200%. Smooth and LFO assignable.");
    stretchSlider.setDoubleClickReturnValue (true, 1.0, juce::ModifierKeys::altModifier);
    harmonicsSlider.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    volumeSlider.setDoubleClickReturnValue (true, 1.0, juce::ModifierKeys::altModifier);

    setUpFilterKnob (highpassSlider, colour, true);
    setUpFilterKnob (lowpassSlider, colour, false);
    addAndMakeVisible (highpassSlider);
    addAndMakeVisible (lowpassSlider);
    highpassAttachment = std::make_unique<SliderAttachment> (state, id ("highpass"), highpassSlider);
    lowpassAttachment = std::make_unique<SliderAttachment> (state, id ("lowpass"), lowpassSlider);
    for (const auto highpass : { true, false })
    {
        auto& s = highpass ? highpassSlider : lowpassSlider;
        s.textFromValueFunction = [highpass] (double v) { return filterText (v, highpass); };
        s.valueFromTextFunction = [highpass] (const juce::String& t) { return filterFromText (t, highpass); };
    }

    // The framework's attachments install the parameters' own texts; ours replace them after.
    for (auto* s : { &stretchSlider, &harmonicsSlider, &volumeSlider, &highpassSlider, &lowpassSlider })
        s->updateText();

    // Sets the dice state and tooltip, and stores the first fingerprint.
    refresh();
}

CornerCard::~CornerCard()
{
    // The attachments are released explicitly, so each detaches from its slider or button and
    // parameter before the components themselves are destroyed.
    volumeAttachment.reset();
    harmonicsAttachment.reset();
    stretchAttachment.reset();
    lowpassAttachment.reset();
    highpassAttachment.reset();
    lockAttachment.reset();
}

//==============================================================================
bool CornerCard::isAcceptableDrop (const juce::StringArray& files)
{
    // Anything other than exactly one file is refused, including multi-file drops that contain
    // audio.
    if (files.size() != 1)
        return false;
    const juce::File file (files[0]);
    // The extension loses its leading dot and is matched ignoring case, so "Take.WAV" passes; a
    // directory named with an audio extension is still rejected.
    return audioExtensions.contains (file.getFileExtension().trimCharactersAtStart ("."), true) && ! file.isDirectory();
}

juce::String CornerCard::stretchText (double v)
{
    // One decimal and an "x", so 2.0 reads "2.0x".
    return juce::String (v, 1) + "x";
}

juce::String CornerCard::filterText (double v, bool highpass)
{
    // Only the end that bypasses the filter reads "Off": a low-pass at 20 Hz cuts nearly all.
    if (highpass ? v <= 20.0 : v >= 19999.0)
        return "Off";
    if (v >= 1000.0)
        return juce::String (v / 1000.0, 1) + "k";
    return juce::String ((int) v);
}

double CornerCard::filterFromText (const juce::String& t, bool highpass)
{
    // Surrounding spaces are trimmed before the comparison.
    if (t.trim().equalsIgnoreCase ("off"))
        return highpass ? 20.0 : 20000.0;
    const auto number = masterValues::leadingNumber (t);
    // A "k" anywhere in the text scales the leading number, so "2.5k" and "2.5 kHz" both give
    // 2,500.
    return t.containsAnyOf ("kK") ? number * 1000.0 : number;
}

uint64_t CornerCard::fingerprint (const CornerView& view, const std::vector<IRShapePoint>& shape, const std::array<float, 4>& raw)
{
    // The name and status hashes seed the value; every later field is xor-ed in and multiplied by
    // the prime, so both the values and their order change the result.
    auto h = ((uint64_t) view.name.hashCode64() ^ (uint64_t) view.status.hashCode64()) * fnvPrime;
    h = (h ^ (view.loading ? 1u : 0u)) * fnvPrime;
    for (const auto v : view.overview)
        h = (h ^ hashFloat (v)) * fnvPrime;
    // Each shape point contributes x, gain and width in that order, so adding, removing or moving
    // a point changes the fingerprint.
    for (const auto& point : shape)
        for (const auto v : { point.x, point.gain, point.width })
            h = (h ^ hashFloat (v)) * fnvPrime;
    for (const auto v : raw)
        h = (h ^ hashFloat (v)) * fnvPrime;
    return h;
}

//==============================================================================
bool CornerCard::refresh()
{
    const auto folders = processor.getSampleFolderState();
    // The dice is enabled only while this corner's lock reads below 0.5 and no sample-folder scan
    // runs. This and the tooltip are updated on every poll, before the fingerprint check can
    // return early.
    diceButton.setEnabled (processor.getRawParameter (id ("lock").toRawUTF8()) < 0.5f && ! folders.scanning);

    const auto view = processor.getCornerView (cornerIndex);
    setTooltip (view.name + " / Click the waveform to shape or the title to load. "
                + (view.loading ? juce::String ("Preparing the audible impulse...") : juce::String()));

    // These four raw values are read by `paint` (trim range and freeze dot) or drive the dice, so
    // they take part in the fingerprint; the slider values draw themselves and are left out.
    const std::array<float, 4> raw { processor.getRawParameter (id ("start").toRawUTF8()),
                                     processor.getRawParameter (id ("end").toRawUTF8()),
                                     processor.getRawParameter (id ("freeze").toRawUTF8()),
                                     processor.getRawParameter (id ("lock").toRawUTF8()) };
    const auto h = fingerprint (view, processor.getIRShape (cornerIndex), raw);
    // Returning false tells the caller no repaint was requested this frame.
    if (h == redrawFingerprint)
        return false;
    redrawFingerprint = h;
    repaint();
    return true;
}

void CornerCard::resized()
{
    const auto w = getWidth();
    diceButton.setBounds (w - 40, 6, 32, 32);
    lockButton.setBounds (w - 76, 6, 32, 32);
    // The three vertical sliders sit in a right-hand column at the waveform box's height (y 47),
    // 34 units apart.
    stretchSlider.setBounds (w - 108, 47, 32, 65);
    harmonicsSlider.setBounds (w - 74, 47, 32, 65);
    volumeSlider.setBounds (w - 40, 47, 32, 65);
    highpassSlider.setBounds (20, 118, w / 2 - 22, 32);
    lowpassSlider.setBounds (w / 2 + 18, 118, w / 2 - 20, 32);
}

void CornerCard::drawPeakOverview (juce::Graphics& g, juce::Rectangle<float> r, const std::array<float, CornerSource::overviewSize>& peaks,
                                   juce::Colour colour, float start, float end, const std::vector<IRShapePoint>& shape)
{
    constexpr int n = CornerSource::overviewSize;
    // One bar per three units of width, at least one and never more than the overview has peaks. A
    // 300-wide box gives 100 bars, each slot 3 wide, each bar 1.86 wide with a 0.93 radius.
    auto count = (int) (r.getWidth() / 3.0f);
    count = count <= 0 ? 1 : juce::jmin (count, n);
    const auto barWidth = juce::jmax (r.getWidth() / (float) count * 0.62f, 0.75f);
    const auto radius = barWidth * 0.5f;
    const auto middle = r.getY() + r.getHeight() * 0.5f;

    for (int i = 0; i < count; ++i)
    {
        float m = 0.0f;
        // Integer slice bounds `n*i/count` up to `n*(i+1)/count` split the peaks into contiguous
        // runs that cover all `n`; each bar shows the loudest peak of its run.
        for (int k = n * i / count; k < n * (i + 1) / count; ++k)
            m = juce::jmax (m, peaks[(size_t) k]);
        const auto u = ((float) i + 0.5f) / (float) count;
        // The 0.4 power lifts quiet peaks (0.1 becomes about 0.4) before the shape curve scales
        // them. The height is clamped to at least the bar width, so silent bars stay round dots,
        // and at most the box height.
        const auto barHeight = juce::jlimit (barWidth, juce::jmax (barWidth, r.getHeight()),
                                             evaluateIRShape (shape, u) * std::pow (m, 0.4f) * r.getHeight() * 0.46f);
        // Bars whose centre lies within the trimmed start..end range are drawn at 0.8 alpha; those
        // outside fade to 0.1.
        g.setColour (colour.withAlpha (start <= u && u <= end ? 0.8f : 0.1f));
        g.fillRoundedRectangle (r.getX() + r.getWidth() * u - radius, middle - barHeight * 0.5f, barWidth, barHeight, radius);
    }
}

void CornerCard::paint (juce::Graphics& g)
{
    const auto view = processor.getCornerView (cornerIndex);
    const auto shape = processor.getIRShape (cornerIndex);
    const auto bounds = getLocalBounds().toFloat();
    const auto w = bounds.getWidth(), h = bounds.getHeight();
    const auto& palette = design::currentPalette();
    const auto colour = design::cornerColours[(size_t) cornerIndex];

    g.setColour (juce::Colour (0xFFA8A38F).withAlpha (0.1f));
    // A faint fill shifted 2 units down, drawn before the panel, shows only as a shadow edge under
    // it.
    g.fillPath (design::continuousRoundedRect (bounds.translated (0.0f, 2.0f), 7.0f));
    // The panel is inset 0.7 units on each side, with width and height kept non-negative for tiny
    // sizes.
    const juce::Rectangle<float> inner { bounds.getX() + 0.7f, bounds.getY() + 0.7f, juce::jmax (w - 1.4f, 0.0f), juce::jmax (h - 1.4f, 0.0f) };
    const auto panel = design::continuousRoundedRect (inner, 7.0f);
    g.setColour (palette[1]);
    g.fillPath (panel);
    // While an acceptable file hovers, the panel gets a wash of the corner's colour.
    if (dragHover)
    {
        g.setColour (colour.withAlpha (0.16f));
        g.fillPath (panel);
    }

    const juce::Rectangle<float> titleStrip { 10.0f, 8.0f, w - 90.0f, 28.0f };
    const auto title = design::regionMotion (*this, 0, titleStrip, false);
    g.setColour (colour.withAlpha (0.09f * (title.hover + title.press)));
    g.fillRoundedRectangle (titleStrip, 5.0f);

    design::CornerWeights weights {};
    // A weight of one on this corner alone draws just its own glyph.
    weights[(size_t) cornerIndex] = 1.0f;
    g.setColour (colour);
    g.fillPath (design::blendCornerGlyph (weights, { 12.0f, 10.0f, 23.0f, 23.0f }));

    g.setFont (design::getFont (10.0f, false));
    g.setColour (palette[4].interpolatedWith (palette[3], title.hover));
    g.drawText (view.name, juce::Rectangle<float> (44.0f, 10.0f, w - 126.0f, 24.0f), juce::Justification::centredLeft, true);

    const auto box = getWaveformBox().toFloat();
    const auto wave = design::regionMotion (*this, 1, box, false);
    g.setColour (colour.withAlpha (0.09f + 0.05f * (wave.hover + wave.press)));
    g.fillPath (design::continuousRoundedRect (box, 5.0f));

    drawPeakOverview (g, box, view.overview, colour, processor.getRawParameter (id ("start").toRawUTF8()),
                      processor.getRawParameter (id ("end").toRawUTF8()), shape);

    if (! shape.empty())
    {
        juce::Path curve;
        // 81 samples span the waveform box's width. y = 111 − shape × 32, so shape 0 lies on the
        // box's bottom edge (y 111), 1 on its middle (79) and 2 on its top (47).
        for (int i = 0; i <= 80; ++i)
        {
            const auto x = 12.0f + (w - 116.0f) * (float) i / 80.0f;
            const auto y = 111.0f - evaluateIRShape (shape, (float) i / 80.0f) * 64.0f * 0.5f;
            if (i == 0)
                curve.startNewSubPath (x, y);
            else
                curve.lineTo (x, y);
        }
        g.setColour (palette[3].withAlpha (0.65f));
        g.strokePath (curve, juce::PathStrokeType (1.0f));
    }

    g.setFont (design::getFont (13.0f, false));
    g.setColour (palette[4]);
    for (auto [slider, x, caption] : { std::tuple<juce::Slider*, float, const char*> { &highpassSlider, 9.0f, "HP" },
                                       std::tuple<juce::Slider*, float, const char*> { &lowpassSlider, w * 0.5f + 3.0f, "LP" } })
    {
        // The value box is the slider's last child (the framework's text box).
        auto row = slider->getBounds().toFloat();
        // The caption row falls back to the whole slider's bounds when no `Label` child is found;
        // a found label's bounds are moved from slider to card coordinates.
        for (auto* child : slider->getChildren())
            if (dynamic_cast<juce::Label*> (child) != nullptr)
                row = child->getBounds().toFloat().translated ((float) slider->getX(), (float) slider->getY());
        g.drawText (caption, juce::Rectangle<float> (x, row.getY(), 19.0f, row.getHeight()), juce::Justification::centredLeft, true);
    }

    if (view.loading || view.status.isNotEmpty())
    {
        g.setFont (design::getFont (8.0f, false));
        g.setColour (palette[3]);
        // A non-empty status wins over the loading placeholder.
        g.drawText (view.status.isNotEmpty() ? view.status : juce::String ("Preparing..."), box, juce::Justification::centred, true);
    }

    if (processor.getRawParameter (id ("freeze").toRawUTF8()) > 0.5f)
    {
        g.setColour (design::accentColour);
        g.fillEllipse (30.0f, 8.0f, 7.0f, 7.0f);
    }
}

//==============================================================================
void CornerCard::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;
    // This test covers the same rectangle as `getWaveformBox` (x 12 to width − 104, y 47 to 111).
    // Clicks on the child sliders and buttons reach those children, not this handler.
    const auto pos = e.getEventRelativeTo (this).position;
    if (pos.x >= 12.0f && pos.y >= 47.0f && pos.x < (float) (getWidth() - 104) && pos.y < 111.0f)
        openShapeEditor();
    else
        openFileChooser();
}

void CornerCard::openShapeEditor()
{
    if (makeShapeEditor == nullptr)
        return;
    // The `SafePointer` turns null once the editor is deleted, so a closed callout lets the next
    // click open a fresh one.
    if (auto* open = shapeEditor.getComponent(); open != nullptr && open->isShowing())
        return; // one shape editor per card at a time

    // The callout is hosted by the plugin editor when the card sits inside one, otherwise by the
    // top-level window.
    juce::Component* host = findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (host == nullptr)
        host = getTopLevelComponent();

    auto content = makeShapeEditor (cornerIndex);
    if (content == nullptr)
        return;
    content->setLookAndFeel (&getLookAndFeel());
    // Only a weak pointer is kept; the callout takes ownership of the content.
    shapeEditor = content.get();

    // A 1×1 target at the host's horizontal centre, 20 units above 67.8 % of its height, anchors
    // the callout; the arrow is set to zero size.
    const juce::Rectangle<int> target { host->getWidth() / 2, (int) std::round (host->getHeight() * 0.678) - 20, 1, 1 };
    auto& box = design::launchCallout (std::move (content), target, host, &getLookAndFeel(), design::CalloutPlacement::pointing);
    box.setArrowSize (0.0f);
    if (auto* stable = dynamic_cast<design::StableCallout*> (&box))
    {
        stable->exemptComponent = this;
        // When the callout is a `StableCallout`, it is given this card and its waveform box as its
        // exempt component and area.
        stable->exemptArea = getWaveformBox().toFloat();
    }
}

void CornerCard::openFileChooser()
{
    // The dialog title numbers corners from 1, while the card's own title uses letters.
    const auto title = "Choose impulse response for corner " + juce::String (cornerIndex + 1);
    // The chooser is kept as a member so it outlives the asynchronous dialog; opening another
    // replaces it.
    chooser = std::make_unique<juce::FileChooser> (title, juce::File(), "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3", true, false, nullptr);
    juce::Component::SafePointer<CornerCard> card (this);
    chooserLauncher() (*chooser, title, [card] (const juce::File& result) {
        // The `SafePointer` drops the answer if the card was deleted while the dialog was open; a
        // cancelled dialog gives a file that does not exist, so nothing is requested.
        if (card != nullptr && result.existsAsFile())
            card->processor.requestCornerSource (card->cornerIndex, result.getFullPathName());
    });
}

//==============================================================================
bool CornerCard::isInterestedInFileDrag (const juce::StringArray& files)
{
    return isAcceptableDrop (files);
}

void CornerCard::fileDragEnter (const juce::StringArray&, int, int)
{
    // The hover tint is drawn by `paint`, so each change of `dragHover` needs a repaint.
    dragHover = true;
    repaint();
}

void CornerCard::fileDragExit (const juce::StringArray&)
{
    dragHover = false;
    repaint();
}

void CornerCard::filesDropped (const juce::StringArray& files, int, int)
{
    dragHover = false;
    // The drop is checked again before the processor is asked to load the path; the result shows
    // up later through `refresh`.
    if (isAcceptableDrop (files))
        processor.requestCornerSource (cornerIndex, files[0]);
    repaint();
}
