#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Only the interface declarations, to ask a hosted VST3 processor for its latency directly.
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <memory>

namespace kestrimon::tools
{
/** Loads VST3 bundles the way a DAW does: JUCE's VST3 hosting, a scan of the bundle for its
    plug-in classes, then one instance of the class asked for.

    Thread: message thread only (VST3 requires creation, set-up and state calls there).
    Allocates. Works with no display: nothing here opens a window.

    The loader owns the format manager; instances it creates hold their own reference to the
    loaded module, so they may outlive the loader. Shared by kestrimon-render and the host
    tests, so both load the bundle by the same route. */
class PluginLoader
{
public:
    PluginLoader()
    {
        formats.addFormat (new juce::VST3PluginFormat());
    }

    /** An absolute file for a path given on a command line: "~" expands to the home folder,
        a relative path is taken from the current working folder. */
    static juce::File resolvePath (const juce::String& path)
    {
        if (path.startsWithChar ('~') || juce::File::isAbsolutePath (path))
            return juce::File (path);

        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    /** Every plug-in class that the bundle declares. Empty, with a sentence in `error`, when
        the bundle is missing or holds no VST3 plug-in. */
    juce::OwnedArray<juce::PluginDescription> findTypes (const juce::File& bundle, juce::String& error)
    {
        juce::OwnedArray<juce::PluginDescription> types;

        if (! bundle.exists())
        {
            error = "Plug-in not found: " + bundle.getFullPathName();
            return types;
        }

        auto& vst3 = *formats.getFormat (0);

        if (! vst3.fileMightContainThisPluginType (bundle.getFullPathName()))
        {
            error = "Not a VST3 bundle: " + bundle.getFullPathName();
            return types;
        }

        // JUCE asks for an absolute path here; a relative one silently finds nothing.
        vst3.findAllTypesForFile (types, bundle.getFullPathName());

        if (types.isEmpty())
            error = "No VST3 plug-in could be loaded from " + bundle.getFullPathName();

        return types;
    }

    /** Creates an instance of the bundle's first plug-in class, set up for the given rate and
        maximum block size (the host's own prepareToPlay is still to be called). Null, with a
        sentence in `error`, when the bundle is missing, holds no plug-in or refuses to be
        created. `description`, when given, receives the class's description. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::File& bundle,
                                                               double sampleRate,
                                                               int maximumBlockSize,
                                                               juce::String& error,
                                                               juce::PluginDescription* description = nullptr)
    {
        auto types = findTypes (bundle, error);

        if (types.isEmpty())
            return {};

        juce::String creationError;
        auto instance = formats.createPluginInstance (*types[0], sampleRate, maximumBlockSize, creationError);

        if (instance == nullptr)
        {
            error = "Could not create the plug-in " + types[0]->name + " from "
                  + bundle.getFullPathName() + (creationError.isEmpty() ? juce::String() : ": " + creationError);
            return {};
        }

        if (description != nullptr)
            *description = *types[0];

        return instance;
    }

    /** Reads the latency from the hosted plug-in itself and stores it in the instance, so
        that instance.getLatencySamples() is right; returns it. Call after every prepare.

        JUCE 7.0.5's VST3 host reads the latency before it activates the plug-in, and the
        plug-in only sets it while being activated (in its prepareToPlay). The change then
        travels through the plug-in's own message thread and the host's message loop, which
        a console host never runs, so without this the first prepare reports a stale 0. */
    static int refreshLatency (juce::AudioPluginInstance& instance)
    {
        struct Visitor final : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override
            {
                auto* component = client.getIComponentPtr();
                Steinberg::Vst::IAudioProcessor* processor = nullptr;

                if (component != nullptr
                    && component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, (void**) &processor) == Steinberg::kResultOk
                    && processor != nullptr)
                {
                    latency = (int) processor->getLatencySamples();
                    processor->release();
                }
            }

            int latency = -1;
        };

        Visitor visitor;
        instance.getExtensions (visitor);

        if (visitor.latency >= 0 && visitor.latency != instance.getLatencySamples())
            instance.setLatencySamples (visitor.latency);

        return instance.getLatencySamples();
    }

private:
    juce::AudioPluginFormatManager formats;

    JUCE_DECLARE_NON_COPYABLE (PluginLoader)
};
} // namespace kestrimon::tools
