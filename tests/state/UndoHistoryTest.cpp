/*
 * Exercises UndoHistory::push and UndoSnapshot::markChanges on hand-built steps. Each helper step
 * puts one buffer of a given size in MiB on both sides of corner 0, so the held total can be read
 * back through heldAudioBytes. The history tests check the step limit, the audio cap and how a
 * buffer held by several steps is counted. A parameterised suite then edits one after-corner at a
 * time to show which fields mark it as changed.
 */
#include "state/UndoHistory.h"

#include <gtest/gtest.h>

// The undo stacks' limits and what counts as a changed corner, on steps whose corner audio only
// claims a size (the buffers refer to a few samples and are never read).

namespace
{
float fakeSamples[2][4] {};
float* fakeChannels[2] = { fakeSamples[0], fakeSamples[1] };

// Each frame is two 4-byte floats, so 1048576 / 4 / 2 = 131072 frames make exactly 1 MiB, and
// claimedAudio (100) claims 100 MiB.
constexpr int mebibyteSamples = 1024 * 1024 / 4 / 2; // two channels of floats per MiB

/** Audio that claims `mebibytes` MiB. */
std::shared_ptr<const juce::AudioBuffer<float>> claimedAudio (int mebibytes)
{
    return std::make_shared<const juce::AudioBuffer<float>> (fakeChannels, 2, mebibytes * mebibyteSamples);
}

std::unique_ptr<UndoSnapshot> stepWithAudio (const juce::String& label, int mebibytes)
{
    auto step = std::make_unique<UndoSnapshot>();
    step->label = label;
    const auto audio = claimedAudio (mebibytes);
    step->beforeCorners[0].sharedAudio = audio;
    step->afterCorners[0].sharedAudio = audio; // counted once
    return step;
}

std::vector<juce::String> labels (const UndoHistory& history)
{
    std::vector<juce::String> result;
    for (const auto& step : history.undoStack)
        result.push_back (step->label);
    return result;
}
} // namespace

TEST (UndoHistory, TwentyFifthStepDropsTheOldest)
{
    UndoHistory history;
    history.redoStack.push_back (std::make_unique<UndoSnapshot>());
    for (int k = 1; k <= 25; ++k)
        history.push (stepWithAudio (juce::String (k), 0));
    // Twenty-five pushes against a limit of 24 leave steps 2 to 25, so only step 1 has gone.
    ASSERT_EQ (history.undoStack.size(), 24u);
    EXPECT_EQ (history.undoStack.front()->label, "2");
    EXPECT_EQ (history.undoStack.back()->label, "25");
    EXPECT_TRUE (history.redoStack.empty()) << "a new step clears the redo stack";
}

TEST (UndoHistory, AudioCapDropsOldStepsButNeverTheNewest)
{
    UndoHistory history;
    history.push (stepWithAudio ("a", 100));
    history.push (stepWithAudio ("b", 100));
    // Each step's buffer sits on both of its sides yet adds 100 MiB once, so two steps hold 200
    // MiB and not 400.
    EXPECT_EQ (history.heldAudioBytes(), 200ll * 1024 * 1024);
    history.push (stepWithAudio ("c", 100)); // 300 MiB: the oldest goes
    EXPECT_EQ (labels (history), (std::vector<juce::String> { "b", "c" }));

    history.push (stepWithAudio ("huge", 300)); // alone above the cap, and still kept
    EXPECT_EQ (labels (history), (std::vector<juce::String> { "huge" }));
}

TEST (UndoHistory, SharedAudioIsCountedOnce)
{
    UndoHistory history;
    const auto shared = claimedAudio (200);
    for (auto* label : { "a", "b", "c" })
    {
        auto step = stepWithAudio (label, 0);
        step->beforeCorners[3].sharedAudio = shared;
        history.push (std::move (step));
    }
    // All three steps hold the shared buffer, yet it is counted once: 200 MiB rather than 600. The
    // zero-size corner 0 buffers add nothing, so no step is dropped.
    EXPECT_EQ (history.undoStack.size(), 3u);
    EXPECT_EQ (history.heldAudioBytes(), 200ll * 1024 * 1024);
}

struct CornerChangeCase
{
    const char* name;
    std::function<void (CornerSource&)> edit;
    bool changed;
};

struct CornerChanges : ::testing::TestWithParam<CornerChangeCase> {};

TEST_P (CornerChanges, MarkChanges)
{
    UndoSnapshot step;
    const auto audio = claimedAudio (1);
    // Both sides get the same buffer pointer and the same shape, so only the case's edit can make
    // them differ.
    for (auto* side : { &step.beforeCorners, &step.afterCorners })
    {
        (*side)[5].sharedAudio = audio;
        (*side)[5].shape = { { 0.5f, 1.0f, 0.1f } };
    }
    GetParam().edit (step.afterCorners[5]);
    EXPECT_EQ (step.markChanges(), GetParam().changed);
    EXPECT_EQ (step.changed[5], GetParam().changed);
    for (int i : { 0, 4, 6 })
        EXPECT_FALSE (step.changed[(size_t) i]);
}

// Status text and name do not count as a change, while audio, path, factory version and the
// shape's values or length do. OtherAudio shows that a new buffer over the same samples and length
// still counts.
INSTANTIATE_TEST_SUITE_P (UndoSnapshot, CornerChanges, ::testing::Values (
    CornerChangeCase { "Nothing", [] (CornerSource&) {}, false },
    CornerChangeCase { "StatusOnly", [] (CornerSource& c) { c.statusText = "Could not read"; c.name = "other"; }, false },
    CornerChangeCase { "OtherAudio", [] (CornerSource& c) { c.sharedAudio = claimedAudio (1); }, true },
    CornerChangeCase { "OtherFile", [] (CornerSource& c) { c.path = "/tmp/a.wav"; }, true },
    CornerChangeCase { "FactoryVersion", [] (CornerSource& c) { c.factoryVersion = 2; }, true },
    CornerChangeCase { "ShapeGain", [] (CornerSource& c) { c.shape[0].gain = 1.5f; }, true },
    CornerChangeCase { "ShapeCount", [] (CornerSource& c) { c.shape.push_back ({}); }, true }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (UndoSnapshot, ParameterChangesAloneCount)
{
    UndoSnapshot step;
    EXPECT_FALSE (step.markChanges());
    step.values.push_back ({ nullptr, 0.1f, 0.2f });
    EXPECT_TRUE (step.markChanges());
}
