#pragma once

#include "GalleryWindow.h"
#include "ui/design/Callouts.h"
#include "ui/design/EffectPasses.h"
#include "ui/design/FlowTooltip.h"

class KestrimonLook;

/** A glass callout over a colourful scene, as the editor shows one: the scene is painted, the
    backdrop is captured (not in ECO), then the popover layer paints the callout's surface
    through the look's popup motion. */
class PopupsPanel : public GalleryPanel
{
public:
    PopupsPanel (KestrimonLook&, bool eco);
    ~PopupsPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    std::vector<ProbePoint> getProbePoints() const override;

private:
    /** Paints nothing; its paint is the point in the frame where the scene behind the glass is
        complete. */
    struct BackdropCapture : juce::Component
    {
        BackdropCapture (GlassBackdrop& b, bool e) : backdrop (b), eco (e) { setInterceptsMouseClicks (false, false); }
        void paint (juce::Graphics&) override;
        GlassBackdrop& backdrop;
        const bool eco;
    };

    KestrimonLook& look;
    GlassBackdrop backdrop;
    BackdropCapture capture;
    juce::Component popoverLayer;
    std::unique_ptr<design::OwnedCallout> callout;
    bool started = false;
};

/** Glass orbs: rotary sliders with "glassOrb" drawn by the look (shader, or the 2-D painter in
    ECO) over a canvas that paints their floor layer, and 2-D orbs painted directly. */
class OrbsPanel : public GalleryPanel
{
public:
    explicit OrbsPanel (KestrimonLook&);
    ~OrbsPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    std::vector<ProbePoint> getProbePoints() const override;

private:
    struct FloorCanvas : juce::Component
    {
        explicit FloorCanvas (OrbsPanel& p) : panel (p) { setInterceptsMouseClicks (false, false); }
        void paint (juce::Graphics&) override;
        OrbsPanel& panel;
    };

    static juce::Rectangle<int> orbCell (int i) noexcept;
    static constexpr float softOrbValue = 0.7f, softOrbHover = 0.0f;

    KestrimonLook& look;
    FloorCanvas canvas { *this };
    juce::OwnedArray<juce::Slider> orbs;
};
