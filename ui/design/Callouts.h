#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>

/** Floating panels. A panel hands its content to design::launchCallout; inside the editor the
    content ends up in a design::OwnedCallout in the editor's popover layer, placed by one of
    three placements, made modal, animated by the look's popup motion and deleted by the
    editor's timer once dismissed. Message thread only. */
namespace design
{
enum class CalloutPlacement
{
    pointing, // beside the target area as the framework places a call-out box, then 20 px towards it
    anchored, // the visible surface's top-left corner at an anchor point, kept inside the layer
    centred   // centred in the layer
};

/** Implemented by the editor: shows a callout it owns until it closes. */
class CalloutOwner
{
public:
    virtual ~CalloutOwner() = default;
    /** area is in from's coordinates (the owner's own when from is null). */
    virtual juce::CallOutBox& showCallout (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, juce::Component* from,
                                           juce::LookAndFeel* look, CalloutPlacement) = 0;
};

/** Through from's showCallout when from is a CalloutOwner; otherwise a plain framework call-out
    box launched asynchronously with the look and arrow size 0. */
juce::CallOutBox& launchCallout (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, juce::Component* from,
                                 juce::LookAndFeel* look, CalloutPlacement);

/** The box's bounds in the layer for a placement. frameworkBounds: where the framework's own
    positioning put the box for the target area; layer: the layer's local bounds; anchor: the
    anchored placement's point (default: 8 px right of and below the area's bottom-left). The
    visible surface lies 32 px inside the box. */
juce::Rectangle<int> placeCallout (CalloutPlacement, juce::Rectangle<int> frameworkBounds, juce::Rectangle<int> layer,
                                   juce::Rectangle<int> area, std::optional<juce::Point<int>> anchor);

/** The framework's call-out box with the editor's modal rules: Escape dismisses; a left click
    inside exemptArea of a showing exemptComponent does not (the component decides itself);
    passthroughComponent and its children, and the window's resize corner, keep receiving
    events while the box is modal. Set the three members right after creating the box. */
class StableCallout : public juce::CallOutBox
{
public:
    using juce::CallOutBox::CallOutBox;

    juce::Component::SafePointer<juce::Component> exemptComponent;
    juce::Component::SafePointer<juce::Component> passthroughComponent;
    juce::Rectangle<float> exemptArea; // in exemptComponent's coordinates

    bool keyPressed (const juce::KeyPress&) override;
    bool canModalEventBeSentToComponent (const juce::Component* target) override;
    void inputAttemptWhenModal() override;

    /** The rule of inputAttemptWhenModal for given mouse buttons and screen position. */
    void handleInputAttempt (juce::ModifierKeys buttons, juce::Point<float> screenPosition);
    bool isDismissRequested() const noexcept { return dismissRequested; }

private:
    bool dismissRequested = false;
};

/** Owns a callout's content and its StableCallout (a child of the parent layer, not of this
    object). finished is set when the box's modal state has ended; the owner then deletes it. */
class OwnedCallout : public juce::Component
{
public:
    OwnedCallout (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, juce::Component* parentLayer,
                  juce::LookAndFeel* look, CalloutPlacement, std::optional<juce::Point<int>> anchor);
    ~OwnedCallout() override;

    StableCallout& getBox() noexcept { return *box; }
    juce::Component& getContent() noexcept { return *content; }
    bool isFinished() const noexcept { return finished; }

private:
    struct Finished : juce::ModalComponentManager::Callback
    {
        explicit Finished (OwnedCallout& c) : callout (&c) {}
        void modalStateFinished (int) override;
        juce::Component::SafePointer<OwnedCallout> callout;
    };

    std::unique_ptr<juce::Component> content;
    std::unique_ptr<StableCallout> box;
    bool finished = false;
};
} // namespace design
