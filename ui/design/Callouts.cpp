/*
 * Opens floating panels and keeps them modal under the editor's rules. launchCallout passes the
 * content to a CalloutOwner when the source component is one; otherwise it launches a plain
 * framework box asynchronously. OwnedCallout builds a StableCallout as a child of a given layer,
 * moves it with placeCallout and makes it modal with a callback. StableCallout limits which
 * components still receive events and which clicks dismiss it, and it flags each dismissal
 * request. When the modal state ends, the callback sets OwnedCallout's finished flag, which its
 * owner polls before deleting it.
 */
#include "ui/design/Callouts.h"

namespace design
{
juce::CallOutBox& launchCallout (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, juce::Component* from,
                                 juce::LookAndFeel* look, CalloutPlacement placement)
{
    // On the owner path the owner places the panel and keeps it alive, so none of the settings
    // below are applied there.
    if (auto* owner = dynamic_cast<CalloutOwner*> (from))
        return owner->showCallout (std::move (content), area, from, look, placement);

    // The content gets the look before the box adopts it and the box gets it afterwards, so both
    // draw with it; an arrow size of 0 draws no arrow.
    content->setLookAndFeel (look);
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (content), area, from);
    box.setLookAndFeel (look);
    box.setArrowSize (0.0f);
    return box;
}

juce::Rectangle<int> placeCallout (CalloutPlacement placement, juce::Rectangle<int> b, juce::Rectangle<int> p,
                                   juce::Rectangle<int> area, std::optional<juce::Point<int>> anchor)
{
    switch (placement)
    {
        case CalloutPlacement::anchored:
        {
            const auto a = anchor.value_or (juce::Point<int> (area.getX() + 8, area.getBottom() + 8));
            // The visible surface is the box minus 32 px on each side (width − 64). x is clamped
            // so that this surface stays 8 px inside the layer, and it is pinned to the left inset
            // when the surface is too wide. Example: for a layer 400 wide at 0 and a box 200 wide
            // (surface 136), the limits are 8 and 8 + (384 − 136) = 256, so an anchor at x 300
            // becomes 256 and the surface spans 256–392.
            const auto x = juce::jlimit (p.getX() + 8, p.getX() + 8 + juce::jmax (0, juce::jmax (p.getWidth() - 16, 0) - juce::jmax (b.getWidth() - 64, 0)), a.x);
            // The same clamp vertically, using the layer's height and the box's height.
            const auto y = juce::jlimit (p.getY() + 8, p.getY() + 8 + juce::jmax (0, juce::jmax (p.getHeight() - 16, 0) - juce::jmax (b.getHeight() - 64, 0)), a.y);
            // The box moves 32 px up and left so that its visible surface, not the box itself,
            // starts at the clamped point.
            return b.withPosition (x - 32, y - 32);
        }
        case CalloutPlacement::centred:
            return b.withCentre (p.getCentre());
        case CalloutPlacement::pointing:
            // The first matching side wins, so a box that is both above and left of the area only
            // moves down. A box that overlaps the area stays where the framework put it.
            if (b.getBottom() <= area.getY()) return b.translated (0, 20);
            if (b.getY() >= area.getBottom()) return b.translated (0, -20);
            if (b.getRight() <= area.getX()) return b.translated (20, 0);
            if (b.getX() >= area.getRight()) return b.translated (-20, 0);
            return b;
    }
    // Only reached for a placement outside the three cases; the framework's position is kept.
    return b;
}

//==============================================================================
bool StableCallout::keyPressed (const juce::KeyPress& key)
{
    // Escape is consumed here, so it reaches neither the content nor anything behind the modal
    // box. The flag records the request before dismiss runs.
    if (key == juce::KeyPress::escapeKey)
    {
        dismissRequested = true;
        dismiss();
        return true;
    }
    return juce::CallOutBox::keyPressed (key);
}

bool StableCallout::canModalEventBeSentToComponent (const juce::Component* target)
{
    // Returning false blocks the event; only components in the box's own top-level window can be
    // let through.
    if (target == nullptr)
        return false;
    const auto sameWindow = target->getTopLevelComponent() == getTopLevelComponent();
    if (sameWindow)
    {
        if (auto* pass = passthroughComponent.getComponent())
            if (target == pass || pass->isParentOf (target))
                return true;
        // The window's resize corner stays usable while a panel is open.
        if (dynamic_cast<const juce::ResizableCornerComponent*> (target) != nullptr)
            return true;
    }
    return false;
}

void StableCallout::inputAttemptWhenModal()
{
    // Reads the live mouse state so that the rule in handleInputAttempt can also be driven with
    // given buttons and a given position.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    handleInputAttempt (source.getCurrentModifiers(), source.getScreenPosition());
}

void StableCallout::handleInputAttempt (juce::ModifierKeys buttons, juce::Point<float> screenPosition)
{
    // An attempt with no mouse button held leaves the box open.
    if (! buttons.isAnyMouseButtonDown())
        return;
    // Only a left click is exempt. The screen point is converted into the exempt component's
    // coordinates, where exemptArea is defined, and that component handles the click itself.
    if (buttons.isLeftButtonDown())
        if (auto* exempt = exemptComponent.getComponent(); exempt != nullptr && exempt->isShowing())
            if (exemptArea.contains (exempt->getLocalPoint (nullptr, screenPosition)))
                return;
    // The flag is set before the framework's handler, which makes the actual dismissal decision,
    // so isDismissRequested reports the attempt either way.
    dismissRequested = true;
    juce::CallOutBox::inputAttemptWhenModal();
}

//==============================================================================
void OwnedCallout::Finished::modalStateFinished (int)
{
    // The SafePointer is null once the OwnedCallout has been deleted, and then there is nothing to
    // mark.
    if (auto* c = callout.getComponent())
        c->finished = true;
}

OwnedCallout::OwnedCallout (std::unique_ptr<juce::Component> c, juce::Rectangle<int> area, juce::Component* layer,
                            juce::LookAndFeel* look, CalloutPlacement placement, std::optional<juce::Point<int>> anchor)
    : content (std::move (c))
{
    content->setLookAndFeel (look);
    // Passing layer makes the box a child of the layer, so it is not a child of this component.
    box = std::make_unique<StableCallout> (*content, area, layer);
    box->setLookAndFeel (look);
    box->setArrowSize (0.0f);
    // A click that dismisses the box is swallowed and not passed to the component under it.
    box->setDismissalMouseClicksAreAlwaysConsumed (true);

    if (layer != nullptr)
    {
        const auto p = layer->getLocalBounds();
        // The box may use the layer minus a 20 px margin. The target area grows by 6 px above and
        // below, so the framework leaves that gap next to it; for example, area (50, 100, 80, 20)
        // becomes (50, 94, 80, 32).
        const auto available = juce::Rectangle<int> (p.getX() + 20, p.getY() + 20, juce::jmax (0, p.getWidth() - 40), juce::jmax (0, p.getHeight() - 40));
        const auto target = juce::Rectangle<int> (area.getX(), area.getY() - 6, juce::jmax (area.getWidth(), 0), juce::jmax (area.getHeight() + 12, 0));
        box->updatePosition (target, available);
        // The chosen placement then replaces the framework's position; the pointing placement only
        // nudges it by 20 px.
        box->setBounds (placeCallout (placement, box->getBounds(), p, area, anchor));
    }

    box->setVisible (true);
    // The box is modal and takes keyboard focus. It must not delete itself on dismissal (last
    // argument false) because the unique_ptr owns it, while the modal manager takes the Finished
    // callback.
    box->enterModalState (true, new Finished (*this), false);
}

OwnedCallout::~OwnedCallout()
{
    // Leaving the modal state first stops the modal manager from routing input to a box that is
    // about to be freed. Clearing the look pointers leaves neither component referring to the
    // look, and the box is destroyed before the content it shows.
    if (box->isCurrentlyModal (false))
        box->exitModalState (0);
    box->setVisible (false);
    box->setLookAndFeel (nullptr);
    content->setLookAndFeel (nullptr);
    box.reset();
    content.reset();
}
} // namespace design
