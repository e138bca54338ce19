/*
 * Loads one instance of the built bundle when constructed and drives it like a host. prepare must
 * run before process: it sizes the scratch buffer that each block is copied through and records
 * the block size that the fixed and random block splits use. Component state is unwrapped from,
 * and wrapped into, the IComponent element of the XML state blob. testHooks reaches the hook table
 * exported by the bundle's already loaded binary.
 */
#include "host/PluginHost.h"

#include "tools/HostedParameters.h"

#include <dlfcn.h>

namespace kestrimon::test
{
namespace
{
// The rate and block size the instance is created with; every test prepares its own.
constexpr double creationRate = 48000.0;
constexpr int creationBlockSize = 512;
} // namespace

juce::File PluginHost::builtBundle()
{
    return juce::File (KESTRIMON_BUILT_BUNDLE);
}

const KestrimonHostTestHooks* PluginHost::testHooks (int minimumVersion)
{
    // dlopen finds the loaded library by file identity and hands back its handle.
    const auto binaries = builtBundle().getChildFile ("Contents").getChildFile ("x86_64-linux")
                              .findChildFiles (juce::File::findFiles, false, "*.so");
    // A bundle with no .so under Contents/x86_64-linux yields no hooks.
    if (binaries.isEmpty())
        return nullptr;
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so this finds hooks only
    // while a PluginHost holds an instance.
    void* library = dlopen (binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
        return nullptr;
    using HooksFunction = const KestrimonHostTestHooks* (*)();
    auto getHooks = reinterpret_cast<HooksFunction> (dlsym (library, "kestrimonHostTestHooks"));
    dlclose (library); // the host's own reference keeps the module mapped
    const auto* hooks = getHooks != nullptr ? getHooks() : nullptr;
    // A table older than asked for counts as absent: a version-3 table asked for with 6 gives
    // nullptr, which the tests assert against.
    return hooks != nullptr && hooks->version >= minimumVersion ? hooks : nullptr;
}

juce::OwnedArray<juce::PluginDescription> PluginHost::scanBuiltBundle (juce::String& error)
{
    kestrimon::tools::PluginLoader loader;
    return loader.findTypes (builtBundle(), error);
}

PluginHost::PluginHost()
{
    instance = loader.createInstance (builtBundle(), creationRate, creationBlockSize, loadError, &pluginDescription);
}

PluginHost::~PluginHost()
{
    // Releases only after a prepare that was not followed by release, so prepare and release stay
    // paired.
    if (instance != nullptr && prepared)
        instance->releaseResources();
}

void PluginHost::prepare (double sampleRate, int maximumBlockSize)
{
    instance->prepareToPlay (sampleRate, maximumBlockSize);
    kestrimon::tools::PluginLoader::refreshLatency (*instance);
    // At least two channels, sized to the widest bus, and maximumBlockSize wide so that any block
    // handed to the plug-in fits.
    scratch.setSize (juce::jmax (2, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()),
                     maximumBlockSize);
    prepared = true;
    preparedBlockSize = maximumBlockSize;
}

void PluginHost::release()
{
    instance->releaseResources();
    prepared = false;
}

void PluginHost::process (juce::AudioBuffer<float>& buffer, const std::function<int()>& nextBlockSize)
{
    jassert (prepared);
    const auto channels = scratch.getNumChannels();
    const auto total = buffer.getNumSamples();

    for (int position = 0; position < total;)
    {
        // Clamps the requested size to the samples left: 1000 samples in blocks of 512 go as 512
        // then 488. A request of 0 still advances by one sample, so the loop always ends.
        const auto n = juce::jlimit (1, total - position, nextBlockSize());

        // Copied through a block of exactly n samples: the plug-in sees the host's block length,
        // and a plug-in that wrote past it would show up as a difference in the next block.
        juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), channels, n);

        for (int ch = 0; ch < channels; ++ch)
        {
            // Scratch channels that the caller's buffer lacks are zeroed rather than left with the
            // previous block's output.
            if (ch < buffer.getNumChannels())
                block.copyFrom (ch, 0, buffer, ch, position, n);
            else
                block.clear (ch, 0, n);
        }

        // Cleared each block, so MIDI the plug-in wrote in one block is not fed back as input to
        // the next.
        midi.clear();
        instance->processBlock (block, midi);

        // Only channels present in both buffers are copied back. Extra output channels are
        // dropped.
        for (int ch = 0; ch < buffer.getNumChannels() && ch < channels; ++ch)
            buffer.copyFrom (ch, position, block, ch, 0, n);

        position += n;
    }
}

void PluginHost::process (juce::AudioBuffer<float>& buffer)
{
    const auto size = preparedBlockSize;
    process (buffer, [size] { return size; });
}

void PluginHost::processVariable (juce::AudioBuffer<float>& buffer, juce::int64 seed)
{
    juce::Random random (seed);
    const auto size = preparedBlockSize;
    // The range excludes its end, so block sizes run from 1 to the prepared size.
    process (buffer, [&random, size] { return random.nextInt (juce::Range<int> (1, size + 1)); });
}

juce::AudioProcessorParameter* PluginHost::findParameter (const juce::String& id) const
{
    juce::String ignored;
    // A lookup error is discarded. Callers see only the pointer that find returns.
    return kestrimon::tools::HostedParameters::find (*instance, id, ignored);
}

bool PluginHost::setParameter (const juce::String& id, const juce::String& plainValue, juce::String& error)
{
    juce::String note;
    // The note from setPlain is discarded. Only success and the error reach the caller.
    return kestrimon::tools::HostedParameters::setPlain (*instance, id, plainValue, error, note);
}

juce::MemoryBlock PluginHost::getState() const
{
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state;
}

void PluginHost::setState (const juce::MemoryBlock& state)
{
    instance->setStateInformation (state.getData(), (int) state.getSize());
}

juce::MemoryBlock PluginHost::getComponentState() const
{
    juce::MemoryBlock bytes;
    const auto state = getState();

    // If the state is not an XML blob, or has no IComponent child, the result is an empty block.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());

    return bytes;
}

void PluginHost::setComponentState (const juce::MemoryBlock& bytes)
{
    // The same wrapping that JUCE's VST3 host writes in getStateInformation.
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());

    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    setState (state);
}

bool everyCornerSounds (const KestrimonHostTestHooks& hooks)
{
    // True only when all eight corners, 0 to 7, report source state 1.
    for (int corner = 0; corner < 8; ++corner)
        if (hooks.getCornerSourceState (corner) != 1)
            return false;
    return true;
}

juce::String cornerPath (const KestrimonHostTestHooks& hooks, int corner)
{
    char text[2048] {};
    // A false return from getCornerPath reads as "<no instance>" rather than an empty path.
    return hooks.getCornerPath (corner, text, (int) sizeof text) ? juce::String::fromUTF8 (text) : juce::String ("<no instance>");
}
} // namespace kestrimon::test
