/*
 * Eases hover, press and toggle values for components and for rectangular regions inside them, so
 * painters can animate interaction. getInteractionData attaches an InteractionData to a
 * component's properties, and regionMotion registers regions. updateInteractionMotion then walks
 * the tree once per frame: it steps every value towards targets read from the mouse and button
 * state, and repaints showing components whose values moved. InteractionListener catches
 * mouse-downs under a root and sets pressedUntil deadlines, so a quick click still shows a press
 * for pressFlashSeconds.
 */
#include "ui/design/InteractionMotion.h"

namespace design
{
const juce::Identifier interactionMotionProperty { "interactionMotion" };

namespace
{
bool containsHalfOpen (juce::Rectangle<float> r, juce::Point<float> p) noexcept
{
    return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
}

// `parentShowing` stands in for the parent's isShowing(): on X11 every isShowing() of a
// component asks the server whether the window is minimised, a round trip per component.
void walk (juce::Component& c, float dt, double now, bool parentShowing)
{
    using T = MotionTimeConstants;
    const auto showing = parentShowing && c.isVisible();
    const auto active = showing && c.isEnabled(); // isEnabled already looks at the parents

    if (auto* data = findInteractionData (c))
    {
        auto* button = dynamic_cast<juce::Button*> (&c);
        const auto flashing = now < data->pressedUntil;
        // Buttons count as hovered when they are over or down. Other components use isMouseOver
        // (true), which includes their children.
        const auto hoverTarget = active && (button != nullptr ? button->getState() != juce::Button::buttonNormal : c.isMouseOver (true));
        const auto pressTarget = active && ((button != nullptr ? button->getState() == juce::Button::buttonDown : c.isMouseButtonDown (true)) || flashing);
        const auto toggleTarget = button != nullptr && button->getToggleState();

        const auto old = data->values();
        MotionValues m = old;
        stepMotion (m, dt, hoverTarget, pressTarget, toggleTarget);
        data->hover = m.hover;
        data->press = m.press;
        data->toggle = m.toggle;
        // If the three changes sum to less than 0.0001, the component is not repainted, so a
        // settled component stops repainting.
        auto changed = std::abs (m.hover - old.hover) + std::abs (m.press - old.press) + std::abs (m.toggle - old.toggle) > 0.0001f;

        if (! data->regions.empty())
        {
            const auto overSelf = c.isMouseOver (false);
            // Reading the pointer is a server round trip: only when it can be inside.
            const auto mouse = overSelf ? c.getMouseXYRelative().toFloat() : juce::Point<float>();
            const auto downOnSelf = c.isMouseButtonDown (false);
            const auto toggleDecay = std::exp (-dt / T::toggle);

            for (auto& [key, r] : data->regions)
            {
                juce::ignoreUnused (key);
                // Half-open bounds make sure a pointer on the edge shared by two adjacent regions
                // falls inside only one of them.
                const auto inside = active && overSelf && containsHalfOpen (r.bounds, mouse);
                const auto pressed = (inside && downOnSelf) || (active && now < r.pressedUntil);
                const auto h0 = r.hover, p0 = r.press, t0 = r.toggle;
                r.hover = easeTowards (r.hover, inside ? 1.0f : 0.0f, dt, inside ? T::hoverRise : T::hoverFall);
                r.press = easeTowards (r.press, pressed ? 1.0f : 0.0f, dt, pressed ? T::pressRise : T::pressFall);
                const auto regionToggle = r.on ? 1.0f : 0.0f;
                r.toggle = regionToggle + (r.toggle - regionToggle) * toggleDecay; // one exp for all regions
                // The exponential decay never reaches its target, so it is snapped once it comes
                // within 0.001.
                if (std::abs (r.toggle - regionToggle) < 0.001f)
                    r.toggle = regionToggle;
                if (std::abs (r.hover - h0) + std::abs (r.press - p0) + std::abs (r.toggle - t0) > 0.0001f)
                    changed = true;
            }
        }

        // A hidden component keeps easing; it is just not repainted.
        if (showing && changed)
            c.repaint();
    }

    for (auto* child : c.getChildren())
        walk (*child, dt, now, showing);
}
} // namespace

InteractionData* findInteractionData (const juce::Component& c)
{
    return dynamic_cast<InteractionData*> (c.getProperties()[interactionMotionProperty].getDynamicObject());
}

// The data is created on first use. A button that is already toggled on starts at 1, so it does
// not animate in.
InteractionData& getInteractionData (juce::Component& c)
{
    if (auto* existing = findInteractionData (c))
        return *existing;

    InteractionData::Ptr data (new InteractionData());
    if (auto* button = dynamic_cast<juce::Button*> (&c); button != nullptr && button->getToggleState())
        data->toggle = 1.0f;
    // The var holds a reference to the object, so the object outlives data, and the returned
    // reference stays valid while the property is set.
    c.getProperties().set (interactionMotionProperty, juce::var (data.get()));
    return *data;
}

MotionValues regionMotion (juce::Component& c, int key, juce::Rectangle<float> bounds, bool on)
{
    auto& data = getInteractionData (c);
    // A new region starts with toggle at its current state. Later calls only refresh bounds and
    // on, and return the values eased by the last walk.
    auto [it, inserted] = data.regions.try_emplace (key);
    auto& r = it->second;
    if (inserted)
        r.toggle = on ? 1.0f : 0.0f;
    r.bounds = bounds;
    r.on = on;
    return { r.hover, r.press, r.toggle };
}

void updateInteractionMotion (juce::Component& root, float dt, double now)
{
    updateInteractionMotion (root, dt, now, root.isShowing());
}

void updateInteractionMotion (juce::Component& root, float dt, double now, bool rootShowing)
{
    walk (root, dt, now, rootShowing); // showing = parent's showing && visible: root's is known
}

InteractionListener::InteractionListener (juce::Component& r) : root (r)
{
    // Listening to nested children delivers mouse-downs on any descendant of root.
    root.addMouseListener (this, true);
}

InteractionListener::~InteractionListener()
{
    root.removeMouseListener (this);
}

void InteractionListener::mouseDown (const juce::MouseEvent& e)
{
    flash (e, nowSeconds());
}

void InteractionListener::flash (const juce::MouseEvent& e, double now)
{
    if (e.mods.isRightButtonDown())
        return;

    const auto until = now + pressFlashSeconds;
    // Walks from the clicked component up to root. It marks each component that has data, and each
    // of its regions that contains the click, in that component's own coordinates. If the event
    // came from outside root, the walk ends at the top of that component's hierarchy.
    for (auto* c = e.eventComponent; c != nullptr; c = c->getParentComponent())
    {
        if (auto* data = findInteractionData (*c))
        {
            data->pressedUntil = until;
            const auto p = e.getEventRelativeTo (c).position;
            for (auto& [key, r] : data->regions)
            {
                juce::ignoreUnused (key);
                if (containsHalfOpen (r.bounds, p))
                    r.pressedUntil = until;
            }
        }
        if (c == &root)
            break;
    }
}
} // namespace design
