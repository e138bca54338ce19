/*
 * Loads a VST3 module with dlopen, takes its first audio-effect class, and creates and initialises
 * its component and edit controller with one shared host application context, connecting the two
 * through their connection points and installing a handler that records every edit notification.
 * prepare sets up and starts processing; process then builds one block's ProcessData around two
 * zeroed channels used for both input and output, a fixed 120 BPM context, the given input queues
 * and an output collector, and can count allocations, frees and locks inside the plug-in's process
 * call alone. Handler events collect under a mutex until takeEvents drains them. The destructor
 * undoes construction in reverse, ending with ModuleExit and dlclose.
 */
#include "host/Vst3TestHost.h"

// The SDK's own host classes first: JUCE's header undefines the SDK's object macros after use.
#include <public.sdk/source/vst/hosting/hostclasses.h>
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

using namespace Steinberg;

namespace kestrimon::test
{
namespace
{
// Compares all 16 bytes; sizeof is taken on the TUID type, not on the parameter, which decays to a
// pointer.
bool sameIid (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }
} // namespace

//==============================================================================
struct Vst3TestHost::Handler final : Vst::IComponentHandler, Vst::IComponentHandler2
{
    // Guards events between the handler callbacks and takeEvents, which swaps the list out under
    // the same lock.
    std::mutex lock;
    std::vector<Event> events;

    void add (Event e)
    {
        const std::lock_guard<std::mutex> guard (lock);
        events.push_back (e);
    }

    // Each callback appends one Event and reports success; restartComponent keeps its flags in the
    // event's fourth field.
    tresult PLUGIN_API beginEdit (Vst::ParamID id) override              { add ({ Event::Kind::beginEdit, id }); return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue v) override { add ({ Event::Kind::performEdit, id, v }); return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override                { add ({ Event::Kind::endEdit, id }); return kResultOk; }
    tresult PLUGIN_API restartComponent (int32 flags) override           { add ({ Event::Kind::restart, 0, 0.0, (int) flags }); return kResultOk; }
    tresult PLUGIN_API setDirty (TBool) override                         { add ({ Event::Kind::setDirty }); return kResultOk; }
    // Refused and not recorded, so tests see no event for it.
    tresult PLUGIN_API requestOpenEditor (FIDString) override            { return kResultFalse; }
    tresult PLUGIN_API startGroupEdit() override                         { add ({ Event::Kind::startGroupEdit }); return kResultOk; }
    tresult PLUGIN_API finishGroupEdit() override                        { add ({ Event::Kind::finishGroupEdit }); return kResultOk; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // FUnknown resolves to the IComponentHandler base, which avoids the ambiguous conversion
        // through the two inherited FUnknown bases.
        if (sameIid (iid, FUnknown::iid) || sameIid (iid, Vst::IComponentHandler::iid))
            *obj = static_cast<Vst::IComponentHandler*> (this);
        else if (sameIid (iid, Vst::IComponentHandler2::iid))
            *obj = static_cast<Vst::IComponentHandler2*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    // Reference counting is a no-op: the host's unique_ptr owns the handler, so the destructor
    // clears the controller's handler before that member goes away.
    uint32 PLUGIN_API addRef() override  { return 1; } // owned by the host object
    uint32 PLUGIN_API release() override { return 1; }
};

/** A point list per parameter; the same class carries the input queues and collects the
    plug-in's output changes. Lives on the stack of one process call. */
struct Vst3TestHost::Changes final : Vst::IParameterChanges
{
    // Points stay in the order they were added; addPoint neither sorts nor merges points at the
    // same offset.
    struct Queue final : Vst::IParamValueQueue
    {
        Vst::ParamID id = 0;
        std::vector<Point> points;

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
        tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
        {
            // An out-of-range index leaves offset and value untouched.
            if (index < 0 || index >= (int32) points.size())
                return kResultFalse;
            offset = points[(size_t) index].offset;
            value = points[(size_t) index].value;
            return kResultOk;
        }
        tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
        {
            // The returned index is the new point's position, e.g. the third point added gets 2.
            index = (int32) points.size();
            points.push_back ({ (int) offset, value });
            return kResultOk;
        }
        tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
        uint32 PLUGIN_API addRef() override  { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
    };

    // Queues the plug-in can see, at most one per parameter id.
    std::vector<std::unique_ptr<Queue>> queues;
    std::vector<std::unique_ptr<Queue>> spares; // made ahead by reserve, taken by addParameterData

    /** Makes `count` queues of `points` points ahead, so that adding them allocates nothing. */
    void reserve (int count, int points)
    {
        // Reserving both vectors lets addParameterData later take a spare and push it without
        // allocating; e.g. reserve (6, 16) covers six parameters of up to 16 points each, and a
        // seventh parameter allocates a new Queue.
        queues.reserve ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            spares.push_back (std::make_unique<Queue>());
            spares.back()->points.reserve ((size_t) points);
        }
    }

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        // Out-of-range indices give nullptr rather than failing.
        return index >= 0 && index < (int32) queues.size() ? queues[(size_t) index].get() : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        // A repeated id returns its existing queue, so its points accumulate in one place.
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i]->id == id)
            {
                index = (int32) i;
                return queues[i].get();
            }
        index = (int32) queues.size();
        if (spares.empty())
            queues.push_back (std::make_unique<Queue>());
        else
        {
            // A spare keeps the point capacity reserve gave it.
            queues.push_back (std::move (spares.back()));
            spares.pop_back();
        }
        queues.back()->id = id;
        return queues.back().get();
    }
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override  { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

//==============================================================================
Vst3TestHost::Vst3TestHost (const juce::File& bundle) : handler (std::make_unique<Handler>())
{
    // Looks only at *.so files directly inside Contents/x86_64-linux and uses the first one
    // listed.
    const auto binaries = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux").findChildFiles (juce::File::findFiles, false, "*.so");
    if (binaries.isEmpty())
    {
        error = "no module binary in " + bundle.getFullPathName();
        return;
    }

    // RTLD_NOW makes unresolved symbols fail here instead of mid-test; RTLD_LOCAL keeps the
    // module's symbols out of the global namespace.
    library = dlopen (binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        error = dlerror();
        return;
    }

    using EntryFunction = bool (*) (void*);
    using FactoryFunction = IPluginFactory* (*)();
    using HooksFunction = const KestrimonHostTestHooks* (*)();
    auto entry = reinterpret_cast<EntryFunction> (dlsym (library, "ModuleEntry"));
    auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (library, "GetPluginFactory"));
    // The hooks are optional; a module without this export still loads.
    if (auto getHooks = reinterpret_cast<HooksFunction> (dlsym (library, "kestrimonHostTestHooks")))
        testHooks = getHooks();

    // ModuleEntry runs only when both symbols exist, and the factory is taken only after it
    // succeeds.
    if (entry == nullptr || getFactory == nullptr || ! entry (library) || (factory = getFactory()) == nullptr)
    {
        error = "module entry points missing or failing";
        return;
    }

    TUID componentCid {};
    bool found = false;
    // The first class whose category equals kVstAudioEffectClass wins.
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info;
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            std::memcpy (componentCid, info.cid, sizeof (TUID));
            found = true;
            break;
        }
    }

    auto* context = new Vst::HostApplication();
    // Stored before any later failure so the destructor releases the context on every path that
    // gets this far.
    hostContext = static_cast<Vst::IHostApplication*> (context);

    if (! found || factory->createInstance (componentCid, Vst::IComponent::iid, (void**) &component) != kResultOk
        || component->initialize (context) != kResultOk)
    {
        // The component may already exist here; the destructor terminates and releases it.
        error = "could not create the component";
        return;
    }

    TUID controllerCid {};
    if (component->getControllerClassId (controllerCid) != kResultOk
        || factory->createInstance (controllerCid, Vst::IEditController::iid, (void**) &controller) != kResultOk
        || controller->initialize (context) != kResultOk)
    {
        controller = nullptr;
        error = "could not create the edit controller";
        return;
    }

    // Either query may leave its pointer null; each successful one holds a reference released in
    // the destructor.
    component->queryInterface (Vst::IAudioProcessor::iid, (void**) &audioProcessor);
    component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentConnection);
    controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerConnection);
    // Connects in both directions only when both sides expose IConnectionPoint.
    if (componentConnection != nullptr && controllerConnection != nullptr)
    {
        componentConnection->connect (controllerConnection);
        controllerConnection->connect (componentConnection);
    }
    controller->setComponentHandler (static_cast<Vst::IComponentHandler*> (handler.get()));
}

Vst3TestHost::~Vst3TestHost()
{
    // Processing stops before deactivation, and both happen before any release.
    if (audioProcessor != nullptr)
        audioProcessor->setProcessing (false);
    if (component != nullptr)
        component->setActive (false);
    if (componentConnection != nullptr && controllerConnection != nullptr)
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
    }
    for (FUnknown* object : std::initializer_list<FUnknown*> { componentConnection, controllerConnection, audioProcessor })
        if (object != nullptr)
            object->release();
    if (controller != nullptr)
    {
        // Detaches the handler before terminate so no callback reaches it during teardown.
        controller->setComponentHandler (nullptr);
        controller->terminate();
        controller->release();
    }
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
    if (factory != nullptr)
        factory->release();
    if (hostContext != nullptr)
        static_cast<Vst::IHostApplication*> (hostContext)->release();
    if (library != nullptr)
    {
        // ModuleExit runs before dlclose, while the module's code is still mapped.
        if (auto exit = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit")))
            exit();
        dlclose (library);
    }
}

bool Vst3TestHost::prepare (double sampleRate, int maxBlockSize)
{
    rate = sampleRate;
    // The buffers bound the largest block process accepts; without prepare they stay empty and
    // every process call fails.
    left.assign ((size_t) maxBlockSize, 0.0f);
    right.assign ((size_t) maxBlockSize, 0.0f);
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };
    // Setup, activation and starting processing run in that order, stopping at the first failure.
    return audioProcessor != nullptr && audioProcessor->setupProcessing (setup) == kResultOk
        && component->setActive (true) == kResultOk && audioProcessor->setProcessing (true) == kResultOk;
}

bool Vst3TestHost::process (int numSamples, const std::vector<Queue>& queues, bool playing)
{
    if ((size_t) numSamples > left.size())
        return false;
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);

    // Both collectors live on this call's stack; input points are copied here, before any counted
    // region.
    Changes input, output;
    for (const auto& [id, points] : queues)
    {
        int32 index = 0;
        auto* queue = static_cast<Changes::Queue*> (input.addParameterData (id, index));
        queue->points = points;
    }

    float* inputChannels[2] = { left.data(), right.data() };
    // The same arrays serve input and output, so the plug-in processes in place over silence.
    float* outputChannels[2] = { left.data(), right.data() };
    Vst::AudioBusBuffers inputBus, outputBus;
    inputBus.numChannels = outputBus.numChannels = 2;
    inputBus.channelBuffers32 = inputChannels;
    outputBus.channelBuffers32 = outputChannels;

    Vst::ProcessContext context {};
    context.state = Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kProjectTimeMusicValid
                  | (playing ? Vst::ProcessContext::kPlaying : 0);
    context.sampleRate = rate;
    context.tempo = 120.0;
    context.projectTimeSamples = samplePosition;
    // At 120 BPM one second is two quarter notes: sample 96000 at 48 kHz gives 4.0.
    context.projectTimeMusic = (double) samplePosition / rate * 2.0;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    data.inputParameterChanges = &input;
    data.outputParameterChanges = &output;
    data.processContext = &context;

    bool ok = false;
    if (countingProcessCalls)
    {
        // Every parameter may report a change, each with a few points.
        output.reserve (controller->getParameterCount(), 16);
        RealtimeViolations made;
        {
            // The scope covers only the plug-in's process call; its violations are read before it
            // ends.
            const ScopedRealtimeChecks checks;
            ok = audioProcessor->process (data) == kResultOk;
            made = checks.violations();
        }
        processViolations.allocations += made.allocations;
        processViolations.frees += made.frees;
        processViolations.locks += made.locks;
    }
    else
    {
        ok = audioProcessor->process (data) == kResultOk;
    }
    // The position advances even when process fails.
    samplePosition += numSamples;

    // Rebuilt every call as (id, point count) pairs from the plug-in's output changes.
    outputChanges.clear();
    for (const auto& q : output.queues)
        outputChanges.emplace_back (q->id, (int) q->points.size());
    return ok;
}

unsigned int Vst3TestHost::parameterId (const juce::String& juceId) const
{
    const auto hash = (Vst::ParamID) juceId.hashCode();
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        // Matches the JUCE string hash as given or with its top bit cleared, e.g. a hash of
        // 0x80000005 also matches id 5.
        if (controller->getParameterInfo (i, info) == kResultOk && (info.id == hash || info.id == (hash & 0x7fffffff)))
            return info.id;
    }
    // A non-fatal test failure; 0 is the not-found value that setControllerValue checks.
    ADD_FAILURE() << "the controller lists no parameter " << juceId;
    return 0;
}

juce::StringArray Vst3TestHost::programNames() const
{
    juce::StringArray names;
    Vst::IUnitInfo* units = nullptr;
    // A controller without IUnitInfo yields an empty list.
    if (controller == nullptr || controller->queryInterface (Vst::IUnitInfo::iid, (void**) &units) != kResultOk || units == nullptr)
        return names;

    Vst::ProgramListInfo list {};
    // Only the first program list is read; names the plug-in does not give become a placeholder.
    if (units->getProgramListCount() > 0 && units->getProgramListInfo (0, list) == kResultOk)
        for (int32 i = 0; i < list.programCount; ++i)
        {
            Vst::String128 name {};
            names.add (units->getProgramName (list.id, i, name) == kResultOk
                           ? juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) name))
                           : juce::String ("<no name given>"));
        }
    // Drops the reference taken by queryInterface.
    units->release();
    return names;
}

bool Vst3TestHost::setControllerValue (const juce::String& juceId, double normalisedValue)
{
    const auto id = parameterId (juceId);
    return id != 0 && controller->setParamNormalized (id, normalisedValue) == kResultOk;
}

std::vector<Vst3TestHost::Event> Vst3TestHost::takeEvents()
{
    const std::lock_guard<std::mutex> guard (handler->lock);
    // Swapping under the lock leaves an empty list and loses no event that arrives between reading
    // and clearing.
    return std::exchange (handler->events, {});
}
} // namespace kestrimon::test
