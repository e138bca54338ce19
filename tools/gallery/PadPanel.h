#pragma once

#include "GalleryWindow.h"
#include "ui/panels/VectorPad.h"

class KestrimonProcessor;

/** The vector pad alone, 884 × 552, advanced by its per-frame update on every animation step.
    Probe points: "background" (a corner of the pad area away from the cube) and "edge.<e>.<k>"
    (points along the twelve projected cube edges at 30 %, 50 % and 70 %). */
class PadPanel : public GalleryPanel
{
public:
    PadPanel (KestrimonProcessor&, bool eco);

    void resized() override;
    void advanceFrame (double seconds) override;
    std::vector<ProbePoint> getProbePoints() const override;

private:
    VectorPad pad;
};
