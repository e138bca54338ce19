#pragma once

#include "GalleryWindow.h"
#include "ui/design/ParameterWidgets.h"
#include "ui/motion/LFOCard.h"
#include "ui/motion/ModulationOverlay.h"
#include "ui/motion/SequenceGrid.h"

#include <memory>
#include <vector>

class KestrimonProcessor;

/** The modulation panels together, 900 × 420: LFO 1's card with a four-point custom curve, the
    Dry/Wet glass-orb knob routed from LFOs 1 and 3 under the modulation overlay, and the
    sequence grid (step 3 Throw, step 6 routed from LFO 2, step 10 playing). Probe points:
    "knob.ringTop" (the overlay's dot at Dry/Wet 0.5), "lfo.curve" (the middle of the curve's
    first segment), "grid.bar6" and "grid.bar5" (the modulation bars of steps 6 and 5),
    "grid.playing" and "grid.idle" (the fills of steps 10 and 2, both corner B). */
class ModulationPanel : public GalleryPanel
{
public:
    explicit ModulationPanel (KestrimonProcessor&);
    ~ModulationPanel() override;

    void resized() override;
    void advanceFrame (double seconds) override;
    std::vector<ProbePoint> getProbePoints() const override;

private:
    LFOCard card;
    SequenceGrid grid;
    ParameterSlider knob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> knobAttachment;
    ModulationOverlay overlay;
    std::vector<ProbePoint> probes; // set by resized
};
