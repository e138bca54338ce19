#include "support/StubProcessor.h"
#include "core/HostAutomationLanes.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace host_automation_lanes_test
{

/** Three parameters of the kinds the lanes treat differently: a continuous 0..1 control, a
    continuous control whose plain range is not 0..1, and a five-way choice. */
struct LaneTestProcessor final : kestrimon::test::StubProcessor
{
    LaneTestProcessor()
    {
        // A continuous range: the five-argument constructor would snap to steps of 0.01.
        addParameter (x = new juce::AudioParameterFloat (juce::ParameterID { "x", 1 }, "X", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain",
                                                             juce::NormalisableRange<float> (-100.0f, 12.0f), 0.0f));
        addParameter (mode = new juce::AudioParameterChoice (juce::ParameterID { "mode", 1 }, "Mode",
                                                              juce::StringArray { "a", "b", "c", "d", "e" }, 0));
    }

    const juce::String getName() const override { return "LaneTest"; }

    juce::AudioParameterFloat* x = nullptr;
    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterChoice* mode = nullptr;
};

/** A host queue as a list of points; a point can be made to fail its read. */
struct FakeQueue
{
    struct Point { int offset; double value; bool readFails = false; };
    std::vector<Point> points;

    Steinberg::Vst::IParamValueQueue* handle() { return reinterpret_cast<Steinberg::Vst::IParamValueQueue*> (this); }

    static bool read (Steinberg::Vst::IParamValueQueue* queue, int index, int& offset, double& value)
    {
        auto& self = *reinterpret_cast<FakeQueue*> (queue);
        if (index < 0 || index >= (int) self.points.size() || self.points[(size_t) index].readFails)
            return false;
        offset = self.points[(size_t) index].offset;
        value = self.points[(size_t) index].value;
        return true;
    }
};

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

float normalised (const juce::AudioProcessorParameter& p) { return p.getValue(); }

struct LanesFixture : ::testing::Test
{
    LaneTestProcessor processor;
    HostAutomationLanes lanes;

    void prepare (double sampleRate, int limit)
    {
        lanes.allocate (processor);
        lanes.prepare (sampleRate, limit);
    }

    /** One host block of `length` samples with these queues, rendered in sub-blocks of
        `subBlock`; returns each sample's plain lane value of `parameter` (NaN while the lane
        is not moving). */
    std::vector<float> runBlock (int length, int subBlock, std::vector<std::pair<juce::AudioProcessorParameter*, FakeQueue*>> queues,
                                 juce::AudioProcessorParameter& parameter)
    {
        std::vector<float> values;
        lanes.beginHostBlock (length);
        for (auto& [p, q] : queues)
            EXPECT_TRUE (lanes.takeQueue (*p, q->handle(), (int) q->points.size(), FakeQueue::read));
        for (int start = 0; start < length; start += subBlock)
        {
            const int n = std::min (subBlock, length - start);
            lanes.renderSubBlock (start, n);
            for (int j = 0; j < n; ++j)
                values.push_back (lanes.getValueAt (parameter.getParameterIndex(), j, std::numeric_limits<float>::quiet_NaN()));
        }
        lanes.endHostBlock();
        return values;
    }
};

/** The target a queue describes at sample p, straight from the definition: linear between
    accepted points, from (offset -1, start) before the first, holding after the last. */
double referenceTarget (const std::vector<std::pair<int, double>>& accepted, double start, int p)
{
    int previousOffset = -1;
    double previousValue = start;
    for (const auto& [offset, value] : accepted)
    {
        if (offset <= p)
        {
            previousOffset = offset;
            previousValue = value;
            continue;
        }
        if (offset <= previousOffset)
            return previousValue;
        return previousValue + (value - previousValue) * (p - previousOffset) / (double) (offset - previousOffset);
    }
    return previousValue;
}

// The case the host sends most: a ramp between two points inside one block, then a hold.
TEST_F (LanesFixture, FollowsARampBetweenTwoPointsThenHolds)
{
    prepare (48000.0, 256); // slew step 1/48 per sample, far above the ramp's 0.004
    processor.x->setValueNotifyingHost (0.2f);
    FakeQueue queue { { { 10, 0.2 }, { 110, 0.6 } } };

    const auto values = runBlock (256, 64, { { processor.x, &queue } }, *processor.x);

    ASSERT_EQ (values.size(), 256u);
    for (int p = 0; p < 256; ++p)
    {
        const double expected = p < 10 ? 0.2 : (p < 110 ? 0.2 + 0.004 * (p - 10) : 0.6);
        EXPECT_NEAR (values[(size_t) p], expected, 1e-6) << "sample " << p; // float storage of a double ramp
    }
    EXPECT_FLOAT_EQ (normalised (*processor.x), 0.6f);
    EXPECT_TRUE (lanes.isMoving (processor.x->getParameterIndex()));
}

// Awkward queues against the reference target: every invalid point is skipped for good,
// values outside 0..1 are clamped. At 1 kHz the slew step is a whole range, so it never limits.
TEST_F (LanesFixture, SkipsInvalidPointsAndClampsValues)
{
    struct Case
    {
        const char* name;
        std::vector<FakeQueue::Point> points;
        std::vector<std::pair<int, double>> accepted;
    };
    const std::vector<Case> cases {
        { "beyond the block", { { 5, 0.3 }, { 64, 0.9 }, { 40, 0.7 } }, { { 5, 0.3 }, { 40, 0.7 } } },
        { "negative offset", { { -3, 0.9 }, { 20, 0.4 } }, { { 20, 0.4 } } },
        { "backwards", { { 30, 0.8 }, { 12, 0.1 }, { 50, 0.2 } }, { { 30, 0.8 }, { 50, 0.2 } } },
        { "not a number", { { 8, notANumber }, { 16, 0.9 } }, { { 16, 0.9 } } },
        { "infinite", { { 8, std::numeric_limits<double>::infinity() }, { 16, 0.9 } }, { { 16, 0.9 } } },
        { "failed read", { { 8, 0.1, true }, { 16, 0.9 } }, { { 16, 0.9 } } },
        { "clamped", { { 4, 1.7 }, { 40, -0.5 } }, { { 4, 1.0 }, { 40, 0.0 } } },
        { "same offset twice", { { 10, 0.2 }, { 10, 0.9 }, { 30, 0.5 } }, { { 10, 0.2 }, { 10, 0.9 }, { 30, 0.5 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        prepare (1000.0, 64);
        processor.x->setValueNotifyingHost (0.5f);
        FakeQueue queue { c.points };
        const auto values = runBlock (64, 16, { { processor.x, &queue } }, *processor.x);
        for (int p = 0; p < 64; ++p)
            EXPECT_NEAR (values[(size_t) p], referenceTarget (c.accepted, 0.5, p), 1e-6) << "sample " << p;
    }
}

// A jump at offset 0 reaches the audio at most one slew step per sample (1 ms for the whole
// range); the parameter itself takes the point's value at the end of the first sub-block.
TEST_F (LanesFixture, PointAtZeroIsSlewLimited)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        prepare (sampleRate, 128);
        processor.x->setValueNotifyingHost (0.0f);
        FakeQueue queue { { { 0, 1.0 } } };

        lanes.beginHostBlock (256);
        ASSERT_TRUE (lanes.takeQueue (*processor.x, queue.handle(), 1, FakeQueue::read));
        lanes.renderSubBlock (0, 128);
        EXPECT_FLOAT_EQ (normalised (*processor.x), 1.0f);

        const double step = 1.0 / (0.001 * sampleRate);
        float previous = 0.0f;
        for (int j = 0; j < 128; ++j)
        {
            const float v = lanes.getValueAt (processor.x->getParameterIndex(), j, -1.0f);
            EXPECT_LE (v - previous, step + 1e-6) << j; // float rounding of the stored value
            EXPECT_NEAR (v, std::min ((j + 1) * step, 1.0), 1e-5) << j;
            previous = v;
        }
        lanes.endHostBlock();
    }
}

// A choice steps to each point's value at its offset, with neither ramp nor slew.
TEST_F (LanesFixture, DiscreteParameterSteps)
{
    prepare (48000.0, 128);
    FakeQueue queue { { { 10, 0.5 }, { 50, 1.0 } } };
    const auto values = runBlock (128, 32, { { processor.mode, &queue } }, *processor.mode);
    for (int p = 0; p < 128; ++p)
        EXPECT_EQ (values[(size_t) p], p < 10 ? 0.0f : (p < 50 ? 2.0f : 4.0f)) << "sample " << p;
    EXPECT_EQ (processor.mode->getIndex(), 4);
}

// The per-sample values are plain: a dB control's lane holds dB.
TEST_F (LanesFixture, ValuesArePlain)
{
    prepare (1000.0, 32);
    FakeQueue queue { { { 0, 1.0 } } };
    const auto values = runBlock (32, 32, { { processor.gain, &queue } }, *processor.gain);
    EXPECT_FLOAT_EQ (values.back(), 12.0f);
    EXPECT_FLOAT_EQ (processor.gain->get(), 12.0f);
}

TEST_F (LanesFixture, GetValueAtEdges)
{
    prepare (1000.0, 16);
    processor.x->setValueNotifyingHost (0.0f);
    FakeQueue queue { { { 0, 0.0 }, { 15, 0.75 } } };
    lanes.beginHostBlock (32);
    ASSERT_TRUE (lanes.takeQueue (*processor.x, queue.handle(), 2, FakeQueue::read));
    lanes.renderSubBlock (0, 10);
    const int i = processor.x->getParameterIndex();

    EXPECT_FLOAT_EQ (lanes.getValueAt (i, -1.0, 9.0f), 0.0f);               // entry 0
    EXPECT_FLOAT_EQ (lanes.getValueAt (i, 10.0, 9.0f), 0.5f);               // entry n: sample 10
    EXPECT_FLOAT_EQ (lanes.getValueAt (i, 99.0, 9.0f), 0.5f);
    EXPECT_FLOAT_EQ (lanes.getValueAt (i, 2.5, 9.0f), 0.125f);              // between entries
    EXPECT_FLOAT_EQ (lanes.getValueAt (processor.gain->getParameterIndex(), 2.0, 9.0f), 9.0f); // not moving
    EXPECT_FLOAT_EQ (lanes.getValueAt (1000, 2.0, 9.0f), 9.0f);
    lanes.endHostBlock();
}

// When the lanes leave a queue to the wrapper, and when they swallow it.
TEST_F (LanesFixture, TakesOrLeavesQueues)
{
    FakeQueue ramp { { { 0, 0.9 } } };

    {
        HostAutomationLanes unprepared;
        unprepared.allocate (processor);
        unprepared.beginHostBlock (64);
        EXPECT_FALSE (unprepared.takeQueue (*processor.x, ramp.handle(), 1, FakeQueue::read)) << "not prepared";
    }

    prepare (48000.0, 64);
    lanes.beginHostBlock (64);
    EXPECT_FALSE (lanes.takeQueue (*processor.x, ramp.handle(), 0, FakeQueue::read)) << "no points";
    EXPECT_FALSE (lanes.takeQueue (*processor.x, ramp.handle(), 1, nullptr)) << "no reader";
    LaneTestProcessor other;
    EXPECT_FALSE (lanes.takeQueue (*other.x, ramp.handle(), 1, FakeQueue::read)) << "another processor's parameter";

    lanes.beginHostBlock (0);
    EXPECT_FALSE (lanes.takeQueue (*processor.x, ramp.handle(), 1, FakeQueue::read)) << "empty block";

    lanes.beginHostBlock (64);
    processor.x->setValueNotifyingHost (0.5f);
    FakeQueue same { { { 0, 0.5 } } };
    EXPECT_TRUE (lanes.takeQueue (*processor.x, same.handle(), 1, FakeQueue::read));
    EXPECT_TRUE (lanes.getActiveLanes().empty()) << "one point equal to the value: nothing to automate";

    FakeQueue badLast { { { 0, 0.9 }, { 4, notANumber } } };
    EXPECT_TRUE (lanes.takeQueue (*processor.x, badLast.handle(), 2, FakeQueue::read));
    EXPECT_TRUE (lanes.getActiveLanes().empty()) << "unreadable last point: swallowed";
}

// The user's hand wins: a held gesture swallows the host's points, and an outside change or
// a gesture drops the lane at the next sub-block, leaving the user's value.
TEST_F (LanesFixture, GesturesAndOutsideChangesStopAutomation)
{
    prepare (48000.0, 64);
    const int i = processor.x->getParameterIndex();
    processor.x->setValueNotifyingHost (0.3f);

    lanes.gestureChanged (i, true, false);
    FakeQueue queue { { { 0, 0.9 } } };
    runBlock (64, 64, { { processor.x, &queue } }, *processor.x);
    EXPECT_FLOAT_EQ (normalised (*processor.x), 0.3f);
    EXPECT_TRUE (lanes.getActiveLanes().empty());
    lanes.gestureChanged (i, false, false);

    runBlock (64, 64, { { processor.x, &queue } }, *processor.x);
    EXPECT_FLOAT_EQ (normalised (*processor.x), 0.9f);
    ASSERT_EQ (lanes.getActiveLanes().size(), 1u);

    // The editor moves the control: its listener reports the change.
    processor.x->setValueNotifyingHost (0.1f);
    lanes.parameterChangedElsewhere (i);
    lanes.beginHostBlock (64);
    lanes.renderSubBlock (0, 64);
    EXPECT_FALSE (lanes.isMoving (i));
    EXPECT_TRUE (lanes.getActiveLanes().empty());
    EXPECT_FLOAT_EQ (normalised (*processor.x), 0.1f);
    lanes.endHostBlock();
}

// Without new points a lane keeps its last target in later blocks, and a new queue on it
// continues from where it was heading, without a jump.
TEST_F (LanesFixture, HoldsAfterTheQueueEndsAndContinues)
{
    prepare (1000.0, 32);
    processor.x->setValueNotifyingHost (0.0f);
    FakeQueue first { { { 0, 0.0 }, { 31, 0.31 } } };
    runBlock (32, 32, { { processor.x, &first } }, *processor.x);

    const auto held = runBlock (32, 16, {}, *processor.x);
    for (float v : held)
        EXPECT_FLOAT_EQ (v, 0.31f);
    EXPECT_FALSE (lanes.needsShortSubBlocks());

    FakeQueue second { { { 10, 0.41 } } };
    const auto next = runBlock (32, 32, { { processor.x, &second } }, *processor.x);
    EXPECT_NEAR (next[0], 0.31 + 0.1 / 11.0, 1e-6);
    EXPECT_NEAR (next[10], 0.41, 1e-6);
}

// A controller value while the host is stopped is applied at once, marked as automation's
// own while listeners run, and a following queue glides from the value before it.
TEST_F (LanesFixture, ControllerValueThenQueueGlidesFromBefore)
{
    struct MarkerSpy final : juce::AudioProcessorParameter::Listener
    {
        const HostAutomationLanes* seen = nullptr;
        int calls = 0;
        void parameterValueChanged (int, float) override { seen = automationSource; ++calls; }
        void parameterGestureChanged (int, bool) override {}
    } spy;

    prepare (1000.0, 32);
    processor.x->setValueNotifyingHost (0.2f);
    processor.x->addListener (&spy);
    EXPECT_TRUE (lanes.applyControllerValue (*processor.x, 0.8f));
    processor.x->removeListener (&spy);
    EXPECT_FLOAT_EQ (normalised (*processor.x), 0.8f);
    EXPECT_EQ (spy.calls, 1);
    EXPECT_EQ (spy.seen, &lanes);
    EXPECT_EQ (automationSource, nullptr);

    EXPECT_TRUE (lanes.applyControllerValue (*processor.x, 0.8f)) << "equal value: handled, nothing changes";
    LaneTestProcessor other;
    EXPECT_FALSE (lanes.applyControllerValue (*other.x, 0.8f));

    FakeQueue queue { { { 20, 0.8 } } };
    const auto values = runBlock (32, 32, { { processor.x, &queue } }, *processor.x);
    EXPECT_NEAR (values[0], 0.2 + 0.6 / 21.0, 1e-6);
    EXPECT_NEAR (values[20], 0.8, 1e-6);

    const int i = processor.x->getParameterIndex();
    lanes.gestureChanged (i, true, false);
    EXPECT_TRUE (lanes.applyControllerValue (*processor.x, 0.1f));
    EXPECT_FLOAT_EQ (normalised (*processor.x), 0.8f) << "ignored while the user holds the control";
}

TEST_F (LanesFixture, ShortSubBlocksOnlyWhileMoving)
{
    prepare (48000.0, 256);
    processor.x->setValueNotifyingHost (0.0f);
    FakeQueue queue { { { 100, 0.5 } } };
    lanes.beginHostBlock (256);
    ASSERT_TRUE (lanes.takeQueue (*processor.x, queue.handle(), 1, FakeQueue::read));
    EXPECT_TRUE (lanes.needsShortSubBlocks()) << "points ahead";
    lanes.renderSubBlock (0, 128);
    EXPECT_FALSE (lanes.needsShortSubBlocks()) << "last point passed and reached";
    lanes.endHostBlock();
}

// Rendering, reading and taking queues happen on the audio thread: no allocation.
TEST_F (LanesFixture, AudioThreadCallsDoNotAllocate)
{
    prepare (48000.0, 64);
    FakeQueue a { { { 3, 0.9 }, { 40, 0.1 } } }, b { { { 0, 1.0 } } }, c { { { 7, 0.5 } } };
    int allocations = 0;
    float sum = 0.0f;
    {
        const kestrimon::test::ScopedAllocationCounter counter;
        for (int block = 0; block < 4; ++block)
        {
            lanes.beginHostBlock (64);
            lanes.takeQueue (*processor.x, a.handle(), 2, FakeQueue::read);
            lanes.takeQueue (*processor.gain, b.handle(), 1, FakeQueue::read);
            lanes.takeQueue (*processor.mode, c.handle(), 1, FakeQueue::read);
            for (int start = 0; start < 64; start += 16)
            {
                lanes.renderSubBlock (start, 16);
                sum += lanes.getValueAt (processor.x->getParameterIndex(), 3.5, 0.0f);
            }
            lanes.endHostBlock();
        }
        allocations = counter.allocations();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (std::isfinite (sum));
}

// The controller thread sets values and gestures while the audio thread renders: the lanes
// share only atomics between them (run under ThreadSanitizer too). Whatever interleaving
// happens, every rendered value stays within the parameter's range.
TEST_F (LanesFixture, ControllerAndAudioThreadsShareOnlyAtomics)
{
    prepare (48000.0, 64);
    const int i = processor.x->getParameterIndex();
    std::atomic<bool> stop { false };

    std::thread controller ([&]
    {
        for (int k = 0; ! stop.load(); ++k)
        {
            lanes.applyControllerValue (*processor.x, (float) (k % 10) * 0.1f);
            lanes.gestureChanged (i, (k % 7) == 0, false);
            lanes.parameterChangedElsewhere (i);
        }
    });

    FakeQueue queue { { { 0, 0.2 }, { 40, 0.8 } } };
    bool inRange = true;
    for (int block = 0; block < 2000; ++block)
    {
        lanes.beginHostBlock (64);
        lanes.takeQueue (*processor.x, queue.handle(), 2, FakeQueue::read);
        for (int start = 0; start < 64; start += 32)
        {
            lanes.renderSubBlock (start, 32);
            for (int j = 0; j <= 32; ++j)
            {
                const float v = lanes.getValueAt (i, j, 0.5f);
                inRange = inRange && v >= 0.0f && v <= 1.0f;
            }
        }
        lanes.endHostBlock();
    }
    stop.store (true);
    controller.join();
    EXPECT_TRUE (inRange);
}

} // namespace host_automation_lanes_test
