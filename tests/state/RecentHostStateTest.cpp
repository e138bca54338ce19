#include "state/RecentHostState.h"
#include "support/MessageLoopStep.h"

#include <gtest/gtest.h>

#include <limits>

namespace recent_host_state_test
{

juce::MemoryBlock blockOf (const juce::String& name)
{
    juce::ValueTree tree ("KESTRIMON");
    tree.setProperty ("name", name, nullptr);
    juce::ValueTree child ("PARAM");
    child.setProperty ("id", "decay", nullptr);
    child.setProperty ("value", 2.5, nullptr);
    tree.appendChild (child, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

TEST (RecentHostState, TheSameBytesGiveTheTreeReadBeforeAndOtherBytesAreRead)
{
    RecentHostState recent;
    const auto a = blockOf ("a");
    const auto b = blockOf ("b");

    const auto first = recent.read (a.getData(), (int) a.getSize());
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first["name"].toString(), "a");
    EXPECT_EQ (first.getChild (0)["value"], juce::var (2.5));
    // A copy of the same bytes elsewhere in memory is the same block.
    const juce::MemoryBlock copyOfA (a);
    EXPECT_TRUE (recent.read (copyOfA.getData(), (int) copyOfA.getSize()) == first);

    const auto second = recent.read (b.getData(), (int) b.getSize());
    ASSERT_TRUE (second.isValid());
    EXPECT_EQ (second["name"].toString(), "b");

    // Only the last block is kept: the first is read again, to an equal tree.
    const auto third = recent.read (a.getData(), (int) a.getSize());
    EXPECT_FALSE (third == first);
    EXPECT_TRUE (third.isEquivalentTo (first));
}

TEST (RecentHostState, ABlockThatFailsTheCheckGivesNoTreeAndKeepsTheLastGoodOne)
{
    RecentHostState recent;
    const auto good = blockOf ("good");
    const auto kept = recent.read (good.getData(), (int) good.getSize());
    ASSERT_TRUE (kept.isValid());

    // The good block with one byte more: the same start, a different digest, and a non-zero
    // byte after the tree that the check refuses.
    juce::MemoryBlock longer (good);
    const char one = 1;
    longer.append (&one, 1);
    EXPECT_FALSE (recent.read (longer.getData(), (int) longer.getSize()).isValid());
    EXPECT_FALSE (recent.read (good.getData(), (int) good.getSize() - 1).isValid());
    EXPECT_FALSE (recent.read (nullptr, 100).isValid());
    EXPECT_FALSE (recent.read (good.getData(), -5).isValid());
    // A size beyond any state is refused before a byte of it is read.
    EXPECT_FALSE (recent.read (good.getData(), std::numeric_limits<int>::max()).isValid());

    EXPECT_TRUE (recent.read (good.getData(), (int) good.getSize()) == kept);
}

TEST (RecentHostState, TheTreeIsLetGoAfterItsLastUse)
{
    RecentHostState recent (20);
    const auto block = blockOf ("short-lived");
    ASSERT_TRUE (recent.read (block.getData(), (int) block.getSize()).isValid());
    EXPECT_TRUE (recent.isHoldingTree());

    // The timer fires on this (the message) thread; the guard is only against a hang.
    const auto guard = juce::Time::getMillisecondCounter() + 60000;
    while (recent.isHoldingTree() && juce::Time::getMillisecondCounter() < guard)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    EXPECT_FALSE (recent.isHoldingTree());
}

} // namespace recent_host_state_test
