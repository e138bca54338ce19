#include "engine/CaptureLoop.h"

#include "StepSequenceDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace steptest;

namespace
{
double smoothstep (double u)
{
    u = std::clamp (u, 0.0, 1.0);
    return u * u * (3.0 - 2.0 * u);
}

// A processor whose previous recording is exactly `input`'s first `length` samples: a corner
// step passes its input through and records it; the first sample of the next step makes that
// recording the previous one.
struct RecordedLoop
{
    StepActionProcessor processor;
    StereoSignal input;
    int length;

    explicit RecordedLoop (int lengthToRecord) : input (noise ((size_t) lengthToRecord + 1, 17)), length (lengthToRecord)
    {
        processor.prepare (48000.0);
        StepSequence sequence;
        sequence.samplesPerStep = length;
        run (processor, sequence, input, 0, length + 1);
    }

    // Plain reference of the linear read.
    double linear (int channel, double x) const
    {
        if (x < 0.0 || x >= length)
            return 0.0;

        const auto& s = channel == 0 ? input.left : input.right;
        const int i = (int) x;
        const int j = std::min (i + 1, length - 1);
        return s[(size_t) i] + (x - i) * (s[(size_t) j] - s[(size_t) i]);
    }

    double looped (int channel, double x, bool reverse) const
    {
        if (x < 0.0)
            return 0.0;

        const double c = std::fmod (x, (double) length);
        const double read = linear (channel, std::max (reverse ? length - 1.0 - c : c, 0.0));
        const double fade = std::min (0.5 * length, 0.0015 * 48000.0);

        if (x < length || c >= fade)
            return read;

        const double w = smoothstep (c / fade);
        return linear (channel, reverse ? 0.0 : length - 1.0) * (1.0 - w) + read * w;
    }
};
} // namespace

TEST (CaptureLoop, ReadLinear)
{
    RecordedLoop loop (1000);
    ASSERT_EQ (loop.processor.getPreviousLength(), 1000);

    const double positions[] = { 0.0, 2.25, 500.5, 998.75, 999.0, 999.5, 999.999, 1000.0, 1000.5, -0.25, -1.0 };

    for (const double x : positions)
        for (int channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE (testing::Message() << "x " << x << " channel " << channel);
            // Float interpolation against double: a few ulps of a ±0.5 signal.
            EXPECT_NEAR (CaptureLoop::readLinear (loop.processor, channel, x), loop.linear (channel, x), 1.0e-7);
        }

    // At length − 0.5 the right neighbour is the last sample itself.
    EXPECT_EQ (CaptureLoop::readLinear (loop.processor, 0, 999.5), loop.input.left[999]);
    EXPECT_EQ (CaptureLoop::readLinear (loop.processor, 1, std::numeric_limits<double>::quiet_NaN()), 0.0f);
}

// The first pass never crossfades; from the second pass on each wrap crossfades from the loop's
// end sample over min(length ÷ 2, 1.5 ms) samples, forwards and reversed.
TEST (CaptureLoop, ReadStereoCrossfadesFromTheSecondPass)
{
    struct Case
    {
        int length;
        double x;
        bool reverse;
    };

    const Case cases[] = {
        { 1000, 0.0, false },    { 1000, 10.5, false },   { 1000, 999.5, false },  { 1000, 1000.0, false },
        { 1000, 1010.5, false }, { 1000, 1071.9, false }, { 1000, 1072.0, false }, { 1000, 1300.0, false },
        { 1000, 3035.25, false }, { 1000, 0.0, true },    { 1000, 10.5, true },    { 1000, 1000.0, true },
        { 1000, 1040.5, true },  { 1000, 1500.0, true },  { 50, 10.0, false },     { 50, 60.0, false },
        { 50, 74.9, false },     { 50, 76.0, false },     { 50, 60.0, true },      { 1000, -0.5, false },
    };

    RecordedLoop longLoop (1000);
    RecordedLoop shortLoop (50);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "length " << c.length << " x " << c.x << (c.reverse ? " reversed" : ""));
        const auto& loop = c.length == 1000 ? longLoop : shortLoop;
        const auto frame = LoopedCapture::readStereo (loop.processor, c.x, c.reverse);
        // Float arithmetic against the double reference.
        EXPECT_NEAR (frame.left, loop.looped (0, c.x, c.reverse), 2.0e-7);
        EXPECT_NEAR (frame.right, loop.looped (1, c.x, c.reverse), 2.0e-7);
    }

    // The first pass is the plain read, bit for bit, even where a later pass would crossfade.
    for (const double x : { 0.0, 5.0, 30.5, 71.0 })
    {
        const auto frame = LoopedCapture::readStereo (longLoop.processor, x, false);
        EXPECT_EQ (frame.left, CaptureLoop::readLinear (longLoop.processor, 0, x));
    }
}

TEST (CaptureLoop, EmptyRecordingReadsSilence)
{
    StepActionProcessor processor;
    processor.prepare (48000.0);
    EXPECT_EQ (CaptureLoop::readLinear (processor, 0, 0.0), 0.0f);
    const auto frame = LoopedCapture::readStereo (processor, 10.0, true);
    EXPECT_EQ (frame.left, 0.0f);
    EXPECT_EQ (frame.right, 0.0f);
}
