/*
 * Dismisses the call-out box that is c itself or its nearest enclosing one, and reports whether
 * there was one.
 */
#include "ui/design/CalloutDismissal.h"

namespace design
{
bool dismissEnclosingCallout (juce::Component& c)
{
    auto* box = dynamic_cast<juce::CallOutBox*> (&c);
    if (box == nullptr)
        box = c.findParentComponentOfClass<juce::CallOutBox>();
    if (box == nullptr)
        return false;
    box->dismiss();
    return true;
}
} // namespace design
