#include "core/KestrimonProcessor.h"
#include "support/AudioFileFixtures.h"
#include "support/ProcessorAccess.h"
#include "support/TemporaryTestFolder.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

// Edit scopes and the undo history through the processor's own operations, with the builder
// running unless a test stops it to hold a step pending.

namespace processor_undo_test
{
using Access = KestrimonProcessorTestAccess;
using kestrimon::test::waitFor;

struct ProcessorUndo : ::testing::Test
{
    KestrimonProcessor p { false };

    juce::RangedAudioParameter& parameter (const char* id) { return *p.getParameterState().getParameter (id); }

    void setNormalised (const char* id, float value)
    {
        parameter (id).beginChangeGesture();
        parameter (id).setValueNotifyingHost (value);
        parameter (id).endChangeGesture();
    }

    /** One committed step that moves `id` to `value`. */
    void editStep (const juce::String& label, const char* id, float value)
    {
        auto scope = p.beginEditScope (label);
        ASSERT_TRUE (scope.isOpen());
        setNormalised (id, value);
    }

    std::shared_ptr<const juce::AudioBuffer<float>> cornerAudio (int corner)
    {
        CornerSource copy;
        p.copyCornerSource (corner, copy);
        return copy.sharedAudio;
    }
};

TEST_F (ProcessorUndo, ScopeThatChangesNothingKeepsRedo)
{
    editStep ("Edit", "depth", 0.9f);
    ASSERT_TRUE (p.undo());
    ASSERT_TRUE (p.canRedo());

    {
        auto scope = p.beginEditScope ("Nothing");
        setNormalised ("depth", parameter ("depth").getValue()); // written, but not changed
    }
    EXPECT_FALSE (p.canUndo());
    EXPECT_TRUE (p.canRedo());
    EXPECT_EQ (p.getRedoDescription(), "Edit");
}

TEST_F (ProcessorUndo, NestedScopeRecordsUnderTheOuterLabel)
{
    {
        auto outer = p.beginEditScope ("Outer");
        auto inner = p.beginEditScope ("Inner");
        EXPECT_TRUE (inner.isOpen());
        setNormalised ("rate", 0.8f);
        inner.end();
        EXPECT_FALSE (p.canUndo()) << "only the outermost close commits";
    }
    EXPECT_EQ (p.getUndoDescription(), "Outer");
}

TEST_F (ProcessorUndo, TwentyFifthStepDropsTheOldest)
{
    for (int k = 1; k <= 25; ++k)
        editStep ("Step " + juce::String (k), "depth", (float) k / 100.0f);

    int undone = 0;
    while (p.undo())
        ++undone;
    EXPECT_EQ (undone, 24);
    EXPECT_NEAR (parameter ("depth").getValue(), 0.01f, 1e-6f) << "step 1's result is as far back as undo goes";
    EXPECT_EQ (p.getRedoDescription(), "Step 2");
}

// Parameters, an IR shape and a corner's audio go back and forth as one step, from the
// snapshot's shared audio (no file is read: the file is deleted before undo and redo).
TEST_F (ProcessorUndo, RoundTripRestoresParametersAndCorners)
{
    juce::TemporaryFile wav (".wav");
    kestrimon::test::writeDecayingTone (wav.getFile(), 48000.0, 4800, 0.1f, 4.0f);

    const float depthBefore = parameter ("depth").getValue();
    const auto audioBefore = cornerAudio (3);
    const auto nameBefore = p.getCornerSource (3).name;

    {
        auto scope = p.beginEditScope ("Edit");
        ASSERT_TRUE (scope.isOpen());
        setNormalised ("depth", 0.9f);
        setNormalised ("stretch2", 0.2f);
        p.setIRShape (2, { { 0.3f, 1.5f, 0.1f } });
        p.requestCornerSource (3, wav.getFile().getFullPathName());
    }
    // The step waits for the corner file, then the builder commits it.
    EXPECT_FALSE (p.canUndo());
    ASSERT_TRUE (waitFor ([&] { return p.canUndo(); }));
    EXPECT_EQ (p.getUndoDescription(), "Edit");
    const float stretchAfter = parameter ("stretch2").getValue(); // snapped to the parameter's grid
    const auto audioAfter = cornerAudio (3);
    ASSERT_NE (audioAfter, audioBefore);
    ASSERT_TRUE (wav.getFile().deleteFile());

    ASSERT_TRUE (p.undo());
    EXPECT_FLOAT_EQ (parameter ("depth").getValue(), depthBefore);
    EXPECT_TRUE (p.getIRShape (2).empty());
    EXPECT_EQ (cornerAudio (3), audioBefore);
    EXPECT_EQ (p.getCornerSource (3).name, nameBefore);
    EXPECT_TRUE (p.getCornerSource (3).path.isEmpty());
    EXPECT_FALSE (p.isGroupEditActive());

    ASSERT_TRUE (p.redo());
    EXPECT_FLOAT_EQ (parameter ("depth").getValue(), 0.9f);
    EXPECT_FLOAT_EQ (parameter ("stretch2").getValue(), stretchAfter);
    ASSERT_EQ (p.getIRShape (2).size(), 1u);
    EXPECT_EQ (cornerAudio (3), audioAfter);
    EXPECT_EQ (p.getCornerSource (3).path, wav.getFile().getFullPathName());
    EXPECT_FALSE (p.getCornerSource (3).loadPending);
    EXPECT_EQ (p.getCornerView (3).status, juce::String()) << "nothing was read from the deleted file";
}

// While a closed randomisation waits for its random files, undo and new scopes are refused;
// the step is pushed with its label once the picks are done.
TEST_F (ProcessorUndo, PendingStepRefusesAndCommitsLater)
{
    Access::stopBuilder (p);
    editStep ("Before", "depth", 0.7f);
    {
        auto scope = p.beginEditScope ("Randomize sounds and settings");
        setNormalised ("rate", 0.9f);
        p.requestRandomSamples (0x0f);
    }
    EXPECT_FALSE (p.canUndo());
    EXPECT_FALSE (p.undo());
    EXPECT_EQ (p.getUndoDescription(), "Before");

    auto refused = p.beginEditScope ("Another");
    EXPECT_FALSE (refused.isOpen());
    EXPECT_FALSE (p.isGroupEditActive());
    EXPECT_EQ (p.getStatusMessage(), "The previous sound randomization is still loading.");

    p.clearUndoHistory(); // clears the mask too
    EXPECT_EQ (Access::randomSampleMask (p), 0);
    EXPECT_FALSE (p.canUndo());
    editStep ("After", "depth", 0.2f);
    EXPECT_EQ (p.getUndoDescription(), "After");
}

TEST_F (ProcessorUndo, ScopeRefusedWhileACornerFileLoads)
{
    Access::stopBuilder (p);
    p.requestCornerSource (1, "/nowhere/file.wav");
    auto scope = p.beginEditScope ("Randomize sequence");
    EXPECT_FALSE (scope.isOpen());
    EXPECT_EQ (p.getStatusMessage(), "Wait for the impulses to finish loading before randomizing.");
}

TEST_F (ProcessorUndo, PendingStepCommitsWhenThePicksAreServed)
{
    Access::stopBuilder (p);
    {
        auto scope = p.beginEditScope ("Randomize sounds and settings");
        setNormalised ("rate", 0.9f);
        p.requestRandomSamples (0x01);
    }
    EXPECT_FALSE (p.canUndo());
    // What the builder does once the folder scan has nothing to pick: the bit goes.
    Access::clearRandomSampleMask (p);
    p.commitPendingSnapshot();
    EXPECT_TRUE (p.canUndo());
    EXPECT_EQ (p.getUndoDescription(), "Randomize sounds and settings");
}

// A refused scope names what is still loading: an earlier randomisation's step keeps its own
// sentence; a corner file still loading (dropped, chosen or picked) is a corner file to wait for.
enum class Loading { randomisationStep, cornerFile };

struct RefusalCase
{
    const char* name;
    Loading loading;
    const char* sentence;
};

struct ProcessorUndoRefusal : ProcessorUndo, ::testing::WithParamInterface<RefusalCase> {};

TEST_P (ProcessorUndoRefusal, NamesWhatIsStillLoading)
{
    Access::stopBuilder (p); // nothing loads, so the first operation stays outstanding
    if (GetParam().loading == Loading::randomisationStep)
    {
        auto scope = p.beginEditScope ("Randomize sounds and settings");
        setNormalised ("rate", 0.9f);
        p.requestRandomSamples (0x01);
    }
    else
    {
        p.requestCornerSource (1, "/nowhere/first.wav");
    }
    const auto steps = p.getParameterState().getParameter ("step1")->getValue();

    p.randomiseSequence();

    EXPECT_EQ (p.getStatusMessage(), GetParam().sentence);
    EXPECT_FALSE (p.isGroupEditActive());
    EXPECT_FALSE (p.canUndo());
    EXPECT_EQ (p.getParameterState().getParameter ("step1")->getValue(), steps);
}

INSTANTIATE_TEST_SUITE_P (ProcessorUndo, ProcessorUndoRefusal,
    ::testing::Values (RefusalCase { "RandomiseWhileARandomisationWaits", Loading::randomisationStep,
                                     "The previous sound randomization is still loading." },
                       RefusalCase { "RandomiseWhileACornerFileLoads", Loading::cornerFile,
                                     "Wait for the impulses to finish loading before randomizing." }),
    [] (const auto& row) { return std::string (row.param.name); });

// A corner file load is no undo step, and one that fails changes nothing else: the history
// (both stacks), the corner and the parameters stay as they were, and the corner shows why
// the file did not load.
struct FailedLoadCase
{
    const char* name;
    std::function<juce::File (const kestrimon::test::TemporaryTestFolder&)> makeFile;
    const char* status;
};

struct ProcessorUndoFailedLoad : ProcessorUndo, ::testing::WithParamInterface<FailedLoadCase> {};

juce::File floatWav (const kestrimon::test::TemporaryTestFolder& folder, float sample)
{
    juce::AudioBuffer<float> audio (2, 4800);
    audio.clear();
    audio.setSample (0, 100, sample);
    const auto file = folder.child ("float.wav");
    juce::WavAudioFormat wav;
    return kestrimon::test::writeAudioFile (file, wav, audio, 48000.0, 32) ? file : juce::File();
}

TEST_P (ProcessorUndoFailedLoad, LeavesHistoryCornerAndParametersAsTheyWere)
{
    constexpr int corner = 5;
    kestrimon::test::TemporaryTestFolder folder;
    const auto file = GetParam().makeFile (folder);
    ASSERT_TRUE (file != juce::File());

    editStep ("First", "depth", 0.3f);
    editStep ("Second", "depth", 0.6f);
    ASSERT_TRUE (p.undo());
    const float depth = parameter ("depth").getValue();
    const auto audio = cornerAudio (corner);
    const auto before = p.getCornerSource (corner);

    p.requestCornerSource (corner, file.getFullPathName());
    ASSERT_TRUE (waitFor ([&] { return p.getCornerView (corner).status.isNotEmpty(); })) << "the load was never served";

    EXPECT_EQ (p.getUndoDescription(), "First");
    EXPECT_EQ (p.getRedoDescription(), "Second");
    EXPECT_EQ (cornerAudio (corner), audio);
    const auto after = p.getCornerSource (corner);
    EXPECT_EQ (after.name, before.name);
    EXPECT_EQ (after.path, before.path);
    EXPECT_EQ (after.factoryVersion, before.factoryVersion);
    EXPECT_FALSE (after.loadPending);
    EXPECT_EQ (p.getCornerView (corner).status, GetParam().status);
    EXPECT_FALSE (p.getCornerView (corner).loading);
    EXPECT_EQ (parameter ("depth").getValue(), depth);

    ASSERT_TRUE (p.undo()) << "undo takes back the step before the load";
    EXPECT_FALSE (p.canUndo());
    EXPECT_NE (parameter ("depth").getValue(), depth);
}

INSTANTIATE_TEST_SUITE_P (ProcessorUndo, ProcessorUndoFailedLoad,
    ::testing::Values (
        FailedLoadCase { "CorruptWav", [] (const auto& f) { return f.writeBytes ("broken.wav", "RIFF\x24\0\0\0WAVEjunk, not a wave"); },
                         "Unsupported or empty audio file" },
        FailedLoadCase { "MissingFile", [] (const auto& f) { return f.child ("gone.wav"); }, "Unsupported or empty audio file" },
        FailedLoadCase { "OutOfRangeSamples", [] (const auto& f) { return floatWav (f, 2000.0f); },
                         "Invalid or out-of-range audio samples" }),
    [] (const auto& row) { return std::string (row.param.name); });

} // namespace processor_undo_test
