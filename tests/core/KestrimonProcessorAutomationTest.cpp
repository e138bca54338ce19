#include "support/ProcessorAccess.h"
#include "support/ShortCornerImpulses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kestrimon_processor_automation_test
{

// The processor's side of host automation: its lanes feed the modulated reads and the engine's
// smoothers, its listeners stop automation on outside changes, edit scopes nest.

using Access = KestrimonProcessorTestAccess;

struct FakeQueue
{
    std::vector<std::pair<int, double>> points;

    Steinberg::Vst::IParamValueQueue* handle() { return reinterpret_cast<Steinberg::Vst::IParamValueQueue*> (this); }

    static bool read (Steinberg::Vst::IParamValueQueue* queue, int index, int& offset, double& value)
    {
        auto& self = *reinterpret_cast<FakeQueue*> (queue);
        if (index < 0 || index >= (int) self.points.size())
            return false;
        offset = self.points[(size_t) index].first;
        value = self.points[(size_t) index].second;
        return true;
    }
};

struct ProcessorAutomation : ::testing::Test
{
    void SetUp() override
    {
        processor = std::make_unique<KestrimonProcessor> (false);
        // Nothing here depends on the impulses: short ones keep each preparation cheap.
        kestrimon::test::giveCornersShortImpulses (*processor);
        processor->prepareToPlay (48000.0, 256);
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor->getParameterState().getParameter (id); }

    /** One host block as the wrapper runs it: begin, the queues, the block routine, end. */
    void hostBlock (std::vector<std::pair<const char*, FakeQueue*>> queues, bool bypassed = false)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->beginHostBlock (256);
        for (auto& [id, queue] : queues)
            EXPECT_TRUE (processor->takeParameterQueue (parameter (id), queue->handle(), (int) queue->points.size(), FakeQueue::read));
        if (bypassed)
            processor->processBlockBypassed (buffer, midi);
        else
            processor->processBlock (buffer, midi);
        processor->endHostBlock();
    }

    std::unique_ptr<KestrimonProcessor> processor;
};

// A lane's values replace the parameter's own in the modulated reads while it moves, and mark
// the destination animated; other destinations are untouched.
TEST_F (ProcessorAutomation, LanesFeedTheModulatedReads)
{
    const int x = processor->getDestinationIndex ("x");
    const int y = processor->getDestinationIndex ("y");
    EXPECT_FALSE (processor->isDestinationAnimated (x));

    FakeQueue queue { { { 0, 0.25 } } };
    hostBlock ({ { "x", &queue } });
    hostBlock ({});

    EXPECT_TRUE (processor->isDestinationAnimated (x));
    EXPECT_FALSE (processor->isDestinationAnimated (y));
    EXPECT_NEAR (processor->getDestinationValueAt (x, 10.0, std::numeric_limits<double>::quiet_NaN()), 0.25, 1e-6);
    EXPECT_NEAR (processor->getDestinationValueAt (x, 10.0, 0.9), 0.25, 1e-6) << "the lane wins over a given value";
    EXPECT_DOUBLE_EQ (processor->getDestinationValueAt (y, 10.0, 0.9), 0.9);
    EXPECT_FLOAT_EQ (processor->getRawParameter ("x"), 0.25f);
}

// The mix and output smoothers take the lane values only when not bypassed: bypass keeps
// them at dry and unity.
TEST_F (ProcessorAutomation, SmoothersFollowLanesExceptMixAndOutputWhenBypassed)
{
    struct Case { bool bypassed; float mix; float gain; };
    const float halfMix = parameter ("mix").convertFrom0to1 (0.5f);
    const float outputDb = parameter ("output").convertFrom0to1 (0.25f);
    const float gain = outputDb > -100.0f ? std::pow (10.0f, 0.05f * outputDb) : 0.0f;

    for (const Case c : { Case { false, halfMix, gain }, Case { true, 0.0f, 1.0f } })
    {
        SCOPED_TRACE (c.bypassed);
        SetUp();
        FakeQueue mix { { { 0, 0.5 } } }, output { { { 0, 0.25 } } };
        for (int block = 0; block < 4; ++block) // past the slew of both lanes
            hostBlock ({ { "mix", &mix }, { "output", &output } }, c.bypassed);

        EXPECT_NEAR (Access::mixTarget (*processor), c.mix, 1e-5);
        EXPECT_NEAR (Access::outputGainTarget (*processor), c.gain, 1e-4 * c.gain); // pow in float and double
    }
}

// A change from the editor drops the lane at the next sub-block and keeps the user's value;
// a gesture does too. The lanes' own changes do not drop them.
TEST_F (ProcessorAutomation, OutsideChangesAndGesturesStopAutomation)
{
    const int lane = parameter ("depth").getParameterIndex();
    FakeQueue queue { { { 0, 0.8 } } };
    hostBlock ({ { "depth", &queue } });
    hostBlock ({});
    ASSERT_TRUE (processor->getHostLanes().isMoving (lane)) << "its own changes keep the lane";

    parameter ("depth").setValueNotifyingHost (0.1f);
    hostBlock ({});
    EXPECT_FALSE (processor->getHostLanes().isMoving (lane));
    EXPECT_FLOAT_EQ (parameter ("depth").getValue(), 0.1f);

    hostBlock ({ { "depth", &queue } });
    ASSERT_TRUE (processor->getHostLanes().isMoving (lane));
    parameter ("depth").beginChangeGesture();
    hostBlock ({ { "depth", &queue } });
    EXPECT_FALSE (processor->getHostLanes().isMoving (lane)) << "the host is ignored while the gesture is held";
    parameter ("depth").endChangeGesture();
}

// The block sets the parameter and the cell the engine reads, but tells no listener (they
// lock and allocate); the message thread tells them later, as the lanes' own change: the lane
// keeps moving, a moved trim wakes the builder, and a state written before that already holds
// the value.
TEST_F (ProcessorAutomation, ListenersHearOfLaneChangesOnTheMessageThread)
{
    struct Counter final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float value) override { ++calls; last = value; }
        void parameterGestureChanged (int, bool) override {}
        int calls = 0;
        float last = -1.0f;
    } heard;
    parameter ("x").addListener (&heard);

    FakeQueue x { { { 0, 0.25 } } }, start { { { 0, 0.4 } } };
    const auto wakes = processor->getBuilderWakeCount();
    hostBlock ({ { "x", &x }, { "start3", &start } });
    EXPECT_EQ (heard.calls, 0);
    EXPECT_FLOAT_EQ (parameter ("x").getValue(), 0.25f);
    EXPECT_FLOAT_EQ (processor->getRawParameter ("x"), parameter ("x").convertFrom0to1 (0.25f));
    EXPECT_EQ (processor->getBuilderWakeCount(), wakes);

    const auto state = processor->writeStateTree (false);
    const auto saved = state.getChildWithProperty ("id", "x");
    ASSERT_TRUE (saved.isValid());
    EXPECT_FLOAT_EQ ((float) saved.getProperty ("value"), parameter ("x").convertFrom0to1 (0.25f));

    Access::lanes (*processor).deliverNotifications();
    EXPECT_EQ (heard.calls, 1);
    EXPECT_FLOAT_EQ (heard.last, 0.25f);
    EXPECT_GT (processor->getBuilderWakeCount(), wakes);
    Access::lanes (*processor).deliverNotifications();
    EXPECT_EQ (heard.calls, 1) << "each change is told once";

    hostBlock ({});
    EXPECT_TRUE (processor->getHostLanes().isMoving (parameter ("x").getParameterIndex()))
        << "the lanes' own change does not stop the lane";
    parameter ("x").removeListener (&heard);
}

// A controller value is applied with the marker set, so the processor's own listener keeps
// the record that lets a following queue glide from the value before it.
TEST_F (ProcessorAutomation, ControllerValueKeepsItsRecord)
{
    auto& z = parameter ("z");
    const float before = z.getValue();
    EXPECT_TRUE (processor->applyControllerValue (z, 0.8f));
    EXPECT_FLOAT_EQ (z.getValue(), 0.8f);
    const auto& lane = processor->getHostLanes().getLane (z.getParameterIndex());
    EXPECT_TRUE (lane.controllerChanged.load());
    EXPECT_FLOAT_EQ (lane.valueBefore.load(), before);
    EXPECT_FALSE (processor->isApplyingHostValue()) << "the marker is restored afterwards";

    z.setValueNotifyingHost (0.3f);
    EXPECT_FALSE (lane.controllerChanged.load()) << "an outside change cancels it";
}

// Scopes nest; only the outermost close tells the host (once) and wakes the builder.
TEST_F (ProcessorAutomation, EditScopesNest)
{
    struct ChangeCounter final : juce::AudioProcessorListener
    {
        int stateChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { stateChanges += d.nonParameterStateChanged ? 1 : 0; }
    } counter;
    processor->juce::AudioProcessor::addListener (&counter);

    const auto wakes = processor->getBuilderWakeCount();
    EXPECT_FALSE (processor->isGroupEditActive());
    {
        auto outer = processor->beginEditScope ("Randomize");
        EXPECT_TRUE (processor->isGroupEditActive());
        {
            auto inner = processor->beginEditScope ("Inner");
            inner.end();
            inner.end(); // closing twice closes once
            EXPECT_TRUE (processor->isGroupEditActive());
            EXPECT_EQ (counter.stateChanges, 0);
        }
        EXPECT_TRUE (processor->isGroupEditActive());
    } // the destructor closes the outer scope
    EXPECT_FALSE (processor->isGroupEditActive());
    EXPECT_EQ (counter.stateChanges, 1);
    EXPECT_EQ (processor->getBuilderWakeCount(), wakes + 1);
    processor->juce::AudioProcessor::removeListener (&counter);
}

// A trim change makes the corner's impulse stale and wakes the builder; other corner
// parameters do not.
TEST_F (ProcessorAutomation, TrimsWakeTheBuilder)
{
    const auto wakes = processor->getBuilderWakeCount();
    parameter ("stretch3").setValueNotifyingHost (0.9f);
    EXPECT_EQ (processor->getBuilderWakeCount(), wakes);
    parameter ("start3").setValueNotifyingHost (0.3f);
    EXPECT_EQ (processor->getBuilderWakeCount(), wakes + 1);
    parameter ("end3").setValueNotifyingHost (0.7f);
    EXPECT_EQ (processor->getBuilderWakeCount(), wakes + 2);
}

} // namespace kestrimon_processor_automation_test
