#include "support/ProcessorAccess.h"
#include "support/ShortCornerImpulses.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>

namespace builder_thread_test
{
using Access = KestrimonProcessorTestAccess;
using kestrimon::test::waitFor;

// Records which thread destroys an engine, without building a real one.
std::mutex destroyedOnLock;
juce::StringArray destroyedOn;
void recordDestroyingThread (StretchEngine*) noexcept
{
    const std::lock_guard<std::mutex> lock (destroyedOnLock);
    auto* thread = juce::Thread::getCurrentThread();
    destroyedOn.add (thread != nullptr ? thread->getThreadName() : "unnamed");
}

TEST (BuilderThread, PublishesEveryRequestedCorner)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("builder-publish", "");
    ASSERT_TRUE (folder.createDirectory());

    KestrimonProcessor p (false);
    // The built-in noises are published first; take them so only the new requests remain.
    ASSERT_TRUE (waitFor ([&p] { for (int c = 0; c < 8; ++c) if (Access::incoming (p, c).load() == nullptr) return false; return true; }));
    for (int c = 0; c < 8; ++c)
        delete Access::incoming (p, c).exchange (nullptr);

    // Files of every writable format and of different rates, as dropped onto the corners.
    for (int c = 0; c < 8; ++c)
    {
        const auto wav = kestrimon::test::writeDecayingTone (folder.getChildFile ("corner" + juce::String (c) + ".wav"),
                                                             44100.0 + 1000.0 * c, 4000 + 100 * c, 0.01f * (float) (c + 1), 4.0f);
        p.requestCornerSource (c, kestrimon::test::convertAudioFile (wav, c % 4).getFullPathName());
    }

    ASSERT_TRUE (waitFor ([&p] { for (int c = 0; c < 8; ++c) if (Access::incoming (p, c).load() == nullptr) return false; return true; }));
    for (int c = 0; c < 8; ++c)
    {
        std::unique_ptr<PreparedIR> record (Access::incoming (p, c).exchange (nullptr));
        ASSERT_NE (record, nullptr);
        EXPECT_EQ (record->generation, p.getCornerSource (c).requestCounter) << c;
        EXPECT_EQ (record->sourceRate, 44100.0 + 1000.0 * c) << c;
        EXPECT_EQ (record->impulse.getNumSamples(), 4000 + 100 * c) << c;
        // Before the first preparation a record carries no engines.
        EXPECT_EQ (record->rawEngine, nullptr);
    }
    folder.deleteRecursively();
}

TEST (BuilderThread, RetiredRecordsAreFreedOnTheRetiredImpulsePool)
{
    KestrimonProcessor p (false);
    {
        const std::lock_guard<std::mutex> lock (destroyedOnLock);
        destroyedOn.clear();
    }
    auto record = std::make_unique<PreparedIR>();
    record->rawEngine = StretchEnginePtr (reinterpret_cast<StretchEngine*> (0x10), StretchEngineDeleter (&recordDestroyingThread));
    record->processedEngine = StretchEnginePtr (reinterpret_cast<StretchEngine*> (0x20), StretchEngineDeleter (&recordDestroyingThread));
    Access::retired (p, 5).store (record.release());
    Access::wakeBuilder (p);

    ASSERT_TRUE (waitFor ([] { const std::lock_guard<std::mutex> lock (destroyedOnLock); return destroyedOn.size() == 2; }));
    const std::lock_guard<std::mutex> lock (destroyedOnLock);
    EXPECT_EQ (destroyedOn[0], "Kestrimon retired IRs");
    EXPECT_EQ (destroyedOn[1], "Kestrimon retired IRs");
    EXPECT_EQ (Access::retired (p, 5).load(), nullptr);
}

TEST (BuilderThread, TheEndParameterAtItsDefaultKeepsTheWholeSource)
{
    KestrimonProcessor p (false);
    const float defaultEnd = p.getRawParameter ("end1"); // what the parameter really holds

    CornerSource source;
    source.audio.setSize (2, 4000);
    for (int i = 0; i < 4000; ++i)
        for (int ch = 0; ch < 2; ++ch)
            source.audio.setSample (ch, i, 0.1f * std::sin (0.05f * (float) i));
    source.sampleRate = 48000.0;

    auto ir = PreparedIR::create (source, 0.0f, defaultEnd);
    EXPECT_EQ (ir->impulse.getNumSamples(), 4000);
    EXPECT_EQ (ir->unshapedImpulse.getNumSamples(), 0); // untrimmed: no copy, no fade
}

TEST (BuilderThread, ATrimMovedDuringABuildPublishesOnlyTheNewTrim)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("builder-stale", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = kestrimon::test::writeDecayingTone (folder.getChildFile ("long.wav"), 48000.0, 4 * 48000, 0.02f, 3.0f);

    KestrimonProcessor p (false);
    // Only the builds of the file below matter here: short impulses keep the preparation quick.
    kestrimon::test::giveCornersShortImpulses (p);
    p.setPlayConfigDetails (2, 2, 48000.0, 256);
    p.prepareToPlay (48000.0, 256); // engines are built from here on, so a build takes a while
    for (int c = 0; c < 8; ++c)
        delete Access::incoming (p, c).exchange (nullptr);

    p.requestCornerSource (0, file.getFullPathName());
    ASSERT_TRUE (waitFor ([&p] { return ! p.getCornerSource (0).loadPending; }));
    auto* start = p.getParameterState().getParameter ("start1");
    start->setValueNotifyingHost (start->convertTo0to1 (0.25f)); // while the untrimmed build runs

    // Take every record as it is published: the untrimmed build must never be among them.
    std::vector<double> durations;
    ASSERT_TRUE (waitFor ([&]
    {
        if (std::unique_ptr<PreparedIR> record { Access::incoming (p, 0).exchange (nullptr) })
        {
            durations.push_back (record->duration);
            EXPECT_NE (record->rawEngine, nullptr);
            EXPECT_NE (record->processedEngine, nullptr);
        }
        return ! durations.empty() && std::abs (durations.back() - 3.0) < 1e-3;
    }, 30000));
    for (double d : durations)
        EXPECT_NEAR (d, 3.0, 1e-3);
    p.releaseResources();
    folder.deleteRecursively();
}

TEST (BuilderThread, ARecordDisplacedBeforeTheAudioThreadTookItIsFreedOnTheBuilder)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("builder-displace", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto first = kestrimon::test::writeDecayingTone (folder.getChildFile ("first.wav"), 48000.0, 6000, 0.02f, 3.0f);
    const auto second = kestrimon::test::writeDecayingTone (folder.getChildFile ("second.wav"), 48000.0, 7000, 0.03f, 3.0f);
    {
        const std::lock_guard<std::mutex> lock (destroyedOnLock);
        destroyedOn.clear();
    }

    KestrimonProcessor p (false);
    ASSERT_TRUE (waitFor ([&p] { return Access::incoming (p, 4).load() != nullptr; }));
    delete Access::incoming (p, 4).exchange (nullptr);

    p.requestCornerSource (4, first.getFullPathName());
    ASSERT_TRUE (waitFor ([&p] { return Access::incoming (p, 4).load() != nullptr; }));

    // Nobody takes it; mark it so that its destruction tells which thread freed it.
    {
        std::unique_ptr<PreparedIR> record (Access::incoming (p, 4).exchange (nullptr));
        ASSERT_NE (record, nullptr);
        record->rawEngine = StretchEnginePtr (reinterpret_cast<StretchEngine*> (0x30), StretchEngineDeleter (&recordDestroyingThread));
        PreparedIR* expected = nullptr;
        ASSERT_TRUE (Access::incoming (p, 4).compare_exchange_strong (expected, record.release()));
    }

    p.requestCornerSource (4, second.getFullPathName());
    ASSERT_TRUE (waitFor ([] { const std::lock_guard<std::mutex> lock (destroyedOnLock); return destroyedOn.size() == 1; }));
    {
        const std::lock_guard<std::mutex> lock (destroyedOnLock);
        EXPECT_EQ (destroyedOn[0], "Kestrimon IR builder");
    }
    std::unique_ptr<PreparedIR> latest (Access::incoming (p, 4).exchange (nullptr));
    ASSERT_NE (latest, nullptr);
    EXPECT_EQ (latest->impulse.getNumSamples(), 7000);
    folder.deleteRecursively();
}

struct PreparationFault
{
    const char* name;
    std::function<void()> raise;
    juce::String message; // what() of the thrown exception
};

void PrintTo (const PreparationFault& fault, std::ostream* os) { *os << fault.name; }

class BuilderThreadFault : public ::testing::TestWithParam<PreparationFault> {};

/** Runs the audio side of the hand-over, sub-block by sub-block as the render step drives it
    (promotion, then every corner's crossfade and its end), until the condition holds. */
bool playUntil (KestrimonProcessor& p, const std::function<bool()>& condition)
{
    return waitFor ([&]
    {
        Access::promote (p);
        Access::setRowInputs (p, 256, false);
        for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
        {
            Access::crossfade (p, c);
            Access::finishCrossfade (p, c);
        }
        return condition();
    }, 30000); // builds are slow under the thread sanitizer
}

/** True once corner c's latest request has been loaded, built, promoted and crossfaded in. */
bool playsLatestRequest (KestrimonProcessor& p, int c)
{
    const auto source = p.getCornerSource (c);
    return ! source.loadPending && Access::promotedRequest (p, c) == source.requestCounter && ! Access::crossfading (p, c);
}

TEST_P (BuilderThreadFault, AFailingCornerKeepsPlayingWhileTheOthersPublish)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("builder-fault", "");
    ASSERT_TRUE (folder.createDirectory());
    // Corners 2 and 3 get the same tone: had the failed corner's new reference survived, the
    // similarity between them would be about 1 instead of that of the tone and the old noise.
    const auto tone = kestrimon::test::writeDecayingTone (folder.getChildFile ("tone.wav"), 48000.0, 6000, 0.02f, 3.0f);
    const auto other = kestrimon::test::writeDecayingTone (folder.getChildFile ("other.wav"), 44100.0, 5000, 0.05f, 2.0f);

    KestrimonProcessor p (false);
    p.setPlayConfigDetails (2, 2, 48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    const auto* const raw3 = Access::rawEngine (p, 3).get();
    const auto* const processed3 = Access::processedEngine (p, 3).get();
    const auto reference3 = Access::wetReferencesNow (p)[3];
    const auto promoted3 = Access::promotedRequest (p, 3);
    const auto* const raw2 = Access::rawEngine (p, 2).get();
    const auto* const raw4 = Access::rawEngine (p, 4).get();
    ASSERT_NE (raw3, nullptr);

    std::atomic<int> faults { 0 };
    Access::setPreparationFault (p, [&faults] (int corner)
    {
        if (corner == 3)
        {
            ++faults;
            GetParam().raise();
        }
    });
    p.requestCornerSource (2, tone.getFullPathName());
    p.requestCornerSource (3, tone.getFullPathName());
    p.requestCornerSource (4, other.getFullPathName());

    ASSERT_TRUE (playUntil (p, [&]
    {
        return playsLatestRequest (p, 2) && playsLatestRequest (p, 4) && p.getCornerSource (3).statusText.isNotEmpty();
    }));

    EXPECT_EQ (p.getCornerSource (3).statusText, "Could not prepare impulse: " + GetParam().message);
    EXPECT_EQ (Access::rawEngine (p, 3).get(), raw3);
    EXPECT_EQ (Access::processedEngine (p, 3).get(), processed3);
    EXPECT_EQ (Access::promotedRequest (p, 3), promoted3);
    EXPECT_EQ (Access::incoming (p, 3).load(), nullptr);
    const auto references = Access::wetReferencesNow (p);
    EXPECT_EQ (references[3], reference3);
    EXPECT_FLOAT_EQ (Access::similarity (p, 2, 3), computeCornerSimilarityRow (references, 2)[3]);
    EXPECT_NE (Access::rawEngine (p, 2).get(), raw2);
    EXPECT_NE (Access::rawEngine (p, 4).get(), raw4);
    for (int c : { 2, 4 })
        EXPECT_NE (Access::processedEngine (p, c), nullptr) << c;
    // The status keeps the corner out of every later pass.
    EXPECT_EQ (faults.load(), 1);

    // A new request clears the status, and the corner builds again.
    Access::setPreparationFault (p, {});
    p.requestCornerSource (3, other.getFullPathName());
    ASSERT_TRUE (playUntil (p, [&] { return playsLatestRequest (p, 3); }));
    EXPECT_EQ (p.getCornerSource (3).statusText, "");
    EXPECT_NE (Access::rawEngine (p, 3).get(), raw3);

    p.releaseResources();
    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Exceptions, BuilderThreadFault, ::testing::Values (
    PreparationFault { "RuntimeError", [] { throw std::runtime_error ("disk on fire"); }, "disk on fire" },
    PreparationFault { "BadAlloc", [] { throw std::bad_alloc(); }, std::bad_alloc().what() }),
    [] (const ::testing::TestParamInfo<PreparationFault>& paramInfo) { return std::string (paramInfo.param.name); });

} // namespace builder_thread_test
