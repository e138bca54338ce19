#pragma once

#include "core/HostAutomation.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

class HostAutomationLanes;

/** Marks, per thread, that the lanes (or their controller path) are setting a parameter while
    its listeners run, so that listeners can tell automation's own changes from all others.
    Null by default. */
extern thread_local const HostAutomationLanes* automationSource;

/** Points automationSource at `lanes` for the scope and restores the previous marker on every
    exit, exceptions included. */
class ScopedAutomationSource
{
public:
    explicit ScopedAutomationSource (const HostAutomationLanes* lanes) noexcept : previous (automationSource) { automationSource = lanes; }
    ~ScopedAutomationSource() { automationSource = previous; }

private:
    const HostAutomationLanes* previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedAutomationSource)
};

/** Walks the points of one host parameter queue in step with the audio. Reads straight from
    the host's queue through the wrapper's point reader; never copies points. Audio thread. */
struct HostPointReader
{
    Steinberg::Vst::IParamValueQueue* queue = nullptr; // valid only inside the host's process call
    kestrimon::HostPointReadFunction readPoint = nullptr;
    int pointCount = 0;
    int nextPoint = 0;        // index of the next point to read
    int blockLength = 0;      // a point's offset must be below it
    int previousOffset = -1;  // offset of the point most recently passed
    int pointOffset = 0;      // offset of the next point ahead
    double previousValue = 0.0;
    double pointValue = 0.0;  // 0..1
    bool hasPoint = false;

    void reset() noexcept { *this = HostPointReader(); }

    /** Finds the next acceptable point: read successfully, 0 <= offset < blockLength, not
        before the previous point, finite value (clamped to 0..1). Rejected points are skipped
        for good. */
    void advance() noexcept;
};

/** One parameter's automation lane. Flags written by other threads are atomics (relaxed: the
    audio thread re-reads them every sub-block and may see a change one sub-block late). */
struct HostAutomationLane
{
    juce::RangedAudioParameter* parameter = nullptr; // not owned; null for another kind
    std::atomic<bool> pending { false };           // the lane drives its parameter
    std::atomic<bool> gestureHeld { false };       // the user holds the control
    std::atomic<bool> controllerChanged { false }; // a controller value came while stopped
    std::atomic<float> valueBefore { 0.0f };       // normalised, before the first controller value
    std::atomic<float> controllerTarget { 0.0f };  // the last controller value, snapped
    std::atomic<bool> notifyPending { false };     // the audio thread set the parameter; listeners not told yet
    std::atomic<float>* valueCell = nullptr;       // the parameter tree's cell of the plain value, or null
    bool listed = false;          // index is in activeLanes
    bool moving = false;          // produced this sub-block's values
    bool hasQueue = false;        // a host queue is attached for this host block
    bool wantsStartValue = false; // the block routine may put what the engine plays in currentValue
    double endValue = 0.0;        // target at the last sample of the previous sub-block (normalised)
    double expectedValue = 0.0;   // the parameter's normalised value as last seen or set here
    double currentValue = 0.0;    // slew-limited normalised value
    HostPointReader reader;
};

/** Turns the host's sample-accurate parameter automation into per-sample plain values, one lane
    per processor parameter in the processor's parameter order.

    Threads: allocate, setValueCell and prepare on the message thread while the audio thread is
    stopped (they allocate); beginHostBlock, takeQueue, renderSubBlock, getValueAt and
    endHostBlock on the audio thread (no lock, no allocation). renderSubBlock sets each moving
    parameter and its parameter-tree cell (what the engine reads) at once, but its listeners
    lock and allocate, so they hear of it later on the message thread: a timer calls
    deliverNotifications every 20 ms.
    applyControllerValue, the listener entries and the gesture entry on whatever thread changes
    the parameter (they only write lane flags). Values that the lanes apply are the host's own
    and are never reported back to the host. */
class HostAutomationLanes : private juce::Timer
{
public:
    HostAutomationLanes() = default;

    /** One lane per parameter of `processor`, readers reset, activeLanes reserved for all;
        starts the notification timer. */
    void allocate (juce::AudioProcessor& processor);

    /** The cell that the parameter tree keeps of lane i's plain value (the value the engine
        reads), written by the lanes as the tree would: convertFrom0to1 of the parameter's value.
        Parameters that keep their own value (the genes) have none. */
    void setValueCell (int laneIndex, std::atomic<float>* cell) noexcept;

    /** Message thread: tells the listeners of every parameter the lanes set since the last
        call, marked as the lanes' own change (neither the host nor the lanes take it for an
        edit). The parameter tree's own listener sees no change there (its cell already holds
        the value): it neither calls its listeners nor marks its copy for flushing. Locks and
        allocates. */
    void deliverNotifications();

    /** Slew step 1 / max(0.001 × sampleRate, 1), lane length subBlockLimit + 1, zeroed values,
        every lane reset and unlisted. */
    void prepare (double sampleRate, int subBlockLimit);

    /** Host block of n samples begins: readers of listed lanes reset; a pending target whose
        parameter was moved by something else since the lanes last set it is dropped. */
    void beginHostBlock (int n) noexcept;
    /** The host's queues are no longer valid: readers reset, hasQueue cleared. */
    void endHostBlock() noexcept;

    /** Attaches a host queue to the parameter's lane for this block. False when the wrapper
        should apply the last point itself (no lane, not prepared, no points, no reader). */
    bool takeQueue (juce::AudioProcessorParameter& parameter, Steinberg::Vst::IParamValueQueue* queue,
                    int pointCount, kestrimon::HostPointReadFunction readPoint) noexcept;

    /** A controller value while the host is stopped; see kestrimon::HostAutomation. Sets the
        parameter with automationSource marked; never notifies the host. */
    bool applyControllerValue (juce::AudioProcessorParameter& parameter, float normalisedValue);

    /** Per-sample values of the sub-block [start, start + n) of the host block, n in
        1..subBlockLimit; sets each moving parameter to its automated value at the end. */
    void renderSubBlock (int start, int n) noexcept;

    /** Lane i's plain value at fractional position x of the current sub-block (clamped to
        0..n; entry n is one sample after it), or fallback when lane i is not moving. */
    float getValueAt (int laneIndex, double position, float fallback) const noexcept;

    /** The parameter listener's part: a value changed by anything but the lanes cancels the
        lane's pending target. */
    void parameterChangedElsewhere (int laneIndex) noexcept;
    /** A gesture on the parameter began or ended. */
    void gestureChanged (int laneIndex, bool starting, bool fromLanes) noexcept;

    /** The block routine's hand-over: a listed lane that asks for a start value takes
        `normalisedValue` (what the engine plays) as its current value. */
    void setStartValue (int laneIndex, double normalisedValue) noexcept;

    /** Some listed lane is active and still has host points ahead in this block or has not yet
        reached its target: sub-blocks must be short. */
    bool needsShortSubBlocks() const noexcept;
    /** Some listed lane produced values in the last sub-block. */
    bool anyListedLaneMoving() const noexcept;

    bool isMoving (int laneIndex) const noexcept
    {
        return laneIndex >= 0 && laneIndex < laneCount && lanes[(size_t) laneIndex].moving;
    }
    bool wantsStartValue (int laneIndex) const noexcept
    {
        return laneIndex >= 0 && laneIndex < laneCount && lanes[(size_t) laneIndex].listed && lanes[(size_t) laneIndex].wantsStartValue;
    }

    int getLaneCount() const noexcept                     { return laneCount; }
    int getBufferWidth() const noexcept                   { return bufferWidth; }
    int getSubBlockLength() const noexcept                { return subBlockLength; }
    double getSlewStep() const noexcept                   { return slewStep; }
    const std::vector<int>& getActiveLanes() const noexcept { return activeLanes; }
    const HostAutomationLane& getLane (int i) const noexcept { return lanes[(size_t) i]; }

    /** Set by the block routine after each renderSubBlock; the modulated reads look at lanes
        only while it is set. */
    bool lanesMoving = false;

private:
    void timerCallback() override { deliverNotifications(); }
    int laneIndexOf (const juce::AudioProcessorParameter& parameter) const noexcept;
    void dropLane (size_t position) noexcept;
    double targetAt (const HostAutomationLane& lane, HostPointReader& reader, int p, bool discrete) const noexcept;

    std::unique_ptr<HostAutomationLane[]> lanes;
    int laneCount = 0;
    int bufferWidth = 0;
    int hostBlockLength = 0;
    int subBlockLength = 0;
    std::vector<int> activeLanes;
    std::vector<float> valueBuffer; // laneCount × bufferWidth plain values
    std::atomic<bool> notificationsPending { false }; // some lane's notifyPending is set
    double slewStep = 1.0 / 48.0;

    JUCE_DECLARE_NON_COPYABLE (HostAutomationLanes)
};
