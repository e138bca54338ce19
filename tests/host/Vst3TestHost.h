#pragma once

#include "core/HostTestHooks.h"
#include "support/RealtimeInterposer.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <utility>
#include <vector>

namespace Steinberg
{
class IPluginFactory;
namespace Vst { class IComponent; class IAudioProcessor; class IEditController; class IConnectionPoint; }
} // namespace Steinberg

namespace kestrimon::test
{
/** A small VST3 host of our own, straight on the SDK interfaces: it loads the built bundle
    through its module entry points (dlopen, ModuleEntry, GetPluginFactory), creates the
    component and the edit controller, connects them, sends parameter queues with points at
    sample offsets inside one process call, and records everything the plug-in sends back
    through the component handler and the output parameter changes.

    One instance at a time; the calling thread is the host's "audio" and controller thread.
    The plug-in calls the component handler from its own message thread, hence the lock
    around the record. Allocates freely: it is a test host. */
class Vst3TestHost
{
public:
    /** One thing the plug-in told the host. */
    struct Event
    {
        enum class Kind { beginEdit, performEdit, endEdit, startGroupEdit, finishGroupEdit, restart, setDirty };
        Kind kind;
        unsigned int id = 0;   // parameter ID for the edits
        double value = 0.0;    // performEdit's value
        int flags = 0;         // restart flags
    };

    struct Point { int offset; double value; };
    using Queue = std::pair<unsigned int, std::vector<Point>>;

    explicit Vst3TestHost (const juce::File& bundle);
    ~Vst3TestHost();

    bool isLoaded() const noexcept               { return controller != nullptr; }
    const juce::String& getError() const noexcept { return error; }

    /** setupProcessing (32-bit realtime), activate, start processing. */
    bool prepare (double sampleRate, int maxBlockSize);

    /** One process call of n stereo samples (silence in), with these input queues (points in
        the given order, not checked) and a transport that plays or not. */
    bool process (int numSamples, const std::vector<Queue>& queues, bool playing = true);

    /** The VST3 ID of a plug-in parameter ID such as "x"; 0 with a failed expectation when
        the controller does not list it. */
    unsigned int parameterId (const juce::String& juceId) const;

    /** The program names of the controller's first program list (its IUnitInfo), as a host
        lists them; empty when it has none. */
    juce::StringArray programNames() const;

    /** The edit controller's setParamNormalized, as a host calls it from its own thread. */
    bool setControllerValue (const juce::String& juceId, double normalisedValue);

    /** From now on, counts the allocations, frees and locks that the calling thread makes
        inside the plug-in's process calls: the host's own work before and after each call is
        left out, and the plug-in's output changes land in queues made ahead. */
    void countProcessCalls() noexcept { countingProcessCalls = true; }
    /** What the counted process calls made so far. */
    RealtimeViolations processCallViolations() const noexcept { return processViolations; }

    /** The plug-in's test hooks, null when the bundle does not export them. */
    const KestrimonHostTestHooks* hooks() const noexcept { return testHooks; }

    std::vector<Event> takeEvents();
    /** Output parameter changes of the last process call: (ID, number of points). */
    const std::vector<std::pair<unsigned int, int>>& lastOutputChanges() const noexcept { return outputChanges; }

    struct Handler;   // the component handler
    struct Changes;   // parameter changes, for both directions

private:
    void* library = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* audioProcessor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentConnection = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerConnection = nullptr;
    std::unique_ptr<Handler> handler;
    void* hostContext = nullptr;
    const KestrimonHostTestHooks* testHooks = nullptr;
    double rate = 48000.0;
    long long samplePosition = 0;
    std::vector<float> left, right;
    std::vector<std::pair<unsigned int, int>> outputChanges;
    bool countingProcessCalls = false;
    RealtimeViolations processViolations;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (Vst3TestHost)
};
} // namespace kestrimon::test
