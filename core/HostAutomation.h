#pragma once

namespace juce { class AudioProcessorParameter; }
namespace Steinberg { namespace Vst { class IParamValueQueue; } }

namespace kestrimon
{
/** Reads point `index` of a host parameter queue: its sample offset inside the host block and
    its normalised value. True when the host returned the point. The wrapper passes its own
    reader, so that code outside the wrapper never touches the VST3 interfaces. */
using HostPointReadFunction = bool (*) (Steinberg::Vst::IParamValueQueue* queue, int index,
                                        int& sampleOffset, double& value);

/** What the VST3 wrapper's hooks call for sample-accurate host automation and grouped edits.
    The wrapper finds it by a dynamic cast of the plug-in's juce::AudioProcessor; when the cast
    fails every hook keeps the framework's own behaviour.

    Threads: beginHostBlock, takeParameterQueue and endHostBlock run on the host's audio thread
    inside the wrapper's process call and must neither lock nor allocate; applyControllerValue
    runs on the thread the host uses for the edit controller; isGroupEditActive and
    isApplyingHostValue on any thread. No data. */
struct HostAutomation
{
    virtual ~HostAutomation() {}

    /** A host block of numSamples samples starts; its queues follow. */
    virtual void beginHostBlock (int numSamples) = 0;

    /** Offers the host's queue for `parameter` (pointCount points, read through readPoint,
        valid until endHostBlock). True: the queue is taken (or deliberately ignored) and the
        wrapper does nothing more with it; false: the wrapper applies its last point itself. */
    virtual bool takeParameterQueue (juce::AudioProcessorParameter& parameter,
                                     Steinberg::Vst::IParamValueQueue* queue,
                                     int pointCount,
                                     HostPointReadFunction readPoint) = 0;

    /** A value the host sent through the edit controller while it is not playing. True when
        handled (also when deliberately ignored); false lets the wrapper set the parameter. */
    virtual bool applyControllerValue (juce::AudioProcessorParameter& parameter, float normalisedValue) = 0;

    /** The host block ends: the host's queues are no longer valid. */
    virtual void endHostBlock() = 0;

    /** True while an editing operation is open: the host gets its changes as one group edit. */
    virtual bool isGroupEditActive() const { return false; }

    /** True on a thread that is applying the host's own values to parameters: the wrapper must
        not report those changes back to the host as edits. */
    virtual bool isApplyingHostValue() const { return false; }
};
} // namespace kestrimon
