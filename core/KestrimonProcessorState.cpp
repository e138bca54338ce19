#include "core/KestrimonProcessor.h"
#include "state/BinaryTreeValidator.h"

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
    // Nothing from the host reaches the framework's reader before it has passed the bounded
    // check. A block that fails it is handled as an empty tree, which the reader refuses, so a
    // damaged state leaves the instance as it was.
    if (const auto treeSize = BinaryTreeValidator::checkHostStateBlock (data, sizeInBytes))
        readStateTree (juce::ValueTree::readFromData (data, *treeSize), true, true);
    else
        readStateTree ({}, true, true);
}
