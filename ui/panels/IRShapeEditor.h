#pragma once

#include "builder/CornerSource.h"
#include "ui/design/ParameterWidgets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class KestrimonProcessor;
struct CornerView;

/** The popup in which the user shapes one corner's impulse ("Soft impulse gain envelope"):
    the corner's peak overview with its trimmed range, the IR-shape curve of up to 16 Gaussian
    points over it (click adds, drag shapes, wheel widens, right-click deletes, double-click
    clears), the trim bar, the start, end, pan, source-BPM, highpass and lowpass sliders, the
    per-corner BPM sync toggle, and Previous / Next / Close. Previous and Next step through the
    eight corners cyclically with a 0.6 s cross-fade of overview, curve and colour.

    Opening it for a corner: IRShapeEditor::showForCorner (processor, corner, opener,
    exemptArea) shows a new editor in a callout over the plug-in's editor window (or the
    opener's top-level component) and returns it; the callout owns it and deletes it when it
    closes, so callers keep at most a SafePointer. The corner card passes itself and its
    waveform box as the exempt area, so that a click there does not close the callout;
    KestrimonEditor::openShapeEditor (corner) is the same without a card.

    Every change goes to the processor at once: points through setIRShape, sliders and the
    toggle through parameter attachments. A 60 Hz timer follows the processor (undo,
    randomisation, a newly loaded file). It keeps no state of its own beyond its working copy
    of the points, which it re-reads at each press and tick.

    Message thread only; processor getters copy under the corners lock, parameter reads are
    lock-free. Painting allocates only paths and strings. */
class IRShapeEditor : public juce::Component,
                      private juce::Timer
{
public:
    static constexpr int editorWidth = 760, editorHeight = 448;
    static constexpr int maxPoints = 16;
    static constexpr float hitRadius = 12.0f; // a press strictly closer than this hits a point
    static constexpr int curveSize = 256;

    using Curve = std::array<float, curveSize>;

    IRShapeEditor (KestrimonProcessor&, int slot);
    ~IRShapeEditor() override;

    /** Shows a new editor for corner 0..7 in a callout centred over the host (the plug-in
        editor containing opener, else opener's top-level component), 20 units above 67.8 % of
        its height, without an arrow. When the callout is the editor's own (a
        design::StableCallout), a left click inside exemptArea of opener (opener's coordinates)
        does not dismiss it. Returns the editor, owned by the callout. */
    static IRShapeEditor* showForCorner (KestrimonProcessor&, int corner, juce::Component& opener,
                                         juce::Rectangle<float> exemptArea = {});

    //==============================================================================
    /** What the plot shows while the editor moves from one slot to another. */
    struct SlotTransition
    {
        Curve fromPeaks {}, toPeaks {}, fromCurve {}, toCurve {};
        juce::Colour fromColour, toColour, currentColour;
        float progress = 1.0f; // 1 = at rest
        float scale = 1.0f, fromScale = 1.0f; // brightness multipliers
        bool initialised = false;
        Curve currentPeaks {}, currentCurve {};
        juce::Colour displayColour; // what the editor and its sliders are drawn in

        bool isRunning() const noexcept { return progress < 1.0f; }
        /** Moves progress on by dt ÷ 0.6 s (negative dt counts as 0) along a smootherstep. */
        void advance (double seconds);
    };

    /** The start or end trim slider: its snapping keeps the trim at least 0.1 % wide, as the
        trim bar does. */
    class TrimSlider : public ParameterSlider
    {
    public:
        TrimSlider (IRShapeEditor& owner, bool isEnd);
        double snapValue (double attemptedValue, juce::Slider::DragMode) override;

    private:
        IRShapeEditor& owner;
        const bool isEnd;
    };

    //==============================================================================
    /** Switches to slot s (clamped 0..7): closes open value boxes, reloads the points, retargets
        the trim bar and the attachments, and starts a transition. */
    void setSlot (int s);
    /** Commits the working points to the processor. */
    void rebuildShapeTable();
    void updateBpmSyncToggle();
    void beginSlotTransition (const CornerView&);

    /** evaluateIRShape of the points at i ÷ 255, i = 0..255. */
    static Curve computeCurveTable (const std::vector<IRShapePoint>&);

    /** The colour the transition between two slot colours shows at t (0..1): a saturation-
        preserving mix that crosses nearly opposite hues through the darker side and never
        gets brighter than the two ends' perceived brightness at t. */
    static juce::Colour blendTransitionColour (juce::Colour a, juce::Colour b, float t);

    /** Installs the sample trim bar in its row under the plot (the editor owns it); retarget is
        called with the new slot at each slot change, after the bar's own gesture ended. */
    void attachTrimBar (std::unique_ptr<juce::Component> bar, std::function<void (int slot)> retarget);
    juce::Component* getTrimBar() const noexcept { return trimBar.get(); }

    //==============================================================================
    int getSlot() const noexcept { return slot; }
    int getSelectedPoint() const noexcept { return selectedPoint; }
    const std::vector<IRShapePoint>& getPoints() const noexcept { return points; }
    const SlotTransition& getTransition() const noexcept { return transition; }
    juce::Colour getDisplayColour() const noexcept { return transition.displayColour; }
    /** A point's centre in editor coordinates. */
    juce::Point<float> pointPosition (const IRShapePoint&) const noexcept;
    /** The plot rectangle (20, 64, w − 40, 180). */
    juce::Rectangle<float> plotArea() const noexcept;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    void advanceTransition();
    void moveSelectedTo (juce::Point<float> pointer);
    void applyDisplayColour();
    juce::String slotId (const char* base) const { return base + juce::String (slot + 1); }

    KestrimonProcessor& processor;
    int slot = 0;
    int selectedPoint = -1;
    std::vector<IRShapePoint> points;
    juce::Point<float> dragOffset;
    SlotTransition transition;
    double lastTickMs = 0.0;

    std::unique_ptr<juce::Component> trimBar;
    std::function<void (int)> retargetTrimBar;
    ParameterSlider panSlider, sourceBpmSlider, highpassSlider, lowpassSlider;
    TrimSlider startSlider { *this, false }, endSlider { *this, true };
    juce::TextButton previousButton { "Previous" }, nextButton { "Next" }, closeButton { "Close" };
    ParameterToggle bpmSyncToggle { "BPM sync" };

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::unique_ptr<SliderAttachment> panAttachment, sourceBpmAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> sampleSyncAttachment;
    std::vector<std::unique_ptr<SliderAttachment>> slotAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IRShapeEditor)
};

/** The corner's peak overview as rounded bars over r: one bar per 3 units (1..256 bars), each
    the loudest peak of its bucket raised to 0.4, times gainAt (bar position 0..1) (empty:
    gain 1), between the bar width and r's height; alpha 0.8 inside [start, end], else 0.1. */
void drawCornerPeakBars (juce::Graphics&, juce::Rectangle<float> r, const float* peaks, int numPeaks, juce::Colour,
                         float start, float end, const std::function<float (float)>& gainAt);
