/*
 * Turns each host block's parameter queues into per-sample values for the audio engine. The
 * wrapper calls beginHostBlock, offers each queue to takeQueue, then endHostBlock, and the block
 * routine calls renderSubBlock for each stretch of the block. renderSubBlock walks every listed
 * lane, slew-limits toward the host's interpolated points, fills the lane's row of valueBuffer and
 * sets the parameter to where the lane is heading. Each lane's pending, controllerChanged and
 * expectedValue are compared on every pass, so a change from the user, the editor or state loading
 * takes over and the lane is dropped. Listeners hear of audio-thread changes later, when the timer
 * calls deliverNotifications.
 */
#include "core/HostAutomationLanes.h"

#include <cmath>

// The marker is per thread, so the marker the audio thread sets during renderSubBlock is never
// seen by listeners running on the message thread.
thread_local const HostAutomationLanes* automationSource = nullptr;

void HostPointReader::advance() noexcept
{
    // Cleared first, so running out of points leaves the reader with no point ahead.
    hasPoint = false;
    while (nextPoint < pointCount)
    {
        int offset = 0;
        double value = 0.0;
        const bool read = readPoint (queue, nextPoint, offset, value);
        // The index moves on even when a point is rejected, so a bad point is read once and never
        // again.
        ++nextPoint;

        // Equal offsets pass (two points on one sample); targetAt then steps to the later value
        // instead of dividing by zero.
        if (read && offset >= 0 && offset < blockLength && offset >= previousOffset && std::isfinite (value))
        {
            pointOffset = offset;
            pointValue = juce::jlimit (0.0, 1.0, value);
            hasPoint = true;
            return;
        }
    }
}

//==============================================================================
void HostAutomationLanes::allocate (juce::AudioProcessor& processor)
{
    const auto& parameters = processor.getParameters();
    laneCount = parameters.size();
    lanes = std::make_unique<HostAutomationLane[]> ((size_t) laneCount);
    for (int i = 0; i < laneCount; ++i)
        lanes[(size_t) i].parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);

    activeLanes.clear();
    activeLanes.reserve ((size_t) laneCount);
    // The timer only flushes notifications that renderSubBlock has queued.
    startTimer (20);
}

void HostAutomationLanes::setValueCell (int i, std::atomic<float>* cell) noexcept
{
    if (i >= 0 && i < laneCount)
        lanes[(size_t) i].valueCell = cell;
}

void HostAutomationLanes::deliverNotifications()
{
    // Most ticks find nothing: one flag spares the walk over every lane.
    if (! notificationsPending.exchange (false, std::memory_order_acquire))
        return;
    for (int i = 0; i < laneCount; ++i)
    {
        auto& lane = lanes[(size_t) i];
        // The plain load skips the exchange on lanes with nothing pending; the acquire pairs with
        // the release stores in renderSubBlock.
        if (lane.parameter == nullptr || ! lane.notifyPending.load (std::memory_order_relaxed)
            || ! lane.notifyPending.exchange (false, std::memory_order_acquire))
            continue;
        // Listeners see the lanes as the source, so this notification is not taken for an outside
        // change.
        const ScopedAutomationSource marker (this);
        lane.parameter->sendValueChangedMessageToListeners (lane.parameter->getValue());
    }
}

void HostAutomationLanes::prepare (double sampleRate, int subBlockLimit)
{
    // At 48000 Hz the step is 1/48 per sample, so a full 0..1 sweep takes 48 samples (1 ms); below
    // 1000 Hz the step is 1 and values jump.
    slewStep = 1.0 / std::max (0.001 * sampleRate, 1.0);
    // One extra entry holds the sample after the sub-block: a limit of 32 gives rows of 33.
    bufferWidth = std::max (subBlockLimit, 1) + 1;
    valueBuffer.assign ((size_t) laneCount * (size_t) bufferWidth, 0.0f);
    activeLanes.clear();

    for (int i = 0; i < laneCount; ++i)
    {
        auto& lane = lanes[(size_t) i];
        lane.pending.store (false);
        lane.controllerChanged.store (false);
        lane.listed = lane.moving = lane.hasQueue = lane.wantsStartValue = false;
        lane.reader.reset();
    }

    subBlockLength = 0;
    lanesMoving = false;
}

int HostAutomationLanes::laneIndexOf (const juce::AudioProcessorParameter& parameter) const noexcept
{
    // Lanes follow the processor's parameter order, so the parameter's index is its lane index;
    // the pointer check returns -1 when that lane holds another object or null.
    const int i = parameter.getParameterIndex();
    if (i < 0 || i >= laneCount)
        return -1;
    const juce::AudioProcessorParameter* own = lanes[(size_t) i].parameter;
    return own == &parameter ? i : -1;
}

//==============================================================================
void HostAutomationLanes::beginHostBlock (int n) noexcept
{
    hostBlockLength = n;

    for (const int i : activeLanes)
    {
        auto& lane = lanes[(size_t) i];
        lane.reader.reset();
        lane.moving = false;
        lane.hasQueue = false;

        // A controllerChanged lane whose parameter still equals controllerTarget counts as
        // unchanged, because the controller path set that value itself.
        if (lane.pending.load (std::memory_order_relaxed))
        {
            const float v = lane.parameter->getValue();
            const bool match = lane.controllerChanged.load (std::memory_order_relaxed)
                            && v == lane.controllerTarget.load (std::memory_order_relaxed);
            // Moved by something else since the lanes last set it: that value wins.
            if ((double) v != lane.expectedValue && ! match)
            {
                lane.pending.store (false, std::memory_order_relaxed);
                lane.controllerChanged.store (false, std::memory_order_relaxed);
            }
        }
    }
}

void HostAutomationLanes::endHostBlock() noexcept
{
    for (const int i : activeLanes)
    {
        auto& lane = lanes[(size_t) i];
        lane.reader.reset();
        lane.hasQueue = false;
    }
}

bool HostAutomationLanes::takeQueue (juce::AudioProcessorParameter& parameter, Steinberg::Vst::IParamValueQueue* queue,
                                     int pointCount, kestrimon::HostPointReadFunction readPoint) noexcept
{
    const int i = laneIndexOf (parameter);
    // A bufferWidth of 1 or less means prepare has not run, so there is no row to fill.
    if (i < 0 || hostBlockLength <= 0 || pointCount <= 0 || readPoint == nullptr || bufferWidth <= 1)
        return false;

    auto& lane = lanes[(size_t) i];
    if (lane.gestureHeld.load (std::memory_order_relaxed))
        return true; // the user's hand wins over the host

    int lastOffset = 0;
    double lastValue = 0.0;
    // An unreadable or non-finite last point makes the whole queue ignored; true stops the wrapper
    // from applying it either.
    if (! readPoint (queue, pointCount - 1, lastOffset, lastValue) || ! std::isfinite (lastValue))
        return true;

    const float v = lane.parameter->getValue();
    const bool pending = lane.pending.load (std::memory_order_relaxed);
    const bool match = lane.controllerChanged.load (std::memory_order_relaxed)
                    && v == lane.controllerTarget.load (std::memory_order_relaxed);

    // Start value: an unchanged pending lane continues from its target; a pending lane moved
    // elsewhere starts from the parameter; a stopped controller edit ramps from valueBefore; a
    // single point equal to the current value needs no lane.
    double start;
    if (pending && ((double) v == lane.expectedValue || match))
    {
        start = lane.endValue; // continue from where the lane was heading
    }
    else if (pending)
    {
        start = v;
        lane.currentValue = v;
        lane.wantsStartValue = true;
    }
    else if (match)
    {
        // A value sent through the controller while stopped is reached by a ramp from the
        // value before it, not by a jump.
        start = lane.valueBefore.load (std::memory_order_relaxed);
        lane.currentValue = start;
        lane.wantsStartValue = true;
    }
    else if (pointCount == 1 && (float) lastValue == v)
    {
        return true; // nothing to automate
    }
    else
    {
        start = v;
        lane.currentValue = v;
        lane.wantsStartValue = true;
    }

    auto& reader = lane.reader;
    reader.queue = queue;
    reader.readPoint = readPoint;
    reader.pointCount = pointCount;
    reader.nextPoint = 0;
    reader.blockLength = hostBlockLength;
    // -1 lets a point at offset 0 be accepted, and previousValue = start makes the curve run from
    // the start value to the first point.
    reader.previousOffset = -1;
    reader.pointOffset = 0;
    reader.previousValue = start;
    reader.pointValue = 0.0;
    reader.hasPoint = false;
    reader.advance();

    lane.pending.store (true, std::memory_order_relaxed);
    // Later passes compare the parameter against this to see whether anything else moved it.
    lane.expectedValue = v;
    lane.hasQueue = true;
    if (! lane.listed)
    {
        activeLanes.push_back (i); // reserved for every lane: never allocates
        lane.listed = true;
    }
    return true;
}

bool HostAutomationLanes::applyControllerValue (juce::AudioProcessorParameter& parameter, float v)
{
    const int i = laneIndexOf (parameter);
    if (i < 0)
        return false;

    auto& lane = lanes[(size_t) i];
    if (lane.gestureHeld.load (std::memory_order_relaxed))
        return true; // while the user holds a control the host's values are ignored

    // An equal value marks nothing, so a host echo does not set controllerChanged.
    if (parameter.getValue() == v)
        return true;

    // Only the first controller value of a run records valueBefore, so several stopped edits ramp
    // from the value before all of them.
    if (! lane.controllerChanged.load (std::memory_order_relaxed))
        lane.valueBefore.store (parameter.getValue(), std::memory_order_relaxed);

    // The round trip through the plain range gives the value getValue will return after setValue,
    // so the match comparisons against getValue hold for stepped ranges.
    lane.controllerTarget.store (lane.parameter->convertTo0to1 (lane.parameter->convertFrom0to1 (v)), std::memory_order_relaxed);
    lane.controllerChanged.store (true, std::memory_order_relaxed);

    const ScopedAutomationSource marker (this);
    parameter.setValue (v);
    parameter.sendValueChangedMessageToListeners (parameter.getValue());
    return true;
}

//==============================================================================
void HostAutomationLanes::dropLane (size_t position) noexcept
{
    // Swap-and-pop removal: constant time, but activeLanes keeps no order.
    auto& lane = lanes[(size_t) activeLanes[position]];
    lane.pending.store (false, std::memory_order_relaxed);
    lane.controllerChanged.store (false, std::memory_order_relaxed);
    lane.hasQueue = false;
    lane.listed = false;
    lane.moving = false;
    lane.reader.reset();
    activeLanes[position] = activeLanes.back();
    activeLanes.pop_back();
}

double HostAutomationLanes::targetAt (const HostAutomationLane& lane, HostPointReader& reader, int p, bool discrete) const noexcept
{
    if (! lane.hasQueue)
        return lane.endValue;

    // Passes every point at or before p; each passed point becomes the start of the next segment.
    while (reader.hasPoint && reader.pointOffset <= p)
    {
        reader.previousOffset = reader.pointOffset;
        reader.previousValue = reader.pointValue;
        reader.hasPoint = false;
        reader.advance();
    }

    // Discrete parameters step at each point; with no point ahead the last value holds; equal
    // offsets also hold to avoid a zero divisor.
    if (discrete || ! reader.hasPoint || reader.pointOffset <= reader.previousOffset)
        return reader.previousValue;

    // With previous point at offset 0 value 0.2 and next at 10 value 0.7, p = 4 gives 0.2 + 0.5 ×
    // 0.4 = 0.4.
    return reader.previousValue + (reader.pointValue - reader.previousValue)
                                      * (double) (p - reader.previousOffset) / (double) (reader.pointOffset - reader.previousOffset);
}

void HostAutomationLanes::renderSubBlock (int start, int n) noexcept
{
    subBlockLength = n;
    const ScopedAutomationSource marker (this);

    // position only advances when a lane stays, because dropLane moves the last entry into this
    // slot.
    for (size_t position = 0; position < activeLanes.size();)
    {
        const int i = activeLanes[position];
        auto& lane = lanes[(size_t) i];
        lane.moving = false;
        auto& parameter = *lane.parameter;
        const float v = parameter.getValue();

        const bool match = lane.controllerChanged.load (std::memory_order_relaxed)
                        && v == lane.controllerTarget.load (std::memory_order_relaxed);
        // Dropped when the target was cancelled, a gesture is held, or the parameter moved
        // elsewhere without matching the controller target.
        if (! lane.pending.load (std::memory_order_relaxed) || lane.gestureHeld.load (std::memory_order_relaxed)
            || ((double) v != lane.expectedValue && ! match))
        {
            dropLane (position); // the last index moved here: examine this position again
            continue;
        }

        lane.moving = true;
        lane.wantsStartValue = false;
        const bool discrete = parameter.isDiscrete();
        float* values = valueBuffer.data() + (size_t) i * (size_t) bufferWidth;

        // With step 1/48, current 0.2 and target 0.9, one sample moves it to about 0.2208.
        auto slew = [this, discrete] (double current, double target)
        {
            if (discrete)
                return target;
            if (current - slewStep > target)
                return current - slewStep;
            return std::min (current + slewStep, target);
        };

        for (int j = 0; j < n; ++j)
        {
            // endValue keeps the unslewed target, so the next sub-block keeps heading to it even
            // when the slew has not reached it.
            const double t = targetAt (lane, lane.reader, start + j, discrete);
            lane.currentValue = slew (lane.currentValue, t);
            values[j] = parameter.convertFrom0to1 ((float) lane.currentValue);
            if (j == n - 1)
                lane.endValue = t;
        }

        // One sample beyond the sub-block, for interpolation up to its end; the reader itself
        // does not move.
        {
            // A copy, so looking one sample ahead consumes no points from the real reader.
            HostPointReader ahead = lane.reader;
            const double t = targetAt (lane, ahead, start + n, discrete);
            values[n] = parameter.convertFrom0to1 ((float) slew (lane.currentValue, t));
        }

        // The parameter follows the host's curve itself; the host is not told, the value is its
        // own. The engine reads the tree's cell, so it takes the value now; the listeners (they
        // lock and allocate) hear of it on the message thread.
        if (parameter.getValue() != (float) lane.endValue)
        {
            // The parameter is set to the target at the sub-block's end, not to the slewed value
            // the engine plays.
            parameter.setValue ((float) lane.endValue);
            if (lane.valueCell != nullptr)
                lane.valueCell->store (parameter.convertFrom0to1 (parameter.getValue()));
            // Release on both flags so deliverNotifications, after its acquire, sees the value set
            // before them.
            lane.notifyPending.store (true, std::memory_order_release);
            notificationsPending.store (true, std::memory_order_release);
        }
        // The value read back, not endValue, is kept: a parameter may store it differently, and
        // comparing against endValue would look like an outside change.
        lane.expectedValue = parameter.getValue();
        ++position;
    }
}

// With subBlockLength 8, x = 3.25 gives values[3] + 0.25 × (values[4] − values[3]); x = 8 or
// beyond returns values[8].
float HostAutomationLanes::getValueAt (int i, double x, float fallback) const noexcept
{
    if (i < 0 || i >= laneCount || ! lanes[(size_t) i].moving)
        return fallback;

    const float* values = valueBuffer.data() + (size_t) i * (size_t) bufferWidth;
    x = juce::jlimit (0.0, (double) subBlockLength, x);
    const int k = (int) x;
    if (k >= subBlockLength)
        return values[subBlockLength];
    const float f = (float) (x - (double) k);
    return values[k] + (values[k + 1] - values[k]) * f;
}

//==============================================================================
void HostAutomationLanes::parameterChangedElsewhere (int i) noexcept
{
    if (i < 0 || i >= laneCount)
        return;
    // Only flags are cleared; the lane stays listed until renderSubBlock sees pending false and
    // drops it.
    lanes[(size_t) i].pending.store (false, std::memory_order_relaxed);
    lanes[(size_t) i].controllerChanged.store (false, std::memory_order_relaxed);
}

void HostAutomationLanes::gestureChanged (int i, bool starting, bool fromLanes) noexcept
{
    if (i < 0 || i >= laneCount)
        return;
    lanes[(size_t) i].gestureHeld.store (starting, std::memory_order_relaxed);
    // A gesture opened by the lanes' own path keeps the pending target; one from anywhere else
    // cancels it.
    if (starting && ! fromLanes)
        parameterChangedElsewhere (i);
}

void HostAutomationLanes::setStartValue (int i, double normalisedValue) noexcept
{
    // wantsStartValue also checks the index range and that the lane is listed.
    if (! wantsStartValue (i))
        return;
    lanes[(size_t) i].currentValue = juce::jlimit (0.0, 1.0, normalisedValue);
    lanes[(size_t) i].wantsStartValue = false;
}

bool HostAutomationLanes::needsShortSubBlocks() const noexcept
{
    for (const int i : activeLanes)
    {
        const auto& lane = lanes[(size_t) i];
        // Inactive or held lanes are skipped: renderSubBlock will drop them and they need no short
        // steps.
        if (! lane.pending.load (std::memory_order_relaxed) || lane.gestureHeld.load (std::memory_order_relaxed))
            continue;
        if (lane.reader.hasPoint || std::abs (lane.currentValue - lane.endValue) > 1e-9)
            return true;
    }
    return false;
}

bool HostAutomationLanes::anyListedLaneMoving() const noexcept
{
    // moving is cleared in beginHostBlock and for each lane at the start of renderSubBlock, so
    // this reflects the last sub-block only.
    for (const int i : activeLanes)
        if (lanes[(size_t) i].moving)
            return true;
    return false;
}
