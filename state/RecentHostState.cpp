#include "state/RecentHostState.h"
#include "state/BinaryTreeValidator.h"

RecentHostState::~RecentHostState()
{
    stopTimer();
}

juce::ValueTree RecentHostState::read (const void* data, int sizeInBytes)
{
    // A size outside the check's range is refused without reading a byte. Within it, the digest
    // is taken before the check: a block that fails the check is never kept, so a match always
    // stands for a block that passed.
    const auto length = sizeInBytes < 0 ? std::size_t { 0 } : (std::size_t) sizeInBytes;
    if (data == nullptr || length < BinaryTreeValidator::minBlockSize || length > BinaryTreeValidator::maxBlockSize)
        return {};
    const auto blockDigest = ContentDigest::of (data, length);

    juce::ValueTree result;
    {
        const juce::ScopedLock sl (lock);
        if (tree.isValid() && size == sizeInBytes && digest == blockDigest)
            result = tree;
    }

    if (! result.isValid())
    {
        // Nothing from the host reaches the framework's reader before it has passed the
        // bounded check.
        const auto treeSize = BinaryTreeValidator::checkHostStateBlock (data, sizeInBytes);
        if (! treeSize)
            return {};
        result = juce::ValueTree::readFromData (data, *treeSize);
        if (! result.isValid())
            return {};

        const juce::ScopedLock sl (lock);
        tree = result;
        size = sizeInBytes;
        digest = blockDigest;
    }

    startTimer (keepMs); // from the last use
    return result;
}

bool RecentHostState::isHoldingTree() const
{
    const juce::ScopedLock sl (lock);
    return tree.isValid();
}

void RecentHostState::timerCallback()
{
    stopTimer();
    juce::ValueTree released;
    const juce::ScopedLock sl (lock);
    released = std::exchange (tree, {});
    size = -1;
    digest = {};
}
