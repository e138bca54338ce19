#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
/** The framework's own step of its run loop (juce_events, not in its public headers); modal loops
    are off in this build. Declared here once for every test that pumps messages itself. */
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
