#pragma once

#include "engine/ContentDigest.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/*  The last state block a host handed the processor, already checked and read into a tree.

    Hosts hand the same block over again and again: a conformance checker restores one state
    after touching each of several thousand parameters, and a DAW re-sends a project's state on
    undo or when it reloads. A block that embeds eight impulses is megabytes of text, and
    checking and reading it into a tree is a large part of each such read. A block with the same
    bytes (the same length and XXH3-128 digest, see engine/ContentDigest.h) gets the tree read
    from it before; any other block is checked and read as usual and replaces the kept one.

    The kept tree is never edited: the state reader copies a tree before changing anything in
    it. It is let go a few seconds after the last read that used it, so an instance does not
    hold a second copy of its state's text between a project's loads.

    Threads: any thread that reads state (the message thread in practice); reads are
    serialised by an internal lock. Allocates (the tree) and frees it on the message thread when
    it expires. */
class RecentHostState : private juce::Timer
{
public:
    /** How long a tree is kept after the last read that used it, by default. */
    static constexpr int defaultKeepMs = 10000;

    explicit RecentHostState (int keepMilliseconds = defaultKeepMs) : keepMs (keepMilliseconds) {}
    ~RecentHostState() override;

    /** The tree in a host's state block: the one read before when the block has the same
        bytes, else the block checked (BinaryTreeValidator::checkHostStateBlock) and read. An
        invalid tree when the block fails the check. */
    juce::ValueTree read (const void* data, int sizeInBytes);

    /** True while a tree is kept (tests). */
    bool isHoldingTree() const;

private:
    void timerCallback() override;

    const int keepMs;
    mutable juce::CriticalSection lock;
    ContentDigest digest;
    int size = -1;
    juce::ValueTree tree;

    JUCE_DECLARE_NON_COPYABLE (RecentHostState)
};
