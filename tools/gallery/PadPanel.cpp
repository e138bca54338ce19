/*
 * Wraps one VectorPad that fills the panel. The eco flag is set at construction, and each frame's
 * elapsed seconds go to the pad's update. Probe points are projected afresh on each call.
 */
#include "PadPanel.h"

PadPanel::PadPanel (KestrimonProcessor& processor, bool eco) : pad (processor)
{
    pad.setEcoMode (eco);
    addAndMakeVisible (pad);
    setSize (884, 552);
}

void PadPanel::resized()
{
    pad.setBounds (getLocalBounds());
}

void PadPanel::advanceFrame (double seconds)
{
    pad.updateFromProcessor (seconds);
}

std::vector<GalleryPanel::ProbePoint> PadPanel::getProbePoints() const
{
    // projectToScreen is called through a non-const reference.
    auto& view = const_cast<VectorPad&> (pad);
    std::vector<ProbePoint> points { { "background", { 24, 18 } } };
    int edge = 0;
    // Each edge is taken only from its endpoint whose bit is clear: 8 corners × 3 bits gives 24
    // pairs, half of them clear, so 12 edges. For example, c=0, bit=1 gives the edge 0→1.
    for (int c = 0; c < 8; ++c)
        for (int bit = 1; bit < 8; bit <<= 1)
        {
            if ((c & bit) != 0)
                continue;
            const auto a = view.projectToScreen (vectorpad::cornerPosition (c)), b = view.projectToScreen (vectorpad::cornerPosition (c | bit));
            const float fractions[3] { 0.3f, 0.5f, 0.7f };
            for (int k = 0; k < 3; ++k)
                points.push_back ({ "edge." + juce::String (edge) + "." + juce::String (k), (a + (b - a) * fractions[k]).roundToInt() });
            ++edge;
        }
    return points;
}
