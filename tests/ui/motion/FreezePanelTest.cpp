/*
 * Tests the freeze panel's controls, texts and per-frame motion without OpenGL. The fixture
 * records every modulation-target binding the panel reports, lays the panel out in a desktop host
 * and parks its pointer override far outside. Tests drive the processor's parameters and the
 * evolve engine's atomics, call updateTexts or advanceFrame, then read labels, bindings, button
 * states and lens geometry back. Buttons and menu results are checked against raw parameter
 * values, the engine's request counters and a listener that counts host notifications. File saving
 * and loading go through a scripted chooser, and the named-save test feeds noise blocks and steps
 * file jobs by hand.
 */
#include "EditorTestSupport.h"

#include "core/KestrimonProcessor.h"
#include "evolve/EvolveEngine.h"
#include "panels/ChooserScript.h"
#include "support/ProcessorAccess.h"
#include "support/TemporaryTestFolder.h"
#include "ui/motion/FreezePanel.h"
#include "ui/panels/PresetBankList.h"

#include <gtest/gtest.h>
#include <map>

namespace freeze_panel_test
{
using namespace kestrimon::test;

/** Counts the host's "something other than a parameter changed" notifications. */
struct HostDisplayLog : juce::AudioProcessorListener
{
    // The listener is registered for the log's whole lifetime and removed in its destructor, so a
    // log declared mid-test counts only what follows it.
    explicit HostDisplayLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostDisplayLog() override { processor.removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Only notifications flagged as non-parameter state changes are counted; plain parameter
        // changes leave the count alone.
        if (details.nonParameterStateChanged)
            ++count;
    }
    juce::AudioProcessor& processor;
    int count = 0;
};

struct FreezeFixture : ::testing::Test
{
    FreezeFixture()
    {
        // The callback is installed before invalidateBinding and updateTexts so the initial
        // binding, done there, is recorded: the map keeps the last id per component and
        // bindingCalls counts every call.
        panel.onBindModulationTarget = [this] (juce::Component* c, const juce::String& id) { bindings[c] = id; ++bindingCalls; };
        panel.invalidateBinding();
        panel.updateTexts();
        panel.setBounds (0, 0, 864, 252);
        host.addAndMakeVisible (panel);
        // The override keeps the lens logic from reacting to the real pointer position during a
        // test.
        panel.pointerOverride = juce::Point<float> (-100.0f, -100.0f); // away, whatever the display's pointer does
    }

    EvolveEngine& engine() { return processor.getEvolveEngine(); }
    float raw (const char* id) { return processor.getRawParameter (id); }
    void set (const char* id, float plain) { setPlain (processor, id, plain); }
    void click (juce::Button& b)
    {
        b.triggerClick();
        deliverPendingMessages();
    }
    /** Frames of the panel's per-frame update. */
    void frames (int n, double dt = 1.0 / 144.0)
    {
        for (int i = 0; i < n; ++i)
            panel.advanceFrame (dt);
    }

    KestrimonProcessor processor { false };
    DesktopHost host { 864, 252 };
    FreezePanel panel { processor };
    std::map<juce::Component*, juce::String> bindings;
    int bindingCalls = 0;
};

TEST_F (FreezeFixture, StartsBoundToTheSchoolWithEveryRungRegistered)
{
    EXPECT_EQ (panel.getBoundFish(), -1);
    EXPECT_EQ (panel.getRungLabel (0), "VARIATION");
    EXPECT_EQ (panel.getRung (1).shortLabel, "SPREAD");
    EXPECT_EQ (panel.getRung (9).getName(), "EVOLVE / MEMORY");
    EXPECT_EQ (bindings[&panel.getRung (0)], "evolvevariation");
    EXPECT_EQ (bindings[&panel.getRung (11)], "evolvesingularity");
    EXPECT_EQ (bindings[&panel.getCollapseRung()], "evolvecollapse");
    // Thirteen entries: the twelve rungs plus the COLLAPSE rung.
    EXPECT_EQ (bindings.size(), 13u);
    EXPECT_FALSE (panel.getLockButton().isVisible());
    EXPECT_FALSE (panel.getStatusDot().isVisible());
    // With no fish selected the lock button is hidden and the fish-count slider is 154 wide; with
    // a fish bound it shrinks to 114 to make room for the lock.
    EXPECT_EQ (panel.getFishCountSlider().getBounds().getWidth(), 154);

    // The rungs hold their parameters' values and write them back.
    set ("evolvetuning", 5.0f);
    EXPECT_NEAR (panel.getRung (2).getValue(), 5.0, 1e-3);
    panel.getRung (3).setValue (-0.4, juce::sendNotificationSync);
    EXPECT_NEAR (raw ("evolvepan"), -0.4f, 1e-3f);
    // A pan of -0.25 is shown as a percentage with its side: "25 L".
    EXPECT_EQ (panel.getRung (3).valueText (-0.25), "25 L");
    EXPECT_EQ (panel.getCollapseRung().valueText (0.42), "42%");

    // Double-click returns the parameter's default (decay 3 s), COLLAPSE returns 0.
    EXPECT_DOUBLE_EQ (panel.getRung (6).getDoubleClickReturnValue(), 3.0);
    EXPECT_DOUBLE_EQ (panel.getCollapseRung().getDoubleClickReturnValue(), 0.0);
}

TEST_F (FreezeFixture, SelectingFishIndexThreeBindsTheGenesOfFishFour)
{
    // The map is cleared so that only the rebinding caused by the fish selection is seen.
    bindings.clear();
    engine().selectedFish.store (3);
    panel.updateTexts();
    EXPECT_EQ (panel.getBoundFish(), 3);
    const char* const labels[] { "POSITION X", "POSITION Y", "POSITION Z", "TUNING DNA", "PAN DNA", "FORMANT DNA",
                                 "CHORUS DNA", "DECAY DNA", "WASH DNA", "BEHAVIOR DNA", "SIZE DNA", "SINGULARITY" };
    const char* const shortLabels[] { "X", "Y", "Z", "TUNING", "PAN", "FORMANT", "CHORUS", "DECAY", "WASH", "BEHAVIOR", "SIZE", "SINGULARITY" };
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ (panel.getRungLabel (i), labels[i]);
        EXPECT_EQ (panel.getRung (i).shortLabel, shortLabels[i]);
        // Rung i binds gene i + 1 of fish index 3, e.g. rung 0 to "dna4gene1" and rung 10 to
        // "dna4gene11"; rung 11 stays on the school's singularity parameter.
        EXPECT_EQ (bindings[&panel.getRung (i)], i == 11 ? juce::String ("evolvesingularity") : "dna4gene" + juce::String (i + 1));
    }
    EXPECT_TRUE (panel.getLockButton().isVisible());
    EXPECT_EQ (panel.getFishCountSlider().getBounds().getWidth(), 114);

    // A gene rung writes the gene, shows two decimals and double-clicks back to 0.
    panel.getRung (4).setValue (0.3, juce::sendNotificationSync);
    EXPECT_NEAR (engine().getGene (3, 4), 0.3f, 1e-3f);
    EXPECT_EQ (panel.getRung (4).valueText (0.3), "0.30");
    EXPECT_DOUBLE_EQ (panel.getRung (4).getDoubleClickReturnValue(), 0.0);

    // The rungs follow the engine's DNA live (mutation, Random DNA).
    engine().setGene (3, 7, -0.6f);
    panel.updateTexts();
    EXPECT_NEAR (panel.getRung (7).getValue(), -0.6, 1e-6);

    // "Edit all fish" goes back to the school.
    HostDisplayLog log (processor);
    panel.handleMenuResult (freeze::editAllFishItem);
    EXPECT_EQ (engine().selectedFish.load(), -1);
    EXPECT_EQ (panel.getBoundFish(), -1);
    EXPECT_EQ (bindings[&panel.getRung (0)], "evolvevariation");
    // Going back to the school sends exactly one non-parameter notification to the host.
    EXPECT_EQ (log.count, 1);
    EXPECT_FALSE (panel.getLockButton().isVisible());
}

TEST_F (FreezeFixture, LoweringTheFishCountBelowTheSelectionGoesBackToAllFish)
{
    engine().selectedFish.store (5);
    panel.updateTexts();
    EXPECT_EQ (panel.getBoundFish(), 5);
    // Three fish is fewer than a selection at index 5 needs, so the next updateTexts clears the
    // selection.
    set ("evolvefish", 3.0f);
    panel.updateTexts();
    EXPECT_EQ (engine().selectedFish.load(), -1);
    EXPECT_EQ (panel.getBoundFish(), -1);
    EXPECT_EQ (panel.getRungLabel (0), "VARIATION");
}

TEST_F (FreezeFixture, SwitchingToSpectralRebindsForTheDecayTipShowsTheDotAndTurnsEvolveOn)
{
    ASSERT_LT (raw ("evolve"), 0.5f);
    const auto grainDecayTip = panel.getRung (6).getTooltip();
    const auto callsBefore = bindingCalls;
    panel.getEngineBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_GT (raw ("evolveengine"), 0.5f);
    EXPECT_GT (raw ("evolve"), 0.5f);
    // Switching engines rebinds all thirteen rungs once each, without changing the bound fish.
    EXPECT_EQ (bindingCalls, callsBefore + 13); // rebound, same fish
    EXPECT_NE (panel.getRung (6).getTooltip(), grainDecayTip);
    EXPECT_TRUE (panel.getRung (6).getTooltip().startsWith ("Decay controls the fade of live spectral energy."));
    EXPECT_TRUE (panel.getStatusDot().isVisible());
    EXPECT_TRUE (panel.getStatusDot().live);
    EXPECT_EQ (panel.getCaptureButton().getButtonText(), "Hold");
    EXPECT_EQ (panel.getCaptureButton().getName(), "Spectral Hold");
    EXPECT_TRUE (panel.getCollapseRung().getTooltip().startsWith ("Collapse pulls the live spectrum"));
}

TEST_F (FreezeFixture, CaptureTurnsEvolveOnAndAsksForOneCaptureOrTogglesTheHold)
{
    const auto captures = engine().captureRequests.load();
    click (panel.getCaptureButton());
    EXPECT_GT (raw ("evolve"), 0.5f);
    // In the grain engine a click asks the engine for exactly one capture.
    EXPECT_EQ (engine().captureRequests.load(), captures + 1);
    EXPECT_EQ (panel.getCaptureStatus(), "ARMED / play audio to capture");

    // Spectral, Evolve off: on again and the hold toggles; no capture is asked for.
    set ("evolve", 0.0f);
    set ("evolveengine", 1.0f);
    click (panel.getCaptureButton());
    EXPECT_GT (raw ("evolve"), 0.5f);
    EXPECT_GT (raw ("evolvespectralhold"), 0.5f);
    click (panel.getCaptureButton());
    EXPECT_LT (raw ("evolvespectralhold"), 0.5f);
    // Both spectral clicks left the capture counter where the first click put it.
    EXPECT_EQ (engine().captureRequests.load(), captures + 1);
}

TEST_F (FreezeFixture, StopDroneSoloMutateAndTheLockWriteTheEngineAndTheHost)
{
    HostDisplayLog log (processor);
    set ("evolve", 1.0f);
    set ("evolvelisten", 1.0f);
    panel.updateTexts();
    ASSERT_TRUE (panel.getStopDroneButton().isEnabled());
    const auto stops = engine().stopRequests.load();
    click (panel.getStopDroneButton());
    EXPECT_EQ (engine().stopRequests.load(), stops + 1);
    EXPECT_LT (raw ("evolve"), 0.5f);
    EXPECT_LT (raw ("evolvelisten"), 0.5f);
    // Stopping turns off both Evolve and listening, so the stop button disables itself.
    EXPECT_FALSE (panel.getStopDroneButton().isEnabled()); // nothing sounds any more
    EXPECT_TRUE (panel.getSoloButton().isEnabled());

    // Solo needs the layer: it turns Evolve on.
    click (panel.getSoloButton());
    EXPECT_GT (raw ("evolvelisten"), 0.5f);
    EXPECT_GT (raw ("evolve"), 0.5f);

    const auto mutations = engine().mutateRequests.load();
    click (panel.getMutateButton());
    EXPECT_EQ (engine().mutateRequests.load(), mutations + 1);
    // By this point exactly one non-parameter notification has been sent, though several
    // parameters changed.
    EXPECT_EQ (log.count, 1);

    engine().selectedFish.store (2);
    panel.updateTexts();
    ASSERT_TRUE (panel.getLockButton().isVisible());
    click (panel.getLockButton());
    // The lock toggles locks[2], the selected fish's entry, between 1 and 0; locking notifies the
    // host once more.
    EXPECT_EQ (engine().locks[2].load(), 1);
    EXPECT_EQ (log.count, 2);
    click (panel.getLockButton());
    EXPECT_EQ (engine().locks[2].load(), 0);
}

TEST_F (FreezeFixture, StepShuffleIsEnabledOnlyWithEvolveAndTheSequencer)
{
    EXPECT_FALSE (panel.getStepShuffleButton().isEnabled());
    set ("evolve", 1.0f);
    panel.updateTexts();
    // Evolve alone is not enough; the sequence parameter must be on too.
    EXPECT_FALSE (panel.getStepShuffleButton().isEnabled());
    set ("sequence", 1.0f);
    panel.updateTexts();
    EXPECT_TRUE (panel.getStepShuffleButton().isEnabled());
    click (panel.getStepShuffleButton());
    EXPECT_GT (raw ("evolvestepshuffle"), 0.5f);
}

TEST_F (FreezeFixture, TheMenuOffersEvolveRandomDnaAllFishAndTheCaptureFiles)
{
    auto menu = panel.buildMenu();
    std::vector<std::pair<int, juce::String>> items;
    std::vector<bool> ticks;
    // Separators are skipped, so the lists hold only real items in menu order.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
        {
            items.emplace_back (it.getItem().itemID, it.getItem().text);
            ticks.push_back (it.getItem().isTicked);
        }
    const std::vector<std::pair<int, juce::String>> expected { { 1, "Evolve enabled" }, { 2, "Random DNA" }, { 3, "Edit all fish" },
                                                               { 4, "Save Freeze capture..." }, { 5, "Load Freeze capture..." } };
    EXPECT_EQ (items, expected);
    EXPECT_FALSE (ticks[0]);
    set ("evolve", 1.0f);
    menu = panel.buildMenu();
    bool firstTicked = false;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID == 1)
            firstTicked = it.getItem().isTicked;
    EXPECT_TRUE (firstTicked);

    HostDisplayLog log (processor);
    panel.handleMenuResult (0); // dismissed: nothing, not even a notification
    EXPECT_GT (raw ("evolve"), 0.5f);
    EXPECT_EQ (log.count, 0);

    // The Evolve item toggles the parameter on each call, whatever its state.
    panel.handleMenuResult (freeze::evolveEnabledItem);
    EXPECT_LT (raw ("evolve"), 0.5f);
    panel.handleMenuResult (freeze::evolveEnabledItem);
    EXPECT_GT (raw ("evolve"), 0.5f);
    const auto randoms = engine().randomiseRequests.load();
    panel.handleMenuResult (freeze::randomDnaItem);
    EXPECT_EQ (engine().randomiseRequests.load(), randoms + 1);
    // The three handled results after the dismissal leave three notifications in the log.
    EXPECT_EQ (log.count, 3);
}

TEST_F (FreezeFixture, SavingAnIncompleteCaptureIsRefusedWithItsSentenceAndALoadRunsAsAFileJob)
{
    // The library's chooser, answered in place of a person; its answers arrive as a dialog's do.
    ChooserScript chooser;
    // answered waits until the chooser has been asked the given number of times and has no answer
    // left, then delivers pending messages so the answer's callback runs.
    const auto answered = [&] (size_t requests) {
        const auto asked = waitUntil ([&] { return chooser.requests.size() == requests && chooser.answers.empty(); });
        deliverPendingMessages(); // the answer itself
        return asked;
    };

    // Cancelled: nothing is asked of the processor.
    chooser.cancel();
    panel.handleMenuResult (freeze::saveCaptureItem);
    ASSERT_TRUE (answered (1));
    EXPECT_EQ (chooser.requests[0].title, "Save Freeze capture");
    EXPECT_NE (chooser.requests[0].flags & juce::FileBrowserComponent::saveMode, 0);
    EXPECT_EQ (chooser.requests[0].patterns, "*.ktevolve");
    EXPECT_EQ (chooser.requests[0].start, getDefaultSoundsFolder().getChildFile ("Freeze capture.ktevolve"));
    // A cancelled chooser starts no file job.
    EXPECT_FALSE (processor.isFileJobBusy());

    // No fish has captured: the processor refuses with its sentence.
    const auto folder = juce::File::createTempFile ("kestrimon-freeze");
    ASSERT_TRUE (folder.createDirectory());
    chooser.answer ({ folder.getChildFile ("Night") });
    panel.handleMenuResult (freeze::saveCaptureItem);
    ASSERT_TRUE (answered (2));
    const juce::String refusal ("Capture the Grain school or engage Spectral Hold before saving a buffer");
    // The refusal may arrive later, so it is polled for; the status message is printed if it never
    // comes.
    ASSERT_TRUE (waitUntil ([&] { return processor.getStatusMessage() == refusal; })) << processor.getStatusMessage();
    EXPECT_FALSE (processor.isFileJobBusy());
    EXPECT_FALSE (folder.getChildFile ("Night.ktevolve").exists());

    // A file that is no capture at all loads nothing and says so; the state stays.
    const auto broken = folder.getChildFile ("broken.ktevolve");
    ASSERT_TRUE (broken.replaceWithText ("not a capture"));
    // A fish count is set before the load so that it can show the broken file changed no state.
    set ("evolvefish", 17.0f);
    chooser.answer ({ broken });
    panel.handleMenuResult (freeze::loadCaptureItem);
    ASSERT_TRUE (answered (3));
    EXPECT_EQ (chooser.requests[2].title, "Load Freeze capture");
    EXPECT_NE (chooser.requests[2].flags & juce::FileBrowserComponent::openMode, 0);
    EXPECT_EQ (chooser.requests[2].start, getDefaultSoundsFolder());
    // Waits for the load job to finish with a status other than the earlier refusal.
    ASSERT_TRUE (waitUntil ([&] { return ! processor.isFileJobBusy() && processor.getStatusMessage() != refusal; }));
    EXPECT_FALSE (processor.getStatusMessage().startsWith ("Loaded"));
    EXPECT_FALSE (processor.getStatusMessage().isEmpty());
    EXPECT_EQ ((int) raw ("evolvefish"), 17);
    folder.deleteRecursively();
}

// A capture saved under the name the user typed: ".ktevolve" is added unless the name already
// ends with it, in any letter case; a dot of the user's ("Pad v1.2") stays part of the name.
TEST_F (FreezeFixture, ASavedCaptureKeepsTheNameTheUserTyped)
{
    struct Case { const char* typed; const char* written; };
    const Case cases[] = {
        { "Pad v1.2", "Pad v1.2.ktevolve" },
        { "Pad.KTEVOLVE", "Pad.KTEVOLVE" },
        { "Pad", "Pad.ktevolve" },
        { "Choir.ktevolve", "Choir.ktevolve" },
        { "Hall.ktpreset", "Hall.ktpreset.ktevolve" },
    };

    // A whole school captured from noise; the builder's file-job step runs here, between blocks.
    set ("evolvefish", 8.0f);
    set ("evolve", 1.0f);
    processor.prepareToPlay (48000.0, 256);
    KestrimonProcessorTestAccess::stopBuilder (processor);
    engine().requestCapture();
    juce::AudioBuffer<float> noise (2, 256);
    juce::MidiBuffer midi;
    // A fixed seed makes the noise, and so the capture, repeat from run to run.
    juce::Random random (11);
    // Each call fills both channels with uniform noise in [-0.5, 0.5) and processes one 256-sample
    // block.
    const auto processNoise = [&] {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                noise.setSample (ch, i, random.nextFloat() - 0.5f);
        processor.processBlock (noise, midi);
    };
    // Blocks are fed until at least eight rows report a completed capture, one per fish.
    ASSERT_TRUE (waitUntil ([&] { processNoise(); return engine().collectRowStats().completed >= 8; }));

    ChooserScript chooser;
    TemporaryTestFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        const auto asked = chooser.requests.size();
        chooser.answer ({ folder.child (c.typed) });
        panel.handleMenuResult (freeze::saveCaptureItem);
        // The save has started once the chooser has been asked again and a file job is busy.
        ASSERT_TRUE (waitUntil ([&] { return chooser.requests.size() == asked + 1 && processor.isFileJobBusy(); }));
        // Blocks keep running and the job is stepped until it finishes, since the job runs only in
        // runFileJob.
        ASSERT_TRUE (waitUntil ([&] {
            processNoise();
            KestrimonProcessorTestAccess::runFileJob (processor);
            return ! processor.isFileJobBusy();
        }));
        EXPECT_EQ (processor.getStatusMessage(), juce::String ("Saved ") + c.written);
        const auto written = folder.child (c.written);
        EXPECT_TRUE (written.existsAsFile());
        EXPECT_GT (written.getSize(), 0);
        // A successful save also records the written file as the processor's evolve buffer path.
        EXPECT_EQ (processor.getEvolveBufferPath(), written.getFullPathName());
    }

    // Nothing else was written: one file a name, with exactly the names above.
    juce::StringArray names;
    // The listing is not recursive and sort(false) is case-sensitive, so the comparison is exact
    // name by name.
    for (const auto& f : folder.get().findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    names.sort (false);
    juce::StringArray expected;
    for (const auto& c : cases)
        expected.add (c.written);
    expected.sort (false);
    // Five names for five cases: no save wrote a second file or overwrote another case's file.
    EXPECT_EQ (names, expected);
    processor.releaseResources();
}

struct RowState
{
    const char* name;
    // Each listed row gets 8 capturing fish and the given progress; holding and armed go into row
    // 0's completed and waiting counters.
    std::vector<std::pair<int, float>> capturingRows; // row, progress (8 fish capturing each)
    int holding, armed;
    const char* status;
    const char* caption;
};

class FreezeEngineTexts : public FreezeFixture, public ::testing::WithParamInterface<RowState> {};

TEST_P (FreezeEngineTexts, TheStatusAndCaptionFollowTheRowCounters)
{
    const auto& c = GetParam();
    set ("evolve", 1.0f);
    for (const auto& [row, progress] : c.capturingRows)
    {
        engine().rowCapturing[(size_t) row].store (8);
        engine().rowProgress[(size_t) row].store (progress);
    }
    engine().rowCompleted[0].store (c.holding);
    engine().rowWaiting[0].store (c.armed);
    panel.updateTexts();
    EXPECT_EQ (panel.getCaptureStatus(), c.status);
    EXPECT_EQ (panel.getCaptureButton().getButtonText(), c.caption);
    EXPECT_EQ (panel.getCaptureButton().getName(), c.status);
    // In the grain engine the capture button never shows as toggled, whichever row state is shown.
    EXPECT_FALSE (panel.getCaptureButton().getToggleState());

    set ("evolve", 0.0f);
    panel.updateTexts();
    EXPECT_EQ (panel.getCaptureStatus(), "Capture enables Freeze; play audio to hold its tail");
    // With Evolve off the totals report no capturing, although the capturing counters set above
    // are untouched.
    EXPECT_EQ (panel.getRowStatTotals().capturing, 0);
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P (Rows, FreezeEngineTexts,
                          ::testing::Values (RowState { "capturing", { { 0, 0.4f }, { 1, 0.5f } }, 0, 0, "CAPTURING / 100-180 ms / 3%", "Capturing" },
                                             RowState { "holding", {}, 64, 0, "HOLDING 64 VOICES / 100-180 ms tail slices", "Re-capture" },
                                             RowState { "armed", {}, 60, 4, "ARMED / play audio to capture", "Armed" },
                                             RowState { "nothing", {}, 0, 0, "ARMED / play audio to capture", "Armed" }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST_F (FreezeFixture, SpectralTextsFollowTheHoldFlags)
{
    set ("evolveengine", 1.0f);
    set ("evolve", 1.0f);
    set ("evolvespectralhold", 1.0f);
    engine().holdPending.store (true);
    panel.updateTexts();
    EXPECT_EQ (panel.getCaptureStatus(), "HOLD ARMED / play audio to freeze");
    EXPECT_EQ (panel.getCaptureButton().getButtonText(), "Hold armed");
    // In the spectral engine the button's toggle state follows the hold parameter, and a pending
    // hold counts as one armed row.
    EXPECT_TRUE (panel.getCaptureButton().getToggleState());
    EXPECT_EQ (panel.getRowStatTotals().armed, 1);
    EXPECT_FALSE (panel.getStatusDot().live);

    engine().holdPending.store (false);
    engine().holdEngaged.store (true);
    panel.updateTexts();
    EXPECT_EQ (panel.getCaptureStatus(), "SPECTRAL HOLD / fish and DNA remain active");
    EXPECT_EQ (panel.getCaptureButton().getButtonText(), "Holding");

    set ("evolve", 0.0f);
    panel.updateTexts();
    EXPECT_EQ (panel.getCaptureStatus(), "SPECTRAL STOPPED");
}

TEST_F (FreezeFixture, TheCapturePulseFollowsTheBeatWhileCapturingOrArmed)
{
    frames (2);
    // Before Evolve is on, nothing pulses.
    EXPECT_EQ (panel.getCaptureButton().pulse, 0.0f);
    set ("evolve", 1.0f);
    engine().rowCapturing[0].store (8);
    panel.updateTexts();
    float lo = 1.0f, hi = 0.0f;
    for (int i = 0; i < 144; ++i) // a second at 120 BPM: two beats
    {
        panel.advanceFrame (1.0 / 144.0);
        lo = juce::jmin (lo, panel.getCaptureButton().pulse);
        hi = juce::jmax (hi, panel.getCaptureButton().pulse);
    }
    // While capturing, the pulse swings between about 0.4 and 1.0.
    EXPECT_NEAR (lo, 0.4f, 0.01f);
    EXPECT_NEAR (hi, 1.0f, 0.01f);

    engine().rowCapturing[0].store (0);
    engine().rowWaiting[0].store (3);
    panel.updateTexts();
    lo = 1.0f, hi = 0.0f;
    for (int i = 0; i < 144; ++i)
    {
        panel.advanceFrame (1.0 / 144.0);
        lo = juce::jmin (lo, panel.getCaptureButton().pulse);
        hi = juce::jmax (hi, panel.getCaptureButton().pulse);
    }
    // While only armed, it swings lower and narrower, between about 0.15 and 0.35.
    EXPECT_NEAR (lo, 0.15f, 0.01f);
    EXPECT_NEAR (hi, 0.35f, 0.01f);
}

TEST_F (FreezeFixture, TheLensWaitsForTheFirstHalfSecondAndStaysOffTheTopRowAndTheEdges)
{
    panel.pointerOverride = juce::Point<float> (400.0f, 130.0f);
    // 60 frames of 1/144 s is about 0.42 s, still short of half a second; 20 more frames reach
    // about 0.56 s.
    frames (60); // 0.42 s
    EXPECT_FALSE (panel.isLensStarted());
    EXPECT_EQ (panel.getCamera().active, 0.0f);
    frames (20);
    EXPECT_TRUE (panel.isLensStarted());
    EXPECT_GT (panel.getHoverAmount(), 0.0f);
    frames (300);
    EXPECT_NEAR (panel.getLensCentre().x, 400.0f, 0.5f);
    // Held long enough over one point, the lens centre reaches the pointer's x and the zoom
    // strength settles at 1.7.
    EXPECT_NEAR (panel.getCamera().strength, 1.7f, 0.01f);

    // The three points lie in the top row, near the left edge and near the right edge; none may
    // start the lens.
    for (const auto p : { juce::Point<float> (400.0f, 60.0f), juce::Point<float> (5.0f, 130.0f), juce::Point<float> (860.0f, 130.0f) })
    {
        panel.resetStrandLens();
        panel.pointerOverride = p;
        frames (30);
        EXPECT_FALSE (panel.isLensStarted()) << p.toString();
        EXPECT_EQ (panel.getHoverAmount(), 0.0f);
    }
}

TEST_F (FreezeFixture, ResettingTheLensIdlesTheZoomAndLaysTheRungsOutUnzoomed)
{
    panel.pointerOverride = juce::Point<float> (700.0f, 140.0f);
    frames (400);
    ASSERT_GT (panel.getCamera().strength, 1.5f);
    ASSERT_NE (panel.getRung (0).getX(), 16 + 64);

    panel.resetStrandLens();
    EXPECT_EQ (panel.getCamera().strength, 1.0f);
    EXPECT_EQ (panel.getCamera().active, 0.0f);
    EXPECT_EQ (panel.getCamera().centreX, 416.0f);
    EXPECT_FALSE (panel.isLensStarted());
    EXPECT_EQ (panel.getHoverAmount(), 0.0f);
    for (int r = 0; r < 12; ++r)
    {
        // Unzoomed, rung r sits at x = 16 + 64 (r + 1), 64 wide, from y 68 to 244, with COLLAPSE
        // in the first slot at x 16.
        EXPECT_EQ (panel.getRung (r).getBounds(), juce::Rectangle<int> (16 + 64 * (r + 1), 68, 64, 176)) << r;
        EXPECT_EQ (panel.getRung (r).lensLight, 0.0f);
    }
    EXPECT_EQ (panel.getCollapseRung().getBounds(), juce::Rectangle<int> (16, 68, 64, 176));
}

TEST_F (FreezeFixture, TheHelixTwistsWithADraggedRungAndSpringsBackAfterTheRelease)
{
    auto& rung = panel.getRung (4);
    const juce::Point<float> at (32.0f, 100.0f);
    rung.strandSpan = -1.0f;
    rung.mouseDown (mouseEventOn (rung, at, leftButton, at));
    rung.mouseDrag (mouseEventOn (rung, at.translated (0.0f, -48.0f), leftButton, at, true)); // a fifth of the range up
    const auto offset = rung.dragOffset();
    // With this span, 48 units up gives an offset of 0.2, that is 240 units per unit of offset.
    EXPECT_NEAR (offset, 0.2f, 1e-3f);
    frames (100);
    // After 100 frames (about 0.69 s) the twist has settled at 0.85 times the drag offset.
    EXPECT_NEAR (panel.getTwist(), 0.85f * offset, 0.01f);
    EXPECT_GT (panel.getRung (4).lensLight, 0.9f); // a dragged rung is fully lit
    rung.mouseUp (mouseEventOn (rung, at.translated (0.0f, -48.0f), {}, at, true));
    frames (150);
    // After release, 150 more frames (about 1.04 s) bring the twist back to zero.
    EXPECT_NEAR (panel.getTwist(), 0.0f, 1e-3f);
}

TEST_F (FreezeFixture, AFrameTimeOfAFifthOfASecondAdvancesByAtMostFiftyMilliseconds)
{
    const auto before = panel.getClock();
    panel.advanceFrame (0.2);
    // A 0.2 s frame time is clamped to 0.05 s.
    EXPECT_NEAR (panel.getClock() - before, 0.05, 1e-9);
    panel.advanceFrame (0.0);
    // A zero frame time still advances the clock by 1 ms, from 0.050 to 0.051.
    EXPECT_NEAR (panel.getClock() - before, 0.051, 1e-9);
}

TEST_F (FreezeFixture, PointsOnTheStrandHitTheirRungAndTheRestHitsTheRowOrThePanel)
{
    // Unzoomed, rung r (0 COLLAPSE) spans x 16 + 64 r .. 16 + 64 (r + 1) from y 68 to 244.
    for (int r = 0; r < 13; ++r)
    {
        juce::Component* expected = r == 0 ? static_cast<juce::Component*> (&panel.getCollapseRung()) : &panel.getRung (r - 1);
        // Each rung is probed at 2, 32 and 61 units into its 64-unit slot and near its top, middle
        // and bottom.
        for (const auto x : { 16 + 64 * r + 2, 16 + 64 * r + 32, 16 + 64 * r + 61 })
            for (const auto y : { 70, 126, 240 })
                EXPECT_EQ (panel.getComponentAt (x, y), expected) << r << " at " << x << ", " << y;
    }
    EXPECT_EQ (panel.getComponentAt (200, 28), &panel.getCaptureButton());
    EXPECT_EQ (panel.getComponentAt (800, 28), &panel.getMutateButton());
    EXPECT_EQ (panel.getComponentAt (60, 55), &panel.getPresetsButton());
    // Points on the panel's glass and below the rungs hit no child and fall to the panel itself.
    EXPECT_EQ (panel.getComponentAt (468, 56), &panel); // the panel's own glass: its menu
    EXPECT_EQ (panel.getComponentAt (430, 248), &panel); // under the rungs

    // Zoomed towards the right, the rungs there widen and still tile the strand without gaps
    // (each starts where the one before it ends, or under it by less than a unit).
    panel.pointerOverride = juce::Point<float> (780.0f, 140.0f);
    frames (400);
    float previousRight = -1.0f;
    for (int r = 0; r < 13; ++r)
    {
        auto& rung = r == 0 ? static_cast<DnaRung&> (panel.getCollapseRung()) : panel.getRung (r - 1);
        const auto left = (float) rung.getX() + rung.getTransform().getTranslationX();
        if (previousRight >= 0.0f)
        {
            // Each rung must start at or before the previous right edge, allowing 0.001 for
            // rounding, and overlap it by less than one unit.
            EXPECT_LE (left, previousRight + 1.0e-3f) << r;
            EXPECT_GT (left, previousRight - 1.0f) << r;
        }
        previousRight = left + (float) rung.getWidth();
    }
    // With the lens near x 780, rung 10 is drawn wider than its unzoomed 64 units.
    EXPECT_GT (panel.getRung (10).getWidth(), 64);
}
} // namespace freeze_panel_test
