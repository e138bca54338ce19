#pragma once

#include "ui/design/AnimationClock.h"
#include "ui/design/GlassSurface.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace design
{
/** True on a thread while PopupMotion::takeSnapshot renders a popup (the surface looks then
    leave the glass background out of the picture). */
bool isSnapshotInProgress() noexcept;

/** The motion of one popup window (a popup menu's window or a juce::CallOutBox): it fades and
    zooms in over 0.44 s, can be shaken by writing the time in milliseconds into the popup's
    property "popupShakeAt", is drawn as a glass surface with a soft shadow, and fades out over
    0.32 s as a still picture of itself after the real popup is gone.

    Driven by a 288 Hz timer and the display's vertical blank but stepped at most 144 times per
    second. The owner (the look-and-feel) deletes it once isFinished(); before tearing popups
    down it sets suppressClosingSurface. Message thread only. */
class PopupMotion : public juce::ComponentListener, private juce::Timer
{
public:
    /** The look installed on the popup while the motion lives: the glass surface and the shadow,
        everything else forwarded to the look the popup had before. */
    class SurfaceLook : public juce::LookAndFeel_V4
    {
    public:
        explicit SurfaceLook (juce::LookAndFeel& base) : baseLook (&base) {}

        void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
        void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>&, bool isSeparator, bool isActive, bool isHighlighted,
                                bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                                const juce::Drawable* icon, const juce::Colour* textColour) override;
        void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>&, const juce::String&) override;
        juce::Font getPopupMenuFont() override;
        void drawPopupMenuUpDownArrow (juce::Graphics&, int width, int height, bool isScrollUpArrow) override;
        void drawPopupMenuUpDownArrowWithOptions (juce::Graphics&, int width, int height, bool isScrollUpArrow,
                                                  const juce::PopupMenu::Options&) override;
        void getIdealPopupMenuItemSize (const juce::String&, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
                                        int& idealHeight) override;
        juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;
        void preparePopupMenuWindow (juce::Component&) override;
        int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;

        void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;
        int getCallOutBoxBorderSize (const juce::CallOutBox&) override;

        juce::LookAndFeel* baseLook;
        SurfaceShadow shadow;
    };

    /** The fading picture left in the host after the popup closed. Takes no clicks. */
    class ClosingSurface : public juce::ImageComponent
    {
    public:
        explicit ClosingSurface (bool callOut);
        void paint (juce::Graphics&) override;

        SurfaceShadow shadow;
        const bool isCallOut;
    };

    static constexpr double openSeconds = 0.44, closeSeconds = 0.32, stepsPerSecond = 144.0;

    /** host: where the closing picture goes (the popup's parent, else the look's popup host). */
    PopupMotion (juce::Component& popup, juce::Component* host, juce::LookAndFeel& baseLook, AnimationClock clock = {});
    ~PopupMotion() override;

    /** One animation step (no-op when the fixed 144 Hz step is not yet due). */
    void tick();
    void beginClose (bool takeSnapshot);

    bool isFinished() const noexcept { return finished; }
    bool isClosing() const noexcept { return closing; }
    juce::Component* getPopup() const noexcept { return popup.getComponent(); }
    ClosingSurface* getClosingSurface() const noexcept { return closingSurface.get(); }
    const juce::Image& getSnapshot() const noexcept { return snapshot; }
    /** Steps actually taken (the fixed-step clock's count), for tests of the pacing. */
    int getStepCount() const noexcept { return steps; }

    /** Set by the owner before it tears popups down: close without a picture, and leave the
        popup with no look-and-feel of its own. */
    bool suppressClosingSurface = false;

    static const juce::Identifier shakeProperty;          // "popupShakeAt", milliseconds
    static const juce::Identifier excludeFromVideoProperty; // "excludeFromVideo"

    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

private:
    void timerCallback() override { tick(); }
    void takeSnapshot (juce::Component&);
    void detachVBlank();

    SurfaceLook surfaceLook;
    juce::Component::SafePointer<juce::Component> popup, host;
    bool isCallOut = false;
    juce::Image snapshot;
    std::unique_ptr<ClosingSurface> closingSurface;
    juce::Rectangle<int> rememberedBounds;
    std::unique_ptr<juce::VBlankAttachment> vblank;
    AnimationClock clock;
    double openStart = 0.0, closeStart = 0.0, stepClock = -1.0;
    bool snapshotAfterOpen = false, closing = false, finished = false;
    float rememberedAlpha = 1.0f;
    juce::AffineTransform rememberedTransform;
    int steps = 0;
    JUCE_DECLARE_NON_COPYABLE (PopupMotion)
};
} // namespace design
