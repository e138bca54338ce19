#pragma once

#include "GalleryWindow.h"
#include "ui/panels/CornerCard.h"

class KestrimonProcessor;

/** Corner cards A and E side by side, 476 × 186, with a decaying-noise impulse written to
    "Gallery Plate.wav" in a temporary folder and loaded into corner E before the first frame (A keeps its built-in
    impulse). Probe points: "A.glyph" and "E.glyph" (the middle of each card's corner glyph),
    "E.wave" (the top-left corner of E's waveform box; the box spans "E.waveSize" from there). */
class CardPanel : public GalleryPanel
{
public:
    explicit CardPanel (KestrimonProcessor&);
    ~CardPanel() override;

    /** False when the impulse could not be written or did not load. */
    bool isLoaded() const noexcept { return loaded; }

    void resized() override;
    void advanceFrame (double seconds) override;
    std::vector<ProbePoint> getProbePoints() const override;

private:
    const juce::File folder { juce::File::createTempFile ("kestrimon-gallery") };
    CornerCard cardA, cardE;
    bool loaded = false;
};
