/*
 * Two gallery panels that show glass effects over known backgrounds. PopupsPanel paints colour
 * stripes; its BackdropCapture child, painted after them, captures the finished scene as the glass
 * backdrop (or clears it in ECO), and the popover layer above it holds a callout opened once the
 * panel is first on screen. The look is pointed at this panel and that layer so its popups land
 * there. OrbsPanel lays four rotary sliders in 160-point cells over a canvas that draws their
 * floor layer, and paints one 2-D orb itself. Both report probe points in panel coordinates.
 */
#include "EffectsPanels.h"

#include "ui/design/GlassOrb.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/Palette.h"

namespace
{
// Centred in the 720 × 400 panel: 160 + 400 / 2 = 360 and 100 + 200 / 2 = 200, the panel's centre,
// where the "callout.surface" probe looks.
const juce::Rectangle<int> calloutArea { 160, 100, 400, 200 };
} // namespace

//==============================================================================
PopupsPanel::PopupsPanel (KestrimonLook& l, bool eco) : look (l), capture (backdrop, eco)
{
    addAndMakeVisible (capture);
    addAndMakeVisible (popoverLayer);
    // The layer spans the panel but lets clicks through wherever it has no child.
    popoverLayer.setInterceptsMouseClicks (false, true);
    look.popupHost = this;
    look.menuParent = &popoverLayer;
    setSize (720, 400);
}

PopupsPanel::~PopupsPanel()
{
    look.tearDownPopupMotions();
    callout.reset();
    backdrop.release(); // no context is current here: only the frame buffers' own release runs
}

void PopupsPanel::BackdropCapture::paint (juce::Graphics& g)
{
    // In ECO nothing is captured; the current backdrop is cleared instead.
    if (eco)
        GlassBackdrop::clearCurrent();
    else
        backdrop.capture (g.getInternalContext());
}

void PopupsPanel::paint (juce::Graphics& g)
{
    // Bold stripes in corner colours: a frosted surface over them cannot pass for the flat panel.
    g.fillAll (design::backgroundColour());
    // Stripe i spans x = 40i to 40i + 20, so 18 stripes reach 720; colours cycle through indices 1
    // to 7, never 0. The probe (50, 20) falls in stripe 1.
    for (int i = 0; i < 18; ++i)
    {
        g.setColour (design::cornerColours[(size_t) (1 + i % 7)]);
        g.fillRect (i * 40, 0, 20, getHeight());
    }
    if (! started && isShowing())
    {
        // The callout opens once the panel is on screen, as a panel's would.
        started = true;
        // Deferred out of paint; the SafePointer drops the call if the panel is gone first.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PopupsPanel> (this)]
        {
            if (safe == nullptr)
                return;
            auto content = std::make_unique<juce::Component>();
            content->setSize (240, 120);
            safe->callout = std::make_unique<design::OwnedCallout> (std::move (content), calloutArea, &safe->popoverLayer, &safe->look,
                                                                  design::CalloutPlacement::centred, std::nullopt);
            safe->look.preparePopupMenuWindow (safe->callout->getBox());
        });
    }
}

void PopupsPanel::resized()
{
    capture.setBounds (getLocalBounds());
    popoverLayer.setBounds (getLocalBounds());
}

std::vector<GalleryPanel::ProbePoint> PopupsPanel::getProbePoints() const
{
    const auto centre = getLocalBounds().getCentre();
    return { { "callout.surface", centre }, { "scene.stripe", { 50, 20 } } };
}

//==============================================================================
juce::Rectangle<int> OrbsPanel::orbCell (int i) noexcept { return { 40 + (i % 4) * 160, 60 + (i / 4) * 160, 120, 120 }; }

OrbsPanel::OrbsPanel (KestrimonLook& l) : look (l)
{
    addAndMakeVisible (canvas);
    // Orb 3 takes the soft orb's value and hover, so its picture can be compared with the 2-D orb.
    const float values[] { 0.0f, 0.5f, 1.0f, softOrbValue };
    const float hovers[] { 0.0f, 0.0f, 1.0f, softOrbHover };
    for (int i = 0; i < 4; ++i)
    {
        auto* s = orbs.add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox));
        s->setRange (0.0, 1.0);
        s->setValue (values[i], juce::dontSendNotification);
        s->getProperties().set ("glassOrb", true);
        s->getProperties().set ("orbHover", hovers[i]);
        s->getProperties().set ("mixerOrb", i == 1);
        addAndMakeVisible (s);
    }
    setSize (720, 400);
}

OrbsPanel::~OrbsPanel() = default;

void OrbsPanel::FloorCanvas::paint (juce::Graphics& g)
{
    for (auto* s : panel.orbs)
        panel.look.drawCanvasOrb (g, *this, *s);
}

void OrbsPanel::paint (juce::Graphics& g)
{
    g.fillAll (design::backgroundColour());
    // Cell 7 is the second row's last column, (520, 220), just below orb 3.
    design::paintGlassOrb (g, orbCell (7).toFloat(), softOrbValue, softOrbHover, false);
}

void OrbsPanel::resized()
{
    canvas.setBounds (getLocalBounds());
    for (int i = 0; i < orbs.size(); ++i)
        orbs[i]->setBounds (orbCell (i));
    repaint();
}

std::vector<GalleryPanel::ProbePoint> OrbsPanel::getProbePoints() const
{
    std::vector<ProbePoint> points;
    for (int i = 0; i < orbs.size(); ++i)
    {
        const auto cell = orbCell (i);
        const auto r = (int) design::orbProjectedRadius (cell.toFloat(), (float) orbs[i]->getProperties()["orbHover"]);
        points.push_back ({ "orb" + juce::String (i), cell.getCentre() });
        points.push_back ({ "orb" + juce::String (i) + ".radius", { r, r } });
    }
    // The 2-D orb of the same value and hover as orb 3, painted over the second row.
    points.push_back ({ "soft", orbCell (7).getCentre() });
    // points[7] is "orb3.radius": each orb adds two entries, so orb 3 fills indices 6 and 7.
    points.push_back ({ "soft.radius", points[7].position });
    return points;
}
