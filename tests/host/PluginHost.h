#pragma once

#include "tools/PluginLoading.h"
#include "core/HostTestHooks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace kestrimon::test
{
/** One instance of the built Kestrimon.vst3, loaded through JUCE's VST3 hosting as a DAW
    loads it, with the calls a host makes: prepare at a rate and block size, process in
    blocks, set parameters by ID to plain values, get and set state.

    Create one per test: loading is a few milliseconds (the module stays loaded between
    instances). Check isLoaded() first. Message thread only; the calls allocate as a host's
    would. */
class PluginHost
{
public:
    /** The bundle that the build made (an absolute path). */
    static juce::File builtBundle();

    /** The test hooks of the module the JUCE host loaded (the same mapping), or null when it
        is not loaded or exports hooks older than minimumVersion. */
    static const KestrimonHostTestHooks* testHooks (int minimumVersion);

    /** Every plug-in class that the built bundle declares. */
    static juce::OwnedArray<juce::PluginDescription> scanBuiltBundle (juce::String& error);

    PluginHost();
    ~PluginHost();

    bool isLoaded() const noexcept                         { return instance != nullptr; }
    const juce::String& getLoadError() const noexcept      { return loadError; }
    juce::AudioPluginInstance& plugin() const noexcept     { return *instance; }
    const juce::PluginDescription& description() const noexcept { return pluginDescription; }

    /** prepareToPlay at this rate and maximum block size; the reported latency is read after. */
    void prepare (double sampleRate, int maximumBlockSize);
    void release();
    bool isPrepared() const noexcept                       { return prepared; }
    int getPreparedBlockSize() const noexcept              { return preparedBlockSize; }
    int latencySamples() const                             { return instance->getLatencySamples(); }

    /** Processes `buffer` in place in consecutive host blocks; `nextBlockSize` gives each
        block's size (clamped to what is left). The buffer needs at least as many channels as
        the plug-in has inputs or outputs. */
    void process (juce::AudioBuffer<float>& buffer, const std::function<int()>& nextBlockSize);

    /** Processes in blocks of the prepared size. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Processes in blocks of random sizes in 1..the prepared size, seeded. */
    void processVariable (juce::AudioBuffer<float>& buffer, juce::int64 seed);

    /** The parameter with this ID (as the plug-in declares it, e.g. "mix"), or null. */
    juce::AudioProcessorParameter* findParameter (const juce::String& id) const;

    /** Sets a parameter to a plain value in its own units. False, with the reason in
        `error`, when the ID or the value is not understood. */
    bool setParameter (const juce::String& id, const juce::String& plainValue, juce::String& error);

    /** The whole host-side state blob, as a DAW saves it in a project. */
    juce::MemoryBlock getState() const;
    void setState (const juce::MemoryBlock& state);

    /** The plug-in's own component state inside the host blob (what its getState wrote). */
    juce::MemoryBlock getComponentState() const;

    /** Hands exactly these bytes to the plug-in as its component state, as a host does when it
        restores a project, e.g. a truncated or foreign one. */
    void setComponentState (const juce::MemoryBlock& bytes);

private:
    kestrimon::tools::PluginLoader loader;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription pluginDescription;
    juce::String loadError;
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midi;
    bool prepared = false;
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE (PluginHost)
};

/** True when all eight corners' sources have loaded and sound (the hooks' state 1). */
bool everyCornerSounds (const KestrimonHostTestHooks& hooks);

/** Corner 0..7's source file as the plug-in reports it (empty for a built-in impulse), or
    "<no instance>" when none lives. */
juce::String cornerPath (const KestrimonHostTestHooks& hooks, int corner);
} // namespace kestrimon::test
