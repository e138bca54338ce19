// File jobs through the processor's API: requests and refusals, loads and saves of presets,
// portable sounds and Evolve buffers with real files, the wait for the audio side and what
// cancels it, the per-file lock across processes, and every failure's sentence.

#include "core/KestrimonProcessor.h"
#include "platform/InterProcessFileLock.h"
#include "state/BinaryTreeValidator.h"
#include "state/PresetContainer.h"
#include "support/LockHoldingProcess.h"
#include "support/ProcessorAccess.h"
#include "support/ShortCornerImpulses.h"
#include "support/TemporaryTestFolder.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace file_job_test
{

using Access = KestrimonProcessorTestAccess;
using kestrimon::test::TemporaryTestFolder;

// Sample rate shared by every EvolveBuffer built here, every container read and write, and every
// prepareToPlay call, so all files in these tests are written and read at one rate.
constexpr double rate = 48000.0;
// Two-minute ceiling on any waitUntil poll: a job that never ends fails its test instead of
// hanging the run.
constexpr double hangGuardMs = 120000.0;

// Polls done about once a millisecond until it returns true, and returns false only when
// hangGuardMs runs out. Callers often put work inside the predicate (process a block, run a
// builder pass), so each poll also moves the processor forward.
bool waitUntil (const std::function<bool()>& done)
{
    // Deadline on the high-resolution millisecond counter: a call starting at counter 5000 gives
    // up once the counter passes 125000.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + hangGuardMs;
    while (! done())
    {
        // Checked only after done() has failed, so a predicate that turns true on the last pass
        // before the deadline still counts as success.
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

/** The state tree a container file carries (invalid when it has none). */
juce::ValueTree presetTree (const juce::File& file)
{
    // The error text is dropped: callers only test whether the returned tree is valid.
    juce::String error;
    const auto buffer = readPresetContainer (file, rate, error);
    // An unreadable file and a container with no state bytes both give an invalid tree, so callers
    // cannot tell the two apart.
    if (buffer == nullptr || buffer->presetState.getSize() == 0)
        return {};
    return juce::ValueTree::readFromData (buffer->presetState.getData(), buffer->presetState.getSize());
}

/** Rewrites a container file with its state tree changed by `edit`. */
void editPreset (const juce::File& file, const std::function<void (juce::ValueTree&)>& edit)
{
    juce::String error;
    // As in any gtest helper, a failing ASSERT here returns from editPreset only. The calling test
    // goes on with the file unchanged, and the read error is streamed into the failure message.
    auto buffer = readPresetContainer (file, rate, error);
    ASSERT_NE (buffer, nullptr) << error;
    auto tree = juce::ValueTree::readFromData (buffer->presetState.getData(), buffer->presetState.getSize());
    edit (tree);
    // Empties the state block so the rewritten tree replaces the old bytes instead of following
    // them.
    buffer->presetState.reset();
    juce::MemoryOutputStream bytes (buffer->presetState, false);
    tree.writeToStream (bytes);
    // flush trims the external block to the bytes written, so presetState holds exactly the new
    // tree when the container is written.
    bytes.flush();
    ASSERT_TRUE (writePresetContainer (*buffer, file, error)) << error;
}

/** A bare Evolve buffer file of `fish` fish, with or without captured audio. */
juce::File writeBufferFile (const juce::File& file, int fish, bool withAudio)
{
    EvolveBuffer buffer (rate, withAudio, fish);
    // hasAudio is set explicitly to 1 or 0, matching the flag passed to the constructor.
    buffer.hasAudio = withAudio ? 1 : 0;
    buffer.settings[0] = 0.7f;   // evolvemix
    buffer.settings[17] = 0.25f; // evolvewash
    // Only with audio: the first `fish` slots are marked captured, each with one nonzero sample at
    // index 100 of channel 0. Without audio the loop body never runs and every slot stays as
    // constructed.
    for (int i = 0; i < fish && withAudio; ++i)
    {
        buffer.slots[(size_t) i].captured = 1;
        buffer.slots[(size_t) i].audio.setSample (0, 100, 0.5f);
    }
    juce::String error;
    // EXPECT rather than ASSERT so the helper still returns the file. A failed write then shows up
    // both here and as a failed load later.
    EXPECT_TRUE (writePresetContainer (buffer, file, error)) << error;
    return file;
}

// Each test gets a fresh processor (constructed with false) and its own temporary folder. SetUp
// stops the builder, so a file job advances only when a test calls Access::runFileJob, and each
// pass is under the test's control.
struct FileJobs : ::testing::Test
{
    KestrimonProcessor p { false };
    TemporaryTestFolder folder;

    void SetUp() override { Access::stopBuilder (p); }

    juce::String status() { return p.getStatusMessage(); }
    // The stored plain value, compared directly against what set wrote, such as depth 0.7.
    float raw (const char* id) { return p.getRawParameter (id); }
    void set (const char* id, float plain) { p.setParameterValue (id, plain); }

    /** Requests a job and runs one builder pass of it; true when it finished in that pass. */
    bool run (const juce::File& file, bool save, bool preset, bool portable, std::optional<juce::String> description = std::nullopt)
    {
        // Every request made through run is expected to be accepted. A false result from run
        // therefore means the job is still waiting after its first pass, not that it was refused.
        EXPECT_TRUE (p.requestFileJob (file, save, preset, portable, std::move (description)));
        Access::runFileJob (p);
        return ! p.isFileJobBusy();
    }

    /** A preset saved with "depth" at 0.7. */
    juce::File savedPreset (const juce::String& name = "Room.ktpreset")
    {
        // Leaves depth at 0.7 in the processor as well, and the save makes this file the active
        // preset.
        set ("depth", 0.7f);
        const auto file = folder.child (name);
        EXPECT_TRUE (run (file, true, true, false));
        EXPECT_EQ (status(), "Saved " + name);
        return file;
    }
};

TEST_F (FileJobs, ASecondRequestWhileOneRunsIsRefusedWithoutTouchingTheStatus)
{
    const auto file = folder.child ("Busy.ktpreset");
    // The status is set by the request itself, before any builder pass has run.
    ASSERT_TRUE (p.requestFileJob (file, true, true, false));
    EXPECT_EQ (status(), "Saving / waiting for audio processing");
    EXPECT_TRUE (p.isFileJobBusy());

    // While the save is pending, a load of another file is refused, and so is an overwrite of the
    // pending file.
    EXPECT_FALSE (p.requestFileJob (folder.child ("Other.ktpreset"), false, true, false));
    EXPECT_FALSE (p.overwriteActivePreset (file));
    // Refusals leave the pending job's status in place.
    EXPECT_EQ (status(), "Saving / waiting for audio processing");

    Access::runFileJob (p);
    EXPECT_FALSE (p.isFileJobBusy());
    EXPECT_EQ (status(), "Saved Busy.ktpreset");
    // Once the pass has finished the save, a new request for the same file is accepted at once,
    // and its own status replaces the old one.
    EXPECT_TRUE (p.requestFileJob (file, false, true, false));
    EXPECT_EQ (status(), "Loading / preparing captured school");
}

// Without captured audio nothing waits for the audio side: the load ends in its first pass.
TEST_F (FileJobs, APresetWithoutCapturedAudioLoadsInOnePass)
{
    const auto file = savedPreset();
    EXPECT_EQ (p.getActivePresetFile(), file.getFullPathName());
    // Taken after the save, so it includes depth 0.7 and everything else the file holds.
    const auto savedFingerprint = p.computePresetFingerprint();

    set ("depth", 0.2f);
    // Both depth 0.2 and the init preset move the state away from the file before it is loaded
    // back.
    p.loadInitPreset();
    EXPECT_EQ (p.getPresetDisplayName(), "Unsaved sound");

    EXPECT_TRUE (run (file, false, true, false)) << "the load needed a second pass";
    EXPECT_EQ (status(), "Loaded Room.ktpreset");
    EXPECT_FLOAT_EQ (raw ("depth"), 0.7f);
    EXPECT_EQ (p.getPresetDisplayName(), "Room.ktpreset");
    // The whole fingerprint matches, not just depth: the load restores the full saved state.
    EXPECT_EQ (p.computePresetFingerprint(), savedFingerprint);
    // A successful load puts the file at the front of the recent sounds list.
    EXPECT_EQ (p.getRecentSounds().front(), file.getFullPathName());
}

// One malformed load: makeFile builds the file to load, starting from the freshly saved Room
// preset and the folder. preset chooses a preset load or a buffer load, sentence is the exact
// status expected, and name becomes the test's name.
struct FailedLoad
{
    const char* name;
    std::function<juce::File (const juce::File& saved, TemporaryTestFolder&)> makeFile;
    bool preset;
    const char* sentence;
};

struct FailedLoads : FileJobs, ::testing::WithParamInterface<FailedLoad> {};

// Whatever is wrong with the file, the load says so and the current state stays as it was.
TEST_P (FailedLoads, ReportTheirSentenceAndChangeNothing)
{
    const auto saved = savedPreset();
    const auto file = GetParam().makeFile (saved, folder);
    // Depth now differs from the file's 0.7, so any partly applied load would show up in depth or
    // in the fingerprint.
    set ("depth", 0.3f);
    const auto before = p.computePresetFingerprint();
    const auto active = p.getActivePresetFile();

    // run returns true in every case: each of these failures ends within its first pass, including
    // the cases that involve Evolve buffers.
    EXPECT_TRUE (run (file, false, GetParam().preset, false));
    EXPECT_EQ (status(), GetParam().sentence);
    EXPECT_FLOAT_EQ (raw ("depth"), 0.3f);
    EXPECT_EQ (p.computePresetFingerprint(), before);
    EXPECT_EQ (p.getActivePresetFile(), active);
}

// Each case's name becomes the test suffix through the lambda at the end. The sentences differ by
// cause, for example a file of 200 'x' bytes versus a path that was never created.
INSTANTIATE_TEST_SUITE_P (FileJobs, FailedLoads, ::testing::Values (
    FailedLoad { "NotAContainer", [] (const juce::File&, TemporaryTestFolder& f) { return f.writeBytes ("Text.ktpreset", std::string (200, 'x')); },
                 true, "Damaged or unsupported Evolve buffer file" },
    FailedLoad { "Missing", [] (const juce::File&, TemporaryTestFolder& f) { return f.child ("Gone.ktpreset"); },
                 true, "Invalid, truncated or oversized Evolve buffer file" },
    FailedLoad { "BufferAsPreset", [] (const juce::File&, TemporaryTestFolder& f) { return writeBufferFile (f.child ("School.ktpreset"), 2, true); },
                 true, "Choose a Kestrimon preset file" },
    FailedLoad { "BufferWithoutAudio", [] (const juce::File&, TemporaryTestFolder& f) { return writeBufferFile (f.child ("Empty.ktevolve"), 2, false); },
                 false, "This file has no captured school" },
    FailedLoad { "ImpulseOfCornerNine", [] (const juce::File& saved, TemporaryTestFolder&)
                 {
                     // Sets corner 9 on the first IR child of an otherwise valid preset; the load
                     // rejects that reference.
                     editPreset (saved, [] (juce::ValueTree& preset) { preset.getChildWithName ("IR").setProperty ("corner", 9, nullptr); });
                     return saved;
                 }, true, "Invalid impulse reference" },
    FailedLoad { "UnknownGeneratedImpulse", [] (const juce::File& saved, TemporaryTestFolder&)
                 {
                     editPreset (saved, [] (juce::ValueTree& preset)
                     {
                         // Turns the first IR into a reference-only factory impulse with
                         // factoryVersion 99, a version the loader reports as unsupported.
                         preset.getChildWithName ("IR").setProperty ("factory", true, nullptr).setProperty ("referenceOnly", true, nullptr)
                             .setProperty ("factoryVersion", 99, nullptr);
                     });
                     return saved;
                 }, true, "Unsupported generated impulse version" },
    FailedLoad { "DeletedEvolveBuffer", [] (const juce::File& saved, TemporaryTestFolder& f)
                 {
                     // The capture is named as the companion of Room.ktpreset, and it is deleted
                     // after its path is stored. This leaves neither the stored file nor a file
                     // beside the preset to load.
                     const auto capture = writeBufferFile (f.child ("Room.Freeze.ktevolve"), 2, true);
                     editPreset (saved, [&] (juce::ValueTree& preset) { preset.setProperty ("evolveBufferPath", capture.getFullPathName(), nullptr); });
                     capture.deleteFile();
                     return saved;
                 }, true, "Missing or invalid Evolve buffer: Room.Freeze.ktevolve" },
    FailedLoad { "EvolveBufferWithoutAudio", [] (const juce::File& saved, TemporaryTestFolder& f)
                 {
                     // The stored capture exists but has no audio, and it gets the same sentence
                     // as a missing one.
                     const auto capture = writeBufferFile (f.child ("Quiet.ktevolve"), 2, false);
                     editPreset (saved, [&] (juce::ValueTree& preset) { preset.setProperty ("evolveBufferPath", capture.getFullPathName(), nullptr); });
                     return saved;
                 }, true, "Missing or invalid Evolve buffer: Quiet.ktevolve" },
    FailedLoad { "EvolveBufferIsAFifo", [] (const juce::File& saved, TemporaryTestFolder& f)
                 {
                     // A FIFO at the stored path. The load reports it as invalid and still ends in
                     // one pass.
                     const auto fifo = f.child ("Pipe.ktevolve");
                     ::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600);
                     editPreset (saved, [&] (juce::ValueTree& preset) { preset.setProperty ("evolveBufferPath", fifo.getFullPathName(), nullptr); });
                     return saved;
                 }, true, "Missing or invalid Evolve buffer: Pipe.ktevolve" }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

//==============================================================================
enum class Ending { prepare, release, inactiveAtRequest, audioServes };

struct CapturedLoad : FileJobs, ::testing::WithParamInterface<Ending>
{
    // The hand-over does not depend on the corners' impulses: short ones keep each
    // preparation cheap.
    void SetUp() override
    {
        // Base SetUp first, so the builder is already stopped when the corners get their short
        // impulses.
        FileJobs::SetUp();
        kestrimon::test::giveCornersShortImpulses (p);
    }

    void prepare()
    {
        // The builder is stopped again after prepareToPlay, so passes stay manual whatever
        // preparation does to the builder.
        p.prepareToPlay (rate, 256);
        Access::stopBuilder (p);
    }

    void processBlock()
    {
        // One silent stereo block of 256 frames. Its content does not matter; the call only gives
        // the audio side its turn.
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }
};

// A buffer with captured audio waits (without blocking the builder) until the audio side has
// installed it; preparation or deactivation hands it back, and the job ends cancelled.
TEST_P (CapturedLoad, WaitsForTheAudioSideUntilItServesOrIsCancelled)
{
    const auto ending = GetParam();

    // Four fish, each with captured audio, so the load has to hand the school to the audio side.
    const auto file = writeBufferFile (folder.child ("School.ktevolve"), 4, true);
    prepare();
    // In this case nothing is active when the request arrives, so there is no audio side to hand
    // over to.
    if (ending == Ending::inactiveAtRequest)
        p.releaseResources();

    ASSERT_TRUE (p.requestFileJob (file, false, false, false));
    // The first pass either ends the job, in the inactive case, or leaves it waiting with the
    // buffer pending.
    Access::runFileJob (p);
    if (ending == Ending::inactiveAtRequest)
    {
        EXPECT_FALSE (p.isFileJobBusy()) << "no audio runs to serve it";
        EXPECT_EQ (status(), "Buffer operation cancelled: audio configuration or capture changed");
        return;
    }

    // Three more passes neither finish the job nor clear the pending buffer. Each pass returns
    // while the job waits instead of blocking the builder.
    for (int pass = 0; pass < 3; ++pass)
        Access::runFileJob (p);
    EXPECT_TRUE (p.isFileJobBusy());
    EXPECT_EQ (status(), "Loading / preparing captured school");
    EXPECT_NE (p.getEvolveEngine().pendingBuffer.load(), nullptr);

    switch (ending)
    {
        case Ending::prepare:  prepare(); break;
        case Ending::release:  p.releaseResources(); break;
        case Ending::audioServes:
            // Each poll processes one block and then runs one pass. The job ends only after the
            // audio side has taken the pending buffer and a later pass has seen that.
            ASSERT_TRUE (waitUntil ([&] { processBlock(); Access::runFileJob (p); return ! p.isFileJobBusy(); }));
            EXPECT_EQ (status(), "Loaded School.ktevolve");
            EXPECT_EQ (p.getEvolveBufferPath(), file.getFullPathName());
            // Loading a buffer switches evolve on and applies the buffer's settings, such as the
            // 0.7 that writeBufferFile stored.
            EXPECT_EQ (raw ("evolve"), 1.0f);
            EXPECT_FLOAT_EQ (raw ("evolvemix"), 0.7f);
            return;
        // Already returned above; listed so the switch names every enumerator.
        case Ending::inactiveAtRequest: break;
    }
    // Re-preparation or release has taken the pending buffer back before any further pass.
    EXPECT_EQ (p.getEvolveEngine().pendingBuffer.load(), nullptr);
    Access::runFileJob (p);
    EXPECT_FALSE (p.isFileJobBusy());
    EXPECT_EQ (status(), "Buffer operation cancelled: audio configuration or capture changed");
    // A cancelled load leaves no Evolve buffer path behind.
    EXPECT_TRUE (p.getEvolveBufferPath().isEmpty());
}

std::string endingName (const ::testing::TestParamInfo<Ending>& info)
{
    // Indexed by the enumerator's value, so this order must follow the order of Ending.
    const char* names[] = { "CancelledByPreparation", "CancelledByDeactivation", "InactiveAtRequest", "ServedByTheAudio" };
    return names[(int) info.param];
}

INSTANTIATE_TEST_SUITE_P (FileJobs, CapturedLoad,
                          ::testing::Values (Ending::prepare, Ending::release, Ending::inactiveAtRequest, Ending::audioServes),
                          endingName);

//==============================================================================
// A bare buffer is saved only when every fish has finished its capture, or with the hold on.
TEST_F (FileJobs, ABufferSaveNeedsTheWholeSchoolCapturedOrTheHold)
{
    // completed, capturing and waiting are fish counts published on the rows, hold switches
    // Spectral Hold, and accepted is the expected answer to the save request.
    struct Case { int completed, capturing, waiting; bool hold, accepted; };
    // With 64 fish: 63 completed is refused and 64 is accepted. 64 plus one fish still capturing
    // or waiting is refused, none completed is refused, and 63 with hold is accepted.
    const Case cases[] = {
        { 63, 0, 0, false, false }, { 64, 0, 0, false, true }, { 64, 1, 0, false, false },
        { 64, 0, 1, false, false }, { 0, 0, 0, false, false }, { 63, 0, 0, true, true },
    };
    // The school size that the completed count is compared against.
    set ("evolvefish", 64.0f);
    auto& engine = p.getEvolveEngine();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.completed) + " completed, hold " + juce::String ((int) c.hold));
        p.setParameterValue ("evolvespectralhold", c.hold ? 1.0f : 0.0f);
        // Sets both the hold parameter and the engine's readiness flag, so the hold case presents
        // hold fully engaged.
        engine.spectralHoldReady.store (c.hold);
        // Spread over the rows as the fish rows publish them.
        for (int r = 0; r < EvolveEngine::numRows; ++r)
        {
            // Every row gets completed / numRows, and the first completed % numRows rows get one
            // more, so the rows always add up to completed.
            engine.rowCompleted[(size_t) r].store (c.completed / EvolveEngine::numRows + (r < c.completed % EvolveEngine::numRows ? 1 : 0));
            // The capturing and waiting fish each sit on a single row. Every other row is stored
            // as zero, so counts from the previous case never carry over.
            engine.rowCapturing[(size_t) r].store (r == 5 ? c.capturing : 0);
            engine.rowWaiting[(size_t) r].store (r == 9 ? c.waiting : 0);
        }
        // A refused request sets the status sentence; an accepted one starts a job that must be
        // drained before the next case.
        EXPECT_EQ (p.requestFileJob (folder.child ("School.ktevolve"), true, false, false), c.accepted);
        if (c.accepted)
        {
            Access::runFileJob (p); // no audio runs: the hand-over comes straight back
            EXPECT_FALSE (p.isFileJobBusy());
        }
        else
        {
            EXPECT_EQ (status(), "Capture the Grain school or engage Spectral Hold before saving a buffer");
        }
    }
}

TEST (FileJobNames, TheFreezeCaptureSitsBesideItsPreset)
{
    struct Case { const char* preset; const char* capture; };
    const Case cases[] = {
        { "/presets/Room.ktpreset", "/presets/Room.Freeze.ktevolve" },
        { "/presets/My.Hall v2.ktpreset", "/presets/My.Hall v2.Freeze.ktevolve" },
        { "/sounds/Dark.ktsound", "/sounds/Dark.Freeze.ktevolve" },
    };
    // Only the last extension is replaced, with .Freeze.ktevolve in the same folder. Dots in the
    // stem, as in My.Hall v2, are kept, and the sound and preset extensions are treated alike.
    for (const auto& c : cases)
        EXPECT_EQ (KestrimonProcessor::companionCaptureFile (juce::File (c.preset)).getFullPathName(), c.capture);
}

// The lock name hashes the lower-cased path: "/a" → 47 × 101 + 97 = 0x12ec.
TEST (FileJobNames, ThePresetLockIgnoresLetterCase)
{
    EXPECT_EQ (KestrimonProcessor::presetFileLockName (juce::File ("/a")), "KestrimonPresetFile-12ec");
    // Upper case hashes like lower case, so both spellings name one lock.
    EXPECT_EQ (KestrimonProcessor::presetFileLockName (juce::File ("/A")), "KestrimonPresetFile-12ec");
    const auto lower = KestrimonProcessor::presetFileLockName (juce::File ("/home/me/presets/room.ktpreset"));
    EXPECT_EQ (KestrimonProcessor::presetFileLockName (juce::File ("/Home/ME/Presets/Room.KTPRESET")), lower);
    // A single extra character in the path gives a different name.
    EXPECT_NE (KestrimonProcessor::presetFileLockName (juce::File ("/home/me/presets/room2.ktpreset")), lower);
    // The hex suffix is written without leading zeros.
    EXPECT_FALSE (lower.fromFirstOccurrenceOf ("-", false, false).startsWith ("0"));
}

// Another process holds the lock of the same path spelt in other letter case: the load and the
// save each give up after 3 s with their own sentence and leave the file alone.
TEST_F (FileJobs, APathHeldByAnotherProcessInOtherLetterCaseIsRefused)
{
    const auto file = savedPreset ("Hall.ktpreset");
    const auto bytes = kestrimon::test::readAllBytes (file);
    const auto otherCase = folder.child ("HALL.KTPRESET");
    {
        // A scoped enter with a zero wait, left at once. It is done in this process before the
        // helper process starts on the lock's file.
        InterProcessFileLock makeFolder (KestrimonProcessor::presetFileLockName (otherCase));
        ASSERT_TRUE (makeFolder.enter (0));
    }
    // The helper process holds the lock of the HALL.KTPRESET spelling. Lock names ignore case, so
    // this is also the lock of Hall.ktpreset.
    kestrimon::test::LockHoldingProcess other (
        InterProcessFileLock::getLockFile (KestrimonProcessor::presetFileLockName (otherCase)).getFullPathName().toStdString());
    ASSERT_TRUE (other.holding);

    set ("depth", 0.4f);
    // The load is refused: depth stays at 0.4 instead of the file's 0.7.
    EXPECT_TRUE (run (file, false, true, false));
    EXPECT_EQ (status(), "Another instance is saving this file. Try again.");
    EXPECT_FLOAT_EQ (raw ("depth"), 0.4f);

    EXPECT_TRUE (run (file, true, true, false));
    EXPECT_EQ (status(), "Another instance is using this file. Try again.");
    // The refused save leaves every byte of the file as it was.
    EXPECT_EQ (kestrimon::test::readAllBytes (file), bytes);

    other.stop();
    // Once the other process lets go, the same save goes through.
    EXPECT_TRUE (run (file, true, true, false));
    EXPECT_EQ (status(), "Saved Hall.ktpreset");
}

//==============================================================================
// A portable sound embeds its audio and names no file or folder of this machine.
TEST_F (FileJobs, APortableSoundCarriesNoPaths)
{
    const auto samples = folder.makeFolder ("Samples");
    const auto wav = kestrimon::test::writeDecayingTone (samples.getChildFile ("Tone.wav"), rate, 4800, 0.1f, 4.0f);
    // With a sample folder set, the path preset saved later records it; the portable sound must
    // not.
    p.setSampleFolder (samples.getFullPathName(), false);
    p.requestCornerSource (2, wav.getFullPathName());
    // The builder runs only long enough for the corner-2 load to finish (no longer pending, with
    // the expected path), then stops so later passes are manual again.
    Access::startBuilder (p);
    ASSERT_TRUE (waitUntil ([&] { const auto c = p.getCornerSource (2); return ! c.loadPending && c.path == wav.getFullPathName(); }));
    Access::stopBuilder (p);

    const auto sound = folder.child ("Tone.ktsound");
    // save true, preset false, portable true: saved as a sound.
    ASSERT_TRUE (run (sound, true, false, true));
    EXPECT_EQ (status(), "Saved Tone.ktsound");
    const auto tree = presetTree (sound);
    ASSERT_TRUE (tree.isValid());
    EXPECT_TRUE ((bool) tree["portableSound"]);
    // None of the path-carrying properties is present, not even with an empty value.
    for (auto* name : { "evolveBufferPath", "sampleFolder", "sampleFolders" })
        EXPECT_FALSE (tree.hasProperty (name)) << name;
    int impulses = 0;
    // Every IR child is embedded: it has no path and is not reference-only.
    for (const auto child : tree)
        if (child.hasType ("IR"))
        {
            ++impulses;
            EXPECT_FALSE (child.hasProperty ("path")) << "corner " << (int) child["corner"];
            EXPECT_FALSE ((bool) child["referenceOnly"]);
        }
    // One IR child for each corner.
    EXPECT_EQ (impulses, KestrimonProcessor::numCorners);

    // The same state as a path preset names the file and the folder.
    const auto preset = folder.child ("Tone.ktpreset");
    // Same processor state, saved with portable false.
    ASSERT_TRUE (run (preset, true, true, false));
    const auto pathTree = presetTree (preset);
    EXPECT_FALSE ((bool) pathTree.getProperty ("portableSound", false));
    EXPECT_EQ (pathTree["sampleFolder"].toString(), samples.getFullPathName());
    bool named = false;
    for (const auto child : pathTree)
        named = named || (child.hasType ("IR") && child["path"].toString() == wav.getFullPathName());
    EXPECT_TRUE (named);
}

// A description that cannot be stored leaves the preset saved and says both.
TEST_F (FileJobs, ADescriptionThatCannotBeStoredStillSavesThePreset)
{
    const auto file = folder.child ("Told.ktpreset");
    // A description of 1100 characters is passed with the save.
    EXPECT_TRUE (run (file, true, true, false, juce::String::repeatedString ("a", 1100)));
    EXPECT_EQ (status(), "Saved Told.ktpreset. The description is too long.");
    // The preset is still written and readable, and it becomes the active preset despite the
    // warning.
    EXPECT_TRUE (presetTree (file).isValid());
    EXPECT_EQ (p.getActivePresetFile(), file.getFullPathName());
}

// A write that cannot replace the target reports the writer's sentence and leaves it as it was.
TEST_F (FileJobs, AFailedWriteKeepsWhatWasThere)
{
    // A folder holds the target name, so the save cannot replace it. Its inner file with the bytes
    // "keep" must survive.
    const auto target = folder.makeFolder ("Taken.ktpreset");
    folder.writeBytes ("Taken.ktpreset/inside", "keep");
    EXPECT_TRUE (run (target, true, true, false));
    // The writer's sentence says buffer file even for a preset save.
    EXPECT_EQ (status(), "Could not replace buffer file");
    EXPECT_EQ (kestrimon::test::readAllBytes (target.getChildFile ("inside")), "keep");
    // A failed save does not make the target the active preset.
    EXPECT_TRUE (p.getActivePresetFile().isEmpty());
}

//==============================================================================
// Saving over the active preset: only that file, and only a preset or sound that may be
// written, or a missing one in a folder that exists; never a FIFO, a device or a folder.
TEST_F (FileJobs, OverwritingTheActivePresetNeedsAWritablePresetFile)
{
    // The FIFO is the target of Link.ktpreset, and Null.ktpreset is a link to a device. None of
    // them may be written.
    const auto fifo = folder.child ("Pipe.ktpreset");
    ::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600);
    const auto link = folder.child ("Link.ktpreset");
    ::symlink (fifo.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8());
    const auto device = folder.child ("Null.ktpreset");
    ::symlink ("/dev/null", device.getFullPathName().toRawUTF8());

    // active is the file set as the active preset, and asked is the file passed to
    // overwriteActivePreset.
    struct Case { const char* name; juce::File active, asked; bool accepted; };
    // Each case sets the active file itself, so the active file this save leaves behind does not
    // matter.
    const auto existing = savedPreset ("Mine.ktpreset");
    const Case cases[] = {
        { "TheActivePreset", existing, existing, true },
        { "ASound", folder.writeBytes ("Mine.ktsound", "x"), folder.child ("Mine.ktsound"), true },
        { "NotTheActiveOne", existing, folder.child ("Other.ktpreset"), false },
        { "MissingInAFolderThatExists", folder.child ("New.ktpreset"), folder.child ("New.ktpreset"), true },
        { "MissingFolder", folder.child ("none/New.ktpreset"), folder.child ("none/New.ktpreset"), false },
        { "AFifo", fifo, fifo, false },
        { "ALinkToAFifo", link, link, false },
        { "AFolder", folder.makeFolder ("Dir.ktpreset"), folder.child ("Dir.ktpreset"), false },
        { "ALinkToADevice", device, device, false },
        { "NotAPreset", folder.writeBytes ("Room.wav", "x"), folder.child ("Room.wav"), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Access::setActivePresetFile (p, c.active.getFullPathName());
        // Acceptance is decided at request time, and every refusal gets the same sentence.
        EXPECT_EQ (p.overwriteActivePreset (c.asked), c.accepted);
        if (! c.accepted)
        {
            EXPECT_EQ (status(), "Choose Save as to save a writable copy.");
            continue;
        }
        // ASound is accepted although its content is just "x", and MissingInAFolderThatExists
        // creates the file. Both end in one pass, since no captured school is involved.
        Access::runFileJob (p);
        EXPECT_EQ (status(), "Saved " + c.asked.getFileName());
        EXPECT_TRUE (presetTree (c.asked).isValid());
    }
}

//==============================================================================
// A preset saved with a captured school writes its Freeze capture beside it and names it;
// loading it back installs that school.
TEST_F (FileJobs, APresetWithACaptureWritesAndReadsItsFreezeCompanion)
{
    // Set before preparing: with the builder stopped, only preparation makes a fish's pages
    // resident, and a fish runs only once they are.
    set ("evolvefish", 8.0f);
    // With evolve on, the save below has a captured school to write beside the preset.
    set ("evolve", 1.0f);
    p.prepareToPlay (rate, 256);
    Access::stopBuilder (p);
    // The capture only proceeds while blocks are processed, so noise is fed until all 8 fish
    // report completed.
    p.getEvolveEngine().requestCapture();
    juce::AudioBuffer<float> noise (2, 256);
    juce::MidiBuffer midi;
    // Seed 7 gives the same noise on every run.
    juce::Random random (7);
    // Each call refills both channels with new values in [-0.5, 0.5) and processes them as one
    // block.
    auto processNoise = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                noise.setSample (ch, i, random.nextFloat() - 0.5f);
        p.processBlock (noise, midi);
    };
    ASSERT_TRUE (waitUntil ([&] { processNoise(); return p.getEvolveEngine().collectRowStats().completed >= 8; }));

    const auto file = folder.child ("Frozen.ktpreset");
    ASSERT_TRUE (p.requestFileJob (file, true, true, false));
    // The save waits on the audio side, so blocks keep being processed between passes until it
    // ends.
    ASSERT_TRUE (waitUntil ([&] { processNoise(); Access::runFileJob (p); return ! p.isFileJobBusy(); }));
    EXPECT_EQ (status(), "Saved Frozen.ktpreset");
    const auto companion = folder.child ("Frozen.Freeze.ktevolve");
    EXPECT_TRUE (companion.existsAsFile());
    // The saved tree names the companion by its full path, and the processor adopts that path as
    // its own.
    EXPECT_EQ (presetTree (file)["evolveBufferPath"].toString(), companion.getFullPathName());
    EXPECT_EQ (p.getEvolveBufferPath(), companion.getFullPathName());

    ASSERT_TRUE (p.requestFileJob (file, false, true, false));
    // The load back also waits on the audio side, which installs the companion's school.
    ASSERT_TRUE (waitUntil ([&] { processNoise(); Access::runFileJob (p); return ! p.isFileJobBusy(); }));
    EXPECT_EQ (status(), "Loaded Frozen.ktpreset");
}

//==============================================================================
/** "Room.ktpreset", saved beside its capture "Room.Freeze.ktevolve" (which it names), and where
    the two lie when the preset is loaded. */
struct CompanionCase
{
    // Test-name suffix for the case.
    const char* name;
    /** Rearranges the saved pair inside the folder; returns the preset file to load. */
    std::function<juce::File (const juce::File& preset, const juce::File& capture, TemporaryTestFolder&)> arrange;
    // Exact status expected once the load has ended.
    const char* sentence;
    const char* capture; // the capture the loaded state names, relative to the folder; null when the load fails
};

struct MovedCompanions : FileJobs, ::testing::WithParamInterface<CompanionCase> {};

// Creates the target's parent folder first. The target is returned even when the move fails; the
// failure is recorded by the EXPECT.
juce::File moveTo (const juce::File& file, const juce::File& target)
{
    target.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.moveFileTo (target)) << target.getFullPathName();
    return target;
}

// The stored path is read while anything is there; once nothing is, the capture beside the
// preset is, so a preset moved or copied together with its capture loads it. A later save names
// the capture beside the preset.
TEST_P (MovedCompanions, LoadTheStoredCaptureElseTheOneBesideThePreset)
{
    // Set before preparing: with the builder stopped, only preparation makes a fish's pages
    // resident, and a fish runs only once they are.
    set ("evolvefish", 2.0f);
    set ("evolve", 1.0f);
    // The preset is saved while evolve is on with 2 fish and depth 0.7. Its capture is written
    // afterwards, and its path is stored in the preset.
    const auto saved = savedPreset();
    const auto capture = writeBufferFile (folder.child ("Room.Freeze.ktevolve"), 2, true);
    editPreset (saved, [&] (juce::ValueTree& t) { t.setProperty ("evolveBufferPath", capture.getFullPathName(), nullptr); });
    const auto preset = GetParam().arrange (saved, capture, folder);

    // Prepared only after the files are arranged, then the builder is stopped again so each pass
    // is driven by serve.
    p.prepareToPlay (rate, 256);
    Access::stopBuilder (p);
    // Depth now differs from the file's 0.7, so a failed load must leave 0.3.
    set ("depth", 0.3f);
    const auto before = p.computePresetFingerprint();
    const auto active = p.getActivePresetFile();
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    // One silent block and then one pass; returns true once the job has ended.
    const auto serve = [&]
    {
        block.clear();
        p.processBlock (block, midi);
        Access::runFileJob (p);
        return ! p.isFileJobBusy();
    };

    ASSERT_TRUE (p.requestFileJob (preset, false, true, false));
    ASSERT_TRUE (waitUntil (serve));
    EXPECT_EQ (status(), juce::String (GetParam().sentence));
    // A null capture marks an expected failure: the state, the fingerprint and the active file
    // must all be untouched.
    if (GetParam().capture == nullptr)
    {
        EXPECT_FLOAT_EQ (raw ("depth"), 0.3f);
        EXPECT_EQ (p.computePresetFingerprint(), before);
        EXPECT_EQ (p.getActivePresetFile(), active);
        return;
    }
    EXPECT_FLOAT_EQ (raw ("depth"), 0.7f);
    EXPECT_EQ (p.getActivePresetFile(), preset.getFullPathName());
    // The expected capture is resolved inside the test folder; it is either the stored path or the
    // companion beside the moved preset.
    EXPECT_EQ (p.getEvolveBufferPath(), folder.child (GetParam().capture).getFullPathName());
    // The stored fish play at once; a capture of their own would take a tenth of a second.
    serve();
    // Right after one more block, both stored fish count as completed.
    EXPECT_EQ (p.getEvolveEngine().collectRowStats().completed, 2);

    ASSERT_TRUE (p.overwriteActivePreset (preset));
    ASSERT_TRUE (waitUntil (serve));
    EXPECT_EQ (status(), "Saved " + preset.getFileName());
    // After overwriting, the stored path is the companion beside the preset, even when the load
    // read a capture from elsewhere.
    EXPECT_EQ (presetTree (preset)["evolveBufferPath"].toString(), KestrimonProcessor::companionCaptureFile (preset).getFullPathName());
}

INSTANTIATE_TEST_SUITE_P (FileJobs, MovedCompanions, ::testing::Values (
    CompanionCase { "InPlace", [] (const juce::File& preset, const juce::File&, TemporaryTestFolder&) { return preset; },
                    "Loaded Room.ktpreset", "Room.Freeze.ktevolve" },
    CompanionCase { "PairMovedToAnotherFolder", [] (const juce::File& preset, const juce::File& capture, TemporaryTestFolder& f)
                    {
                        // Both files move together. The stored path then names nothing, so the
                        // capture beside the moved preset is loaded.
                        moveTo (capture, f.child ("Elsewhere/Room.Freeze.ktevolve"));
                        return moveTo (preset, f.child ("Elsewhere/Room.ktpreset"));
                    }, "Loaded Room.ktpreset", "Elsewhere/Room.Freeze.ktevolve" },
    CompanionCase { "PairRenamedInAnotherFolder", [] (const juce::File& preset, const juce::File& capture, TemporaryTestFolder& f)
                    {
                        // The pair is renamed as well: Hall.ktpreset finds Hall.Freeze.ktevolve.
                        moveTo (capture, f.child ("Shared/Hall.Freeze.ktevolve"));
                        return moveTo (preset, f.child ("Shared/Hall.ktpreset"));
                    }, "Loaded Hall.ktpreset", "Shared/Hall.Freeze.ktevolve" },
    CompanionCase { "PresetMovedWithoutItsCapture", [] (const juce::File& preset, const juce::File& capture, TemporaryTestFolder& f)
                    {
                        // Nothing is at the stored path and nothing is beside the preset; the
                        // sentence names the capture's file name.
                        capture.deleteFile();
                        return moveTo (preset, f.child ("Elsewhere/Room.ktpreset"));
                    }, "Missing or invalid Evolve buffer: Room.Freeze.ktevolve", nullptr },
    CompanionCase { "CompanionWithoutAudio", [] (const juce::File& preset, const juce::File& capture, TemporaryTestFolder& f)
                    {
                        capture.deleteFile();
                        // The only capture left sits beside the preset and has no audio, and it is
                        // rejected.
                        writeBufferFile (f.makeFolder ("Elsewhere").getChildFile ("Room.Freeze.ktevolve"), 2, false);
                        return moveTo (preset, f.child ("Elsewhere/Room.ktpreset"));
                    }, "Missing or invalid Evolve buffer: Room.Freeze.ktevolve", nullptr },
    CompanionCase { "StoredCaptureWinsOverADifferentCompanion", [] (const juce::File& preset, const juce::File&, TemporaryTestFolder& f)
                    {
                        // The stored capture still exists at its old path, so it is loaded, and
                        // the audio-less file beside the moved preset is never read.
                        writeBufferFile (f.makeFolder ("Elsewhere").getChildFile ("Room.Freeze.ktevolve"), 2, false);
                        return moveTo (preset, f.child ("Elsewhere/Room.ktpreset"));
                    }, "Loaded Room.ktpreset", "Room.Freeze.ktevolve" },
    CompanionCase { "StoredCaptureWithoutAudioIsNotPassedOver", [] (const juce::File& preset, const juce::File& capture, TemporaryTestFolder& f)
                    {
                        // A good copy goes beside the moved preset, and the original is then
                        // rewritten without audio. The stored path still points at a file, so that
                        // file is read and rejected, and the good copy is not tried.
                        EXPECT_TRUE (capture.copyFileTo (f.makeFolder ("Elsewhere").getChildFile ("Room.Freeze.ktevolve")));
                        writeBufferFile (capture, 2, false);
                        return moveTo (preset, f.child ("Elsewhere/Room.ktpreset"));
                    }, "Missing or invalid Evolve buffer: Room.Freeze.ktevolve", nullptr }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

} // namespace file_job_test
