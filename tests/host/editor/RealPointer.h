#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace kestrimon::test
{
/** A connection of the tests' own to the X server (the framework's is private to it), or null
    when the display does not open or offers no XTest. Close it with closeXTestDisplay. */
void* openXTestDisplay();
void closeXTestDisplay (void* display);

/** The X server's own pointer, moved and pressed through the XTest extension: the events reach
    whichever window lies under it (the plug-in's embedded window included) exactly as a user's
    would. Valid when the display opened and offers XTest. Message thread. */
class RealPointer
{
public:
    RealPointer();
    ~RealPointer();

    bool isValid() const noexcept { return display != nullptr; }
    void moveTo (juce::Point<int> screenPosition);
    /** Button 1 left, 3 right. */
    void press (int button);
    void release (int button);

private:
    void* display = nullptr; // the X connection (Display*)
};
} // namespace kestrimon::test
