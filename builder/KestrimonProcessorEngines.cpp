#include "core/KestrimonProcessor.h"
#include "engine/StretchEngine.h"

void KestrimonProcessor::prepareCornerEngines (PreparedIR& ir, int corner, const std::function<bool()>& shouldCancel)
{
    juce::ignoreUnused (ir, corner, shouldCancel);
}
