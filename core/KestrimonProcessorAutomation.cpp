#include "core/KestrimonProcessor.h"

#include <algorithm>
#include <cmath>

//==============================================================================
// Host automation (called by the VST3 wrapper's hooks).

void KestrimonProcessor::beginHostBlock (int numSamples)
{
    hostLanes.beginHostBlock (numSamples);
}

bool KestrimonProcessor::takeParameterQueue (juce::AudioProcessorParameter& parameter, Steinberg::Vst::IParamValueQueue* queue,
                                             int pointCount, kestrimon::HostPointReadFunction readPoint)
{
    return hostLanes.takeQueue (parameter, queue, pointCount, readPoint);
}

bool KestrimonProcessor::applyControllerValue (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    return hostLanes.applyControllerValue (parameter, normalisedValue);
}

void KestrimonProcessor::endHostBlock()
{
    hostLanes.endHostBlock();
}

//==============================================================================
// Parameter listeners.

void KestrimonProcessor::parameterValueChanged (int parameterIndex, float)
{
    // The editor, a state load or any other code moved the parameter: its value wins over a
    // pending automation target.
    if (automationSource != &hostLanes)
    {
        hostLanes.parameterChangedElsewhere (parameterIndex);
        return;
    }

    // The lanes' own change, told on the message thread: the tree's listener that wakes the
    // builder for a moved trim does not hear it (see HostAutomationLanes::deliverNotifications).
    if (parameterIndex < 0 || parameterIndex >= hostLanes.getLaneCount())
        return;
    const auto* cell = reinterpret_cast<const float*> (hostLanes.getLane (parameterIndex).valueCell);
    if (cell != nullptr
        && (std::find (startValues.begin(), startValues.end(), cell) != startValues.end()
            || std::find (endValues.begin(), endValues.end(), cell) != endValues.end()))
        wakeBuilder();
}

juce::ValueTree KestrimonProcessor::copyParameterState()
{
    // The lanes write the tree's value cells without the tree's listener marking its copy for
    // flushing: bring every plain value of the copy to its cell.
    auto tree = parameters.copyState();
    for (auto child : tree)
    {
        const auto id = child.getProperty ("id").toString();
        if (id.isEmpty() || id.startsWith ("dna"))
            continue;
        if (const auto* cell = parameters.getRawParameterValue (id))
        {
            const float value = cell->load (std::memory_order_relaxed);
            if (! child.hasProperty ("value") || (float) child.getProperty ("value") != value)
                child.setProperty ("value", value, nullptr);
        }
    }
    return tree;
}

void KestrimonProcessor::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    hostLanes.gestureChanged (parameterIndex, gestureIsStarting, automationSource == &hostLanes);
}

//==============================================================================
// Lanes and the engine's smoothers.

namespace
{
float outputGainFromDecibels (float dB) noexcept
{
    return dB > -100.0f ? (float) std::pow (10.0, 0.05 * (double) dB) : 0.0f;
}
} // namespace

void KestrimonProcessor::writeBackLaneStartValues() noexcept
{
    // A new host ramp starts from what is heard, not from where the smoother is heading.
    auto writeBack = [this] (int destination, float plainValue)
    {
        auto* parameter = destinations[(size_t) destination].parameter;
        const int lane = parameter->getParameterIndex();
        if (hostLanes.wantsStartValue (lane))
            hostLanes.setStartValue (lane, parameter->convertTo0to1 (plainValue));
    };
    writeBack (mainIndices.x, xSmoother.getCurrentValue());
    writeBack (mainIndices.y, ySmoother.getCurrentValue());
    writeBack (mainIndices.z, zSmoother.getCurrentValue());

    if (const int lane = masterLaneIndices[0]; hostLanes.wantsStartValue (lane))
    {
        const float gain = outputGainSmoother.getCurrentValue();
        const float dB = gain > 0.0f ? std::max (20.0f * std::log10 (gain), -100.0f) : -100.0f;
        hostLanes.setStartValue (lane, hostLanes.getLane (lane).parameter->convertTo0to1 (dB));
    }
}

void KestrimonProcessor::syncSmoothersToLanes (int n, bool bypassed) noexcept
{
    if (! hostLanes.lanesMoving)
        return;

    // The lane value at the position where the engine last advanced the smoother in this
    // sub-block, so that an automated parameter is not smoothed a second time.
    auto sync = [this, n] (LinearSmoother& smoother, int destination, double position)
    {
        const int lane = destinations[(size_t) destination].parameter->getParameterIndex();
        if (! hostLanes.isMoving (lane))
            return;
        if (position < 0.0)
            position = std::max (n - 1, 0);
        smoother.setCurrentAndTargetValue (hostLanes.getValueAt (lane, position, 0.0f));
    };

    const double at8x = n - 0.125, at2x = n - 0.5;
    sync (xSmoother, mainIndices.x, at8x);
    sync (ySmoother, mainIndices.y, at8x);
    sync (zSmoother, mainIndices.z, at8x);
    sync (rateSmoother, mainIndices.rate, at8x);
    sync (depthSmoother, mainIndices.depth, at8x);
    sync (harmonicsSmoother, mainIndices.harmonics, at8x);
    sync (sequencer.seqSmoothSmoother, mainIndices.seqsmooth, at8x);
    sync (sequencer.swingSmoother, mainIndices.seqswing, -1.0);
    sync (sequencer.humanizeSmoother, mainIndices.seqhumanize, -1.0);

    if (! bypassed)
    {
        sync (mixSmoother, mainIndices.mix, at2x);

        if (const int lane = masterLaneIndices[0]; hostLanes.isMoving (lane))
            outputGainSmoother.setCurrentAndTargetValue (outputGainFromDecibels (hostLanes.getValueAt (lane, std::max (n - 1, 0), 0.0f)));
    }
}
