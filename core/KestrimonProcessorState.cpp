#include "core/KestrimonProcessor.h"

void KestrimonProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto tree = writeStateTree (true);
    {
        const juce::ScopedLock sl (fileLock);
        if (activePresetFile.isNotEmpty())
        {
            tree.setProperty ("activePresetFile", activePresetFile, nullptr);
            tree.setProperty ("cleanPresetFingerprint", cleanPresetFingerprint, nullptr);
        }
    }
    // Sized up front: embedded audio makes blobs of up to 200 MB, which the stream would
    // otherwise grow a megabyte at a time.
    size_t expected = 1 << 20;
    for (auto child : tree)
        expected += child["audio"].toString().getCharPointer().sizeInBytes() - 1; // strlen, not a count of code points
    destination.setSize (expected);
    juce::MemoryOutputStream out (destination, false); // replaces, never appends
    tree.writeToStream (out);
    out.flush();
}

void KestrimonProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A block that fails the bounded check is handled as an empty tree, which the reader
    // refuses, so a damaged state leaves the instance as it was. The same block handed over
    // again is not checked and read again (recentHostState).
    readStateTree (recentHostState.read (data, sizeInBytes), true, true);
}
