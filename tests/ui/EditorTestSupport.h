#pragma once

#include "support/MessageLoopStep.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kestrimon::test
{
/** Delivers the messages queued so far (text-editor notifications, async updates). */
inline void deliverPendingMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** Runs the message loop until done() holds; false after a generous hang guard (never a fixed
    wait: the builder and the frame loop finish when they finish). */
inline bool waitUntil (const std::function<bool()>& done, double seconds = 120.0)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::dispatchNextMessageOnSystemQueue (true);
        juce::Thread::yield();
    }
    return true;
}

/** Sets a processor parameter's plain value as the host would, with notification. */
template <typename Processor>
void setPlain (Processor& p, const juce::String& id, float value)
{
    auto* parameter = p.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A real mouse event on component c at pos (c's coordinates) from the main mouse source. */
inline juce::MouseEvent mouseEventOn (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods,
                                      juce::Point<float> downPos, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), pos, mods, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downPos, now, 1, dragged };
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys bothButtons { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::rightButtonModifier };

/** A top-level window on the display holding the components under test, so that they are
    showing (motion and hints depend on it). */
struct DesktopHost : juce::Component
{
    explicit DesktopHost (int w = 400, int h = 300)
    {
        setSize (w, h);
        addToDesktop (0);
        setVisible (true);
    }
    ~DesktopHost() override { removeFromDesktop(); }
};

/** Shows a component in a host under a look for the life of this scope: at bounds when given,
    else at the host's origin with its own size. Declare it after the component and the look. */
class ShownWithLook
{
public:
    ShownWithLook (DesktopHost& host, juce::Component& c, juce::LookAndFeel& look, std::optional<juce::Rectangle<int>> bounds = {})
        : component (c)
    {
        component.setLookAndFeel (&look);
        host.addAndMakeVisible (component);
        if (bounds.has_value())
            component.setBounds (*bounds);
        else
            component.setTopLeftPosition (0, 0);
    }
    ~ShownWithLook() { component.setLookAndFeel (nullptr); }

private:
    juce::Component& component;
};

/** The first component of type T in root's tree (root itself included), depth first. */
template <typename T>
T* findComponent (juce::Component& root)
{
    if (auto* t = dynamic_cast<T*> (&root))
        return t;
    for (auto* child : root.getChildren())
        if (auto* t = findComponent<T> (*child))
            return t;
    return nullptr;
}

/** A showing component in root's tree whose accessible title is `title` (popup-menu rows have
    one; a button's is its text), depth first. */
inline juce::Component* findTitled (juce::Component& root, const juce::String& title)
{
    if (root.isShowing())
        if (auto* handler = root.getAccessibilityHandler(); handler != nullptr && handler->getTitle() == title)
            return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findTitled (*child, title))
            return found;
    return nullptr;
}

/** Largest channel difference of two colours (alpha ignored). */
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}
} // namespace kestrimon::test
