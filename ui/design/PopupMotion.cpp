/*
 * Animates a popup menu or call-out box open and closed. While open, the motion gives the popup
 * its own look, which forwards item drawing to the base look but draws only a shadow for the
 * surface; a fixed-step tick, called by both a vblank attachment and a 288 Hz timer, fades and
 * scales the popup in, applies a shake when its shake property is set, and keeps a snapshot of it.
 * When the popup hides or is deleted, beginClose places that snapshot on a click-transparent
 * ClosingSurface in the host and fades and shrinks it. Then finished is set for the owner to
 * delete the motion.
 */
#include "ui/design/PopupMotion.h"

namespace design
{
namespace
{
// Set only around createComponentSnapshot so the surface look leaves its shadow out of the
// picture; ClosingSurface paints the shadow itself instead.
thread_local bool snapshotInProgress = false;

juce::Rectangle<float> insetClamped (juce::Rectangle<int> r, float inset)
{
    // Width and height never drop below zero, so a box smaller than twice the inset gives an empty
    // rectangle, not a negative one.
    return { (float) r.getX() + inset, (float) r.getY() + inset, juce::jmax (0.0f, (float) r.getWidth() - 2.0f * inset),
             juce::jmax (0.0f, (float) r.getHeight() - 2.0f * inset) };
}

// Cosine ease: 0 at 0, 0.5 at 0.5, 1 at 1, with zero slope at both ends.
float easeInOut (float x) noexcept { return 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * x); }
} // namespace

bool isSnapshotInProgress() noexcept { return snapshotInProgress; }

const juce::Identifier PopupMotion::shakeProperty { "popupShakeAt" };
const juce::Identifier PopupMotion::excludeFromVideoProperty { "excludeFromVideo" };

//==============================================================================
void PopupMotion::SurfaceLook::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The shadow sits 8 units inside each edge, within the 14-unit border this look reports for
    // menus.
    if (! snapshotInProgress)
        shadow.paint (g, { 8.0f, 8.0f, (float) juce::jmax (width - 16, 0), (float) juce::jmax (height - 16, 0) }, 6);
}

void PopupMotion::SurfaceLook::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                                  bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                                  const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour)
{
    baseLook->drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text, shortcutKeyText, icon, textColour);
}

void PopupMotion::SurfaceLook::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& name)
{
    baseLook->drawPopupMenuSectionHeader (g, area, name);
}

juce::Font PopupMotion::SurfaceLook::getPopupMenuFont() { return baseLook->getPopupMenuFont(); }

void PopupMotion::SurfaceLook::drawPopupMenuUpDownArrow (juce::Graphics& g, int width, int height, bool up)
{
    baseLook->drawPopupMenuUpDownArrow (g, width, height, up);
}

void PopupMotion::SurfaceLook::drawPopupMenuUpDownArrowWithOptions (juce::Graphics& g, int width, int height, bool up,
                                                                    const juce::PopupMenu::Options&)
{
    // The options are ignored and the base's plain arrow drawing is used.
    baseLook->drawPopupMenuUpDownArrow (g, width, height, up);
}

void PopupMotion::SurfaceLook::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardHeight, int& idealWidth,
                                                          int& idealHeight)
{
    baseLook->getIdealPopupMenuItemSize (text, isSeparator, standardHeight, idealWidth, idealHeight);
}

juce::Component* PopupMotion::SurfaceLook::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    return baseLook->getParentComponentForMenuOptions (options);
}

void PopupMotion::SurfaceLook::preparePopupMenuWindow (juce::Component& window) { baseLook->preparePopupMenuWindow (window); }

int PopupMotion::SurfaceLook::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) { return 14; }

void PopupMotion::SurfaceLook::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path&, juce::Image&)
{
    if (! snapshotInProgress)
        shadow.paint (g, insetClamped (box.getLocalBounds(), 32.0f), 24);
}

int PopupMotion::SurfaceLook::getCallOutBoxBorderSize (const juce::CallOutBox&) { return 36; }

//==============================================================================
PopupMotion::ClosingSurface::ClosingSurface (bool callOut) : isCallOut (callOut)
{
    setName ("Closing popover");
    // Neither the surface nor any child takes clicks, so the fading picture never blocks the
    // editor beneath it.
    setInterceptsMouseClicks (false, false);
}

void PopupMotion::ClosingSurface::paint (juce::Graphics& g)
{
    shadow.paint (g, insetClamped (getLocalBounds(), isCallOut ? 32.0f : 8.0f), isCallOut ? 24 : 6);
    juce::ImageComponent::paint (g);
}

//==============================================================================
PopupMotion::PopupMotion (juce::Component& p, juce::Component* h, juce::LookAndFeel& base, AnimationClock c)
    : surfaceLook (base), popup (&p), host (h), clock (std::move (c))
{
    // Decides the shadow inset and radius of the closing picture: 32 and 24 for call-out boxes, 8
    // and 6 for menus.
    isCallOut = dynamic_cast<juce::CallOutBox*> (&p) != nullptr;
    rememberedBounds = p.getBounds();
    openStart = readClock (clock);
    p.setOpaque (false);
    // The destructor puts back the base look, or none when suppressClosingSurface is set.
    p.setLookAndFeel (&surfaceLook);
    p.addComponentListener (this);
    // The popup starts invisible; the tick call below sets its first eased alpha.
    p.setAlpha (0.0f);
    // Both the vblank callback and the timer call tick, which returns early unless
    // advanceFixedStep reports a step due for the current time.
    vblank = std::make_unique<juce::VBlankAttachment> (&p, [this] { tick(); });
    startTimerHz (288);
    tick();
}

PopupMotion::~PopupMotion()
{
    stopTimer();
    detachVBlank();
    closingSurface.reset();
    if (auto* p = popup.getComponent())
    {
        p->removeComponentListener (this);
        // With no look of its own the popup falls back to its parent's look.
        p->setLookAndFeel (suppressClosingSurface ? nullptr : surfaceLook.baseLook);
        p->setAlpha (1.0f);
        p->setTransform ({});
    }
}

void PopupMotion::detachVBlank() { vblank.reset(); }

void PopupMotion::takeSnapshot (juce::Component& p)
{
    snapshotInProgress = true;
    // A zero-sized popup gives an invalid image, which beginClose treats as nothing to show.
    snapshot = p.getWidth() > 0 && p.getHeight() > 0 ? p.createComponentSnapshot (p.getLocalBounds(), true, 1.0f) : juce::Image();
    snapshotInProgress = false;
}

void PopupMotion::tick()
{
    const auto now = readClock (clock);
    if (! advanceFixedStep (now, stepClock, stepsPerSecond))
        return;
    ++steps;

    // The centre uses integer halves: a popup 101 wide at x 0 scales about x 50.
    const auto centre = rememberedBounds.getPosition().toFloat()
                        + juce::Point<float> ((float) (rememberedBounds.getWidth() / 2), (float) (rememberedBounds.getHeight() / 2));
    if (closing)
    {
        if (closingSurface == nullptr)
            return;
        // Progress over closeSeconds: alpha falls from the remembered value to zero while scale
        // shrinks by at most 2 %.
        const auto p = juce::jlimit (0.0f, 1.0f, (float) (now - closeStart) / (float) closeSeconds);
        const auto f = easeInOut (p);
        closingSurface->setAlpha ((1.0f - f) * rememberedAlpha);
        const auto s = 1.0f - 0.02f * f;
        closingSurface->setTransform (rememberedTransform.followedBy (juce::AffineTransform::scale (s, s, centre.x, centre.y)));
        if (p >= 1.0f)
        {
            closingSurface.reset();
            // finished lets the owner's timer, deleteFinishedPopupMotions, delete this motion.
            finished = true;
        }
        return;
    }

    auto* p = popup.getComponent();
    if (p == nullptr)
        return;

    const auto e = juce::jlimit (0.0f, 1.0f, (float) (now - openStart) / (float) openSeconds);
    const auto a = easeInOut (e);
    p->setAlpha (a);

    if (p->getParentComponent() != nullptr)
    {
        // The shake time is in milliseconds on the same clock; with the default -1000, q is
        // already 1 and the offset 0. The offset's size decays with (1 - q) squared over 380 ms.
        const auto shakeAt = (double) p->getProperties().getWithDefault (shakeProperty, -1000.0);
        const auto q = juce::jlimit (0.0, 1.0, (now * 1000.0 - shakeAt) / 380.0);
        const auto offset = (float) (std::sin (q * 20.420353) * 12.0 * (1.0 - q) * (1.0 - q));
        // Opening grows the popup from 98 % to full size about its centre as alpha rises.
        const auto s = 0.98f + 0.02f * a;
        p->setTransform (juce::AffineTransform::scale (s, s, centre.x, centre.y).translated (offset, 0.0f));
    }

    // A snapshot is taken on the first tick and once more when opening completes, so the closing
    // picture shows the fully opened popup.
    if (! snapshot.isValid() || (e >= 1.0f && ! snapshotAfterOpen))
    {
        snapshotAfterOpen = e >= 1.0f;
        takeSnapshot (*p);
    }
    p->repaint();
}

void PopupMotion::beginClose (bool wantSnapshot)
{
    // A hide or deletion after closing has begun is ignored.
    if (closing)
        return;
    closing = true;
    // The timer alone drives the closing fade from here.
    detachVBlank();
    auto* p = popup.getComponent();
    if (p != nullptr)
    {
        rememberedBounds = p->getBounds();
        rememberedAlpha = p->getAlpha();
        rememberedTransform = p->getTransform();
    }

    auto* h = host.getComponent();
    // No picture when suppressed, when the host is gone or hidden, or when the popup was fully
    // transparent; the motion then ends at once.
    if (! suppressClosingSurface && h != nullptr && h->isShowing() && rememberedAlpha > 0.0f)
    {
        // On deletion wantSnapshot is false, so the last snapshot taken while open is used.
        if (wantSnapshot && p != nullptr)
            takeSnapshot (*p);
        if (snapshot.isValid())
        {
            closingSurface = std::make_unique<ClosingSurface> (isCallOut);
            closingSurface->setImage (snapshot);
            if (p != nullptr && p->getProperties().contains (excludeFromVideoProperty))
                closingSurface->getProperties().set (excludeFromVideoProperty, p->getProperties()[excludeFromVideoProperty]);
            // The surface starts from the popup's last bounds, alpha and transform, so the fade
            // continues from what was on screen.
            closingSurface->setBounds (rememberedBounds);
            closingSurface->setAlpha (rememberedAlpha);
            closingSurface->setTransform (rememberedTransform);
            closeStart = readClock (clock);
            h->addAndMakeVisible (*closingSurface);
            // Brought to the front without taking keyboard focus.
            closingSurface->toFront (false);
            return;
        }
    }
    finished = true;
}

void PopupMotion::componentVisibilityChanged (juce::Component& c)
{
    if (&c == popup.getComponent() && ! c.isVisible())
        beginClose (true);
}

void PopupMotion::componentBeingDeleted (juce::Component& c)
{
    if (&c != popup.getComponent())
        return;
    beginClose (false);
    // Cleared so later ticks and the destructor never touch the deleted popup; beginClose has
    // already copied its state.
    popup = nullptr;
    detachVBlank();
}
} // namespace design
