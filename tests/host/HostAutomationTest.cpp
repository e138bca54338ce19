#include "host/Vst3TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

// Sample-accurate automation and grouped edits, seen by a VST3 host of our own through the
// built bundle: what the plug-in does with the host's queues, and exactly what it tells the host.

namespace host_automation_test
{
using kestrimon::test::Vst3TestHost;
using Kind = Vst3TestHost::Event::Kind;

constexpr int blockSize = 256;
constexpr double sampleRate = 48000.0;
constexpr float notMoving = std::numeric_limits<float>::quiet_NaN();

juce::File builtBundle() { return juce::File (KESTRIMON_BUILT_BUNDLE); }

struct HostAutomation : ::testing::Test
{
    Vst3TestHost host { builtBundle() };
    const KestrimonHostTestHooks* hooks = nullptr;
    std::vector<float> values = std::vector<float> (4096, 0.0f);
    std::vector<int> lengths = std::vector<int> (4096, 0);

    void SetUp() override
    {
        ASSERT_TRUE (host.isLoaded()) << host.getError();
        hooks = host.hooks();
        ASSERT_NE (hooks, nullptr) << "the bundle exports no test hooks";
        ASSERT_TRUE (host.prepare (sampleRate, blockSize));
    }

    void TearDown() override
    {
        if (hooks != nullptr)
            hooks->recordLane (nullptr, nullptr, nullptr, 0);
    }

    /** Brings a lane to hold `value` exactly (reached, no points left). */
    void settle (const char* id, double value)
    {
        ASSERT_TRUE (host.process (blockSize, { { host.parameterId (id), { { 0, value } } } }));
        ASSERT_TRUE (host.process (blockSize, {}));
    }

    /** One block with these points on `id`, recording its lane. */
    void runRecorded (const char* id, std::vector<Vst3TestHost::Point> points)
    {
        ASSERT_TRUE (hooks->recordLane (id, values.data(), lengths.data(), (int) values.size()));
        ASSERT_TRUE (host.process (blockSize, { { host.parameterId (id), std::move (points) } }));
        ASSERT_EQ (hooks->getRecordedSamples(), blockSize);
    }

    /** The edits among the events so far; the rest (restarts, dirty marks) go to `others`. */
    std::vector<Vst3TestHost::Event> editsOnly (std::vector<Vst3TestHost::Event>* others = nullptr)
    {
        std::vector<Vst3TestHost::Event> edits;
        for (const auto& e : host.takeEvents())
        {
            if (e.kind != Kind::restart && e.kind != Kind::setDirty)
                edits.push_back (e);
            else if (others != nullptr)
                others->push_back (e);
        }
        return edits;
    }
};

// Two points inside one process call: the applied curve holds, rises 0.004 per sample between
// them and holds again; the parameter ends at the last point; nothing is echoed to the host.
TEST_F (HostAutomation, RampBetweenTwoPointsInOneBlock)
{
    settle ("x", 0.2);
    host.takeEvents();

    runRecorded ("x", { { 10, 0.2 }, { 110, 0.6 } });
    for (int p = 0; p < blockSize; ++p)
    {
        const double expected = p < 10 ? 0.2 : (p < 110 ? 0.2 + 0.004 * (p - 10) : 0.6);
        EXPECT_NEAR (values[(size_t) p], expected, 1e-6) << "sample " << p; // float storage
    }
    EXPECT_FLOAT_EQ (hooks->getValue ("x"), 0.6f);
    EXPECT_TRUE (host.lastOutputChanges().empty()) << "the host's own values came back as output changes";
    EXPECT_TRUE (editsOnly().empty()) << "the host's own values came back as edits";
}

// While a lane moves the sub-blocks are at most 3 ms (128 samples at 48 kHz); once it holds,
// a whole 256-sample block is one sub-block again.
TEST_F (HostAutomation, SubBlocksShortenWhileALaneMoves)
{
    settle ("x", 0.2);
    runRecorded ("x", { { 10, 0.2 }, { 200, 0.9 } });
    ASSERT_GE (hooks->getRecordedSubBlocks(), 2);
    for (int b = 0; b < hooks->getRecordedSubBlocks(); ++b)
        EXPECT_LE (lengths[(size_t) b], 128) << "sub-block " << b;

    ASSERT_TRUE (host.process (blockSize, {})); // reaches 0.9 and holds
    ASSERT_TRUE (hooks->recordLane ("x", values.data(), lengths.data(), (int) values.size()));
    ASSERT_TRUE (host.process (blockSize, {}));
    ASSERT_EQ (hooks->getRecordedSubBlocks(), 1);
    EXPECT_EQ (lengths[0], blockSize);
}

// A jump at offset 0 reaches the audio at most 1/48 per sample at 48 kHz (a full-range move
// takes 1 ms); the parameter itself is at the point's value after the block.
TEST_F (HostAutomation, PointAtOffsetZeroIsSlewLimited)
{
    settle ("x", 0.0);
    runRecorded ("x", { { 0, 1.0 } });
    const double step = 1.0 / 48.0;
    float previous = 0.0f;
    for (int p = 0; p < blockSize; ++p)
    {
        // "x" keeps plain values on a 0.0001 grid: each value is within half a step of the
        // exact curve, so a difference of two is within one step of the slew step.
        EXPECT_LE (values[(size_t) p] - previous, step + 1e-4 + 1e-6) << "sample " << p;
        EXPECT_NEAR (values[(size_t) p], std::min ((p + 1) * step, 1.0), 0.5e-4 + 1e-6) << "sample " << p;
        previous = values[(size_t) p];
    }
    EXPECT_FLOAT_EQ (hooks->getValue ("x"), 1.0f);
}

// Points with an offset beyond the block, a negative offset, an offset before the previous
// point or a value that is not a number are skipped; the rest make the curve.
TEST_F (HostAutomation, InvalidPointsAreSkipped)
{
    settle ("x", 0.3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    runRecorded ("x", { { 5, 0.3 }, { blockSize, 0.9 }, { -3, 0.9 }, { 2, 0.9 }, { 20, nan }, { 40, 0.5 } });
    for (int p = 0; p < blockSize; ++p)
    {
        const double expected = p < 5 ? 0.3 : (p < 40 ? 0.3 + 0.2 * (p - 5) / 35.0 : 0.5);
        EXPECT_NEAR (values[(size_t) p], expected, 0.5e-4 + 1e-6) << "sample " << p; // the 0.0001 grid of "x"
    }
    EXPECT_FLOAT_EQ (hooks->getValue ("x"), 0.5f);
}

// A choice steps at each point's offset, with neither ramp nor slew.
TEST_F (HostAutomation, DiscreteParameterSteps)
{
    runRecorded ("mode", { { 10, 0.5 }, { 50, 1.0 } });
    for (int p = 0; p < blockSize; ++p)
        EXPECT_EQ (values[(size_t) p], p < 10 ? 0.0f : (p < 50 ? 1.0f : 2.0f)) << "sample " << p;
    EXPECT_FLOAT_EQ (hooks->getValue ("mode"), 1.0f);
}

// While the user holds a control, the host's points are swallowed: neither the lane nor the
// wrapper's last-point fallback touches the parameter.
TEST_F (HostAutomation, HeldGestureSwallowsHostPoints)
{
    const float before = hooks->getValue ("y");
    ASSERT_TRUE (hooks->setGesture ("y", true));
    runRecorded ("y", { { 0, 0.95 }, { 100, 0.05 } });
    for (int p = 0; p < blockSize; ++p)
        EXPECT_TRUE (std::isnan (values[(size_t) p])) << "sample " << p;
    EXPECT_EQ (hooks->getValue ("y"), before);
    ASSERT_TRUE (hooks->setGesture ("y", false));

    ASSERT_TRUE (host.process (blockSize, { { host.parameterId ("y"), { { 0, 0.95 } } } }));
    EXPECT_FLOAT_EQ (hooks->getValue ("y"), 0.95f) << "released: the host drives again";
}

// An editing operation that changes five parameters reaches the host as one group edit
// around five begin/perform/end triples; nested scopes make one group too.
TEST_F (HostAutomation, EditScopeIsOneGroupEdit)
{
    const char* ids[5] = { "depth", "rate", "soothe", "harmonics", "seqsmooth" };
    std::vector<unsigned int> vstIds;
    for (auto* id : ids)
        vstIds.push_back (host.parameterId (id));

    for (const int nesting : { 1, 3 })
    {
        SCOPED_TRACE (nesting);
        const float target = nesting == 1 ? 0.3f : 0.7f;
        const float normalised[5] = { target, target, target, target, target };
        host.takeEvents();
        ASSERT_TRUE (hooks->runEditScope (ids, normalised, 5, nesting));

        std::vector<Vst3TestHost::Event> others;
        const auto edits = editsOnly (&others);
        ASSERT_EQ (edits.size(), 17u);
        EXPECT_TRUE (std::any_of (others.begin(), others.end(), [] (const auto& e) { return e.kind == Kind::setDirty; }))
            << "the end of the operation marks the host's project as changed";
        EXPECT_EQ (edits.front().kind, Kind::startGroupEdit);
        EXPECT_EQ (edits.back().kind, Kind::finishGroupEdit);
        for (size_t k = 0; k < 5; ++k)
        {
            const auto& begin = edits[1 + 3 * k];
            const auto& perform = edits[2 + 3 * k];
            const auto& end = edits[3 + 3 * k];
            EXPECT_EQ (begin.kind, Kind::beginEdit);
            EXPECT_EQ (perform.kind, Kind::performEdit);
            EXPECT_EQ (end.kind, Kind::endEdit);
            EXPECT_EQ (begin.id, vstIds[k]);
            EXPECT_EQ (perform.id, vstIds[k]);
            EXPECT_EQ (end.id, vstIds[k]);
            EXPECT_NEAR (perform.value, target, 1e-6);
        }
    }
}

// A value the host sets through the controller while stopped is applied to the processor
// and is not sent back, neither as an edit nor as an output parameter change.
TEST_F (HostAutomation, ControllerValueWhileStoppedIsAppliedNotEchoed)
{
    ASSERT_TRUE (host.process (blockSize, {}, false));
    host.takeEvents();

    ASSERT_TRUE (host.setControllerValue ("z", 0.8));
    EXPECT_FLOAT_EQ (hooks->getValue ("z"), 0.8f);

    ASSERT_TRUE (host.process (blockSize, {}, false));
    EXPECT_TRUE (host.lastOutputChanges().empty());
    EXPECT_TRUE (editsOnly().empty());
}

// Moving a corner's trim wakes the builder, which rebuilds the trimmed corner; other corner
// parameters do not.
TEST_F (HostAutomation, TrimWakesTheBuilder)
{
    const long long before = hooks->getBuilderWakeCount();
    ASSERT_TRUE (host.setControllerValue ("stretch3", 0.9));
    EXPECT_EQ (hooks->getBuilderWakeCount(), before);

    ASSERT_TRUE (host.setControllerValue ("start3", 0.3));
    EXPECT_GT (hooks->getBuilderWakeCount(), before);
}

} // namespace host_automation_test
