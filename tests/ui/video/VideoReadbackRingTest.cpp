/*
 * Tests VideoReadbackRing through ReadbackTestDriver, whose switches hold, fail or remove fences,
 * fail the mapping or lose the contents. Pictures painted into a GLTarget on the OpenGL thread are
 * queued under a frame index with cursor values and collected with takeReadyFrame; the tests check
 * row order, the three-picture limit, the order of collection and how each fault shows. The second
 * half joins the ring to a SocialVideoRecorder through claimVideoFrameSlot and
 * submitReadyVideoFrames, checking that every claimed slot is answered so the take ends, and what
 * its status says. Every ring call runs inside gl.run.
 */
#include "ReadbackTestDriver.h"
#include "support/GLTestContext.h"
#include "support/TemporaryTestFolder.h"
#include "support/VideoTakes.h"
#include "video/MediaProbe.h"
#include "video/SocialVideoRecorder.h"
#include "video/TakeFrameComposition.h"
#include "video/VideoReadbackRing.h"

#include <gtest/gtest.h>

namespace video_readback_ring_test
{

using namespace kestrimon;
using kestrimon::test::GLTarget;
using kestrimon::test::GLTestContext;
using kestrimon::test::ReadbackTestDriver;

// Compared for exact equality in isTopRedBottomBlue, so the readback must return the painted
// values unchanged.
const auto topColour = juce::Colour (0xffe0203a), bottomColour = juce::Colour (0xff2050d0);

/** A w × h picture, its top half red and its bottom half blue, painted the way the editor
    paints (the framework's OpenGL renderer). */
void paintHalves (GLTarget& target, juce::Colour top = topColour, juce::Colour bottom = bottomColour)
{
    // The Graphics wraps the target's low-level context; fillAll paints the whole picture the
    // bottom colour, then the top h/2 rows (rows 0–39 at h = 80) are painted over.
    auto low = target.graphics();
    juce::Graphics g (*low);
    g.fillAll (bottom);
    g.setColour (top);
    g.fillRect (0, 0, target.w, target.h / 2);
}

bool isTopRedBottomBlue (const juce::Image& image)
{
    if (! image.isValid())
        return false;
    // Rows 2 and height − 3 stay clear of the edges and of the middle boundary; at h = 80 they are
    // rows 2 and 77, which swap colours if the rows come out upside down.
    return image.getPixelAt (image.getWidth() / 2, 2) == topColour
           && image.getPixelAt (image.getWidth() / 2, image.getHeight() - 3) == bottomColour;
}

struct RingFixture : ::testing::Test
{
    GLTestContext gl;
    ReadbackTestDriver driver;
    // Built over the test driver, so each fence, poll and mapping the ring makes passes through
    // the switches above.
    VideoReadbackRing ring { driver };

    ~RingFixture() override
    {
        // The ring's OpenGL objects are released on the context's thread; ring is destroyed before
        // driver and gl, since members go in reverse order.
        gl.run ([this] (juce::OpenGLContext&) { ring.release(); });
    }
};

TEST_F (RingFixture, AFencedReadComesOutRightSideUpOnlyOnceItsFenceSignals)
{
    // While held, pollFence answers GL_TIMEOUT_EXPIRED, so the read stays pending.
    driver.holdFences = true;
    std::optional<QueuedVideoFrame> early, late;
    int pendingWhileHeld = -1;
    ASSERT_TRUE (gl.run ([&] (juce::OpenGLContext& c) {
        GLTarget target (c, 120, 80);
        ASSERT_TRUE (target.valid);
        paintHalves (target);
        // Index 7 and the cursor values 11, 22 and 0.5 travel with the picture and are checked
        // unchanged on the collected frame.
        ASSERT_TRUE (ring.queueFrame (7, target.target, 11.0f, 22.0f, 0.5f));
        early = ring.takeReadyFrame();
        (void) ring.takeReadyFrame(); // asked again: still pending, the slot untouched
        pendingWhileHeld = ring.pending();
        // Released, the poll reaches the real fence; the test expects the frame on the very next
        // call.
        driver.holdFences = false;
        late = ring.takeReadyFrame();
    }));
    EXPECT_FALSE (early.has_value()) << "an unsignalled fence gives nothing";
    EXPECT_EQ (pendingWhileHeld, 1);
    ASSERT_TRUE (late.has_value());
    EXPECT_EQ (late->index, 7);
    EXPECT_EQ (late->cursorX, 11.0f);
    EXPECT_EQ (late->cursorY, 22.0f);
    EXPECT_EQ (late->cursorAlpha, 0.5f);
    EXPECT_EQ (late->image.getWidth(), 120);
    EXPECT_EQ (late->image.getHeight(), 80);
    EXPECT_TRUE (isTopRedBottomBlue (late->image)) << "rows turned: OpenGL delivers the bottom row first";
    EXPECT_EQ (ring.pending(), 0);
}

TEST_F (RingFixture, ThreePendingPicturesRefuseAFourthUntilOneIsCollected)
{
    driver.holdFences = true;
    std::vector<bool> accepted;
    std::vector<std::int64_t> order;
    ASSERT_TRUE (gl.run ([&] (juce::OpenGLContext& c) {
        GLTarget target (c, 64, 48);
        paintHalves (target);
        // With fences held nothing completes: three reads fill the ring and the fourth queueFrame
        // returns false.
        for (int i = 0; i < 4; ++i)
            accepted.push_back (ring.queueFrame (i, target.target, 0.0f, 0.0f, 0.0f));
        driver.holdFences = false;
        // Collecting the oldest read (index 0) frees one place.
        order.push_back (ring.takeReadyFrame()->index);
        // Index 9 goes into that freed place and is collected last.
        accepted.push_back (ring.queueFrame (9, target.target, 0.0f, 0.0f, 0.0f)); // the freed slot
        while (auto f = ring.takeReadyFrame())
            order.push_back (f->index);
    }));
    EXPECT_EQ (accepted, (std::vector<bool> { true, true, true, false, true }));
    EXPECT_EQ (order, (std::vector<std::int64_t> { 0, 1, 2, 9 })) << "collected in the order read";
    // One fence for each accepted picture (0, 1, 2 and 9); the refused one made none.
    EXPECT_EQ (driver.fencesMade.load(), 4);
}

TEST_F (RingFixture, WithoutFencesEveryPictureIsReadAtOnceAndWaitsForTheNextDrain)
{
    // offersFences turns false, so the ring reads at once, without fences.
    driver.noFences = true;
    std::vector<bool> accepted;
    std::vector<QueuedVideoFrame> frames;
    ASSERT_TRUE (gl.run ([&] (juce::OpenGLContext& c) {
        GLTarget target (c, 90, 60);
        paintHalves (target);
        for (int i = 0; i < 4; ++i)
            accepted.push_back (ring.queueFrame (i, target.target, 1.0f, 2.0f, 1.0f));
        while (auto f = ring.takeReadyFrame())
            frames.push_back (*f);
    }));
    // Even unfenced, three read pictures waiting for collection fill the ring and the fourth is
    // refused.
    EXPECT_EQ (accepted, (std::vector<bool> { true, true, true, false }));
    ASSERT_EQ (frames.size(), 3u);
    EXPECT_EQ (frames[2].index, 2);
    EXPECT_TRUE (isTopRedBottomBlue (frames[0].image));
    EXPECT_EQ (driver.fencesMade.load(), 0);
}

//==============================================================================
enum class Fault
{
    fenceFails,
    mappingFails,
    contentsLost
};

class RingFault : public RingFixture, public ::testing::WithParamInterface<Fault> {};

TEST_P (RingFault, IsRaisedOrGivesAnEmptyPicture)
{
    const auto fault = GetParam();
    // Exactly one switch is on for each case.
    driver.failFences = fault == Fault::fenceFails;
    driver.failMapping = fault == Fault::mappingFails;
    driver.loseContents = fault == Fault::contentsLost;
    juce::String raised;
    std::optional<QueuedVideoFrame> frame;
    ASSERT_TRUE (gl.run ([&] (juce::OpenGLContext& c) {
        GLTarget target (c, 32, 32);
        paintHalves (target);
        ring.queueFrame (3, target.target, 0.0f, 0.0f, 0.0f);
        // The GPU finishes the copy before collection, so the switched fault is what decides the
        // outcome.
        juce::gl::glFinish();
        try
        {
            frame = ring.takeReadyFrame();
        }
        catch (const std::runtime_error& e)
        {
            raised = e.what();
        }
    }));
    // A fence failure and a mapping failure throw std::runtime_error with these texts; lost
    // contents give a frame that keeps its index but holds an invalid image.
    switch (fault)
    {
        case Fault::fenceFails: EXPECT_EQ (raised, "The video readback fence failed."); break;
        case Fault::mappingFails: EXPECT_EQ (raised, "The video readback buffer could not be mapped."); break;
        case Fault::contentsLost:
            EXPECT_TRUE (raised.isEmpty()) << raised;
            ASSERT_TRUE (frame.has_value());
            EXPECT_EQ (frame->index, 3);
            EXPECT_FALSE (frame->image.isValid()) << "the recorder stops the take on an empty picture";
            break;
    }
}

INSTANTIATE_TEST_SUITE_P (Faults, RingFault, ::testing::Values (Fault::fenceFails, Fault::mappingFails, Fault::contentsLost),
                          [] (const ::testing::TestParamInfo<Fault>& p) {
                              // Names each instance after its fault.
                              return std::string (p.param == Fault::fenceFails ? "FenceFails" : p.param == Fault::mappingFails ? "MappingFails" : "ContentsLost");
                          });

//==============================================================================
// With a recorder: the drain answers every claimed frame slot exactly once.

struct RingTakeFixture : RingFixture
{
    kestrimon::test::TemporaryTestFolder folder;
    // folder is declared first, so it is built before this initializer calls folder.child.
    juce::File target = folder.child ("ring take.mp4");
    SocialVideoRecorder recorder;

    /** Claims `count` frame slots, one video frame of audio apart. */
    std::vector<std::int64_t> claim (int count)
    {
        std::vector<std::int64_t> indices;
        for (int i = 0; i < count; ++i)
        {
            std::int64_t index = -1;
            // Retries until the recorder grants a slot; if waitFor gives up, claiming stops and
            // the caller's size check sees the shortfall.
            if (! kestrimon::test::waitFor ([&] { return recorder.claimFrameSlot (index); }))
                break;
            indices.push_back (index);
            kestrimon::test::pushSine (recorder, 1600); // 1/30 s at 48 kHz: the next frame is due
        }
        return indices;
    }

    ::testing::AssertionResult finish (const char* expectedStatus)
    {
        recorder.requestStop();
        // The guard is in milliseconds here, as waitFor takes it.
        if (! kestrimon::test::waitFor ([&] { return kestrimon::test::isOver (recorder); }, kestrimon::test::takeGuardMs))
            return ::testing::AssertionFailure() << "the take never ended: a claimed slot was left unanswered";
        if (recorder.getStatusText() != expectedStatus)
            return ::testing::AssertionFailure() << recorder.getStatusText();
        return ::testing::AssertionSuccess();
    }
};

/** The decoded colour at the middle of the top rows of the band (where view 0's capture sits). */
juce::Colour bandColour (const juce::File& file, int frame, juce::String& error)
{
    const VideoTakeSettings settings;
    const auto geometry = TakeFrameGeometry::forSettings (settings);
    const auto rgb = kestrimon::test::decodeFrameRgb (file, frame, geometry.width, geometry.height, error);
    if (rgb.empty())
        return {};
    // Row bandTop + 6, centre column, three bytes per pixel: at a width of 1080 the column is 540,
    // so the offset is ((bandTop + 6) × 1080 + 540) × 3.
    const auto at = ((size_t) (geometry.bandTop + 6) * (size_t) geometry.width + (size_t) geometry.width / 2) * 3;
    return juce::Colour (rgb[at], rgb[at + 1], rgb[at + 2]);
}

TEST_F (RingTakeFixture, ClosingHandsEveryReadInFlightToTheRecorderBeforeRelease)
{
    ASSERT_TRUE (kestrimon::test::startTake (recorder, target));
    const auto slots = claim (2);
    ASSERT_EQ (slots, (std::vector<std::int64_t> { 0, 1 }));
    int pendingAfter = -1, released = -1;
    ASSERT_TRUE (gl.run ([&] (juce::OpenGLContext& c) {
        GLTarget first (c, 1080, 1080), second (c, 1080, 1080);
        // Both halves one colour, so a sample anywhere in the band tells the frames apart.
        paintHalves (first, juce::Colours::red, juce::Colours::red);
        paintHalves (second, juce::Colours::blue, juce::Colours::blue);
        ring.queueFrame (slots[0], first.target, 0.0f, 0.0f, 0.0f);
        ring.queueFrame (slots[1], second.target, 0.0f, 0.0f, 0.0f);
        // Passing true asks the drain to hand over reads still in flight; afterwards nothing is
        // pending and release is expected to report 0.
        submitReadyVideoFrames (ring, recorder, true); // the context's closing drain
        pendingAfter = ring.pending();
        released = ring.release();
    }));
    EXPECT_EQ (pendingAfter, 0);
    EXPECT_EQ (released, 0);
    ASSERT_TRUE (finish ("Saved ring take.mp4"));
    // The closing drain alone does not stop the take; the user's stop in finish does.
    EXPECT_EQ (recorder.getStopReason(), SocialVideoRecorder::none);

    if (kestrimon::test::ffmpegTool().isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed";
    juce::String error;
    // Frame 0 red and frame 1 blue: the slots were answered with their own pictures, in order.
    const auto a = bandColour (target, 0, error), b = bandColour (target, 1, error);
    EXPECT_GT (a.getRed(), 200) << error;
    EXPECT_LT (a.getBlue(), 60);
    EXPECT_GT (b.getBlue(), 200) << error;
    EXPECT_LT (b.getRed(), 60);
}

// With fences held unsignalled, and with none at all (every read synchronous, waiting in the
// ready list for the next drain): the take records either way.
class RingTakeFences : public RingTakeFixture, public ::testing::WithParamInterface<bool> {};

TEST_P (RingTakeFences, NoSlotIsClaimedWhileThreeReadsArePending)
{
    ASSERT_TRUE (kestrimon::test::startTake (recorder, target));
    // True runs the fenced reads; false removes fences, and then holdFences has no effect because
    // no fence is made.
    driver.noFences = ! GetParam();
    driver.holdFences = true;
    std::vector<std::int64_t> granted;
    bool claimedWhileFull = true;
    std::int64_t afterDrain = -1;
    ASSERT_TRUE (gl.run ([&] (juce::OpenGLContext& c) {
        GLTarget picture (c, 1080, 1080);
        paintHalves (picture);
        for (int i = 0; i < 3; ++i)
        {
            std::int64_t index = -1;
            if (claimVideoFrameSlot (ring, recorder, index))
            {
                granted.push_back (index);
                ring.queueFrame (index, picture.target, 0.0f, 0.0f, 0.0f);
            }
            // A frame's worth of audio, so the next claim has a frame due.
            kestrimon::test::pushSine (recorder, 1600); // the next frame is due
        }
        std::int64_t index = -1;
        // With three reads pending the claim is refused, and the due frame is left unclaimed in
        // the recorder.
        claimedWhileFull = claimVideoFrameSlot (ring, recorder, index);
        driver.holdFences = false;
        juce::gl::glFinish();
        // The drain submits the three pending pictures, making room.
        submitReadyVideoFrames (ring, recorder, false);
        // The frame refused while the ring was full is granted now, as index 3.
        if (claimVideoFrameSlot (ring, recorder, afterDrain))
        {
            ring.queueFrame (afterDrain, picture.target, 0.0f, 0.0f, 0.0f);
            juce::gl::glFinish();
            submitReadyVideoFrames (ring, recorder, false);
        }
    }));
    EXPECT_EQ (granted, (std::vector<std::int64_t> { 0, 1, 2 }));
    EXPECT_FALSE (claimedWhileFull) << "a slot claimed with the ring full";
    EXPECT_EQ (afterDrain, 3) << "the due frame waited for room, unclaimed";
    EXPECT_TRUE (finish ("Saved ring take.mp4"));
    // Fenced: three fences plus one for index 3; unfenced: none.
    EXPECT_EQ (driver.fencesMade.load(), GetParam() ? 4 : 0);
}

INSTANTIATE_TEST_SUITE_P (Reads, RingTakeFences, ::testing::Bool(),
                          [] (const ::testing::TestParamInfo<bool>& p) { return std::string (p.param ? "Fenced" : "WithoutFences"); });

TEST_F (RingTakeFixture, AFailedCollectionAnswersEveryPendingSlotAndEndsTheTakeAsClosed)
{
    ASSERT_TRUE (kestrimon::test::startTake (recorder, target));
    const auto slots = claim (3);
    ASSERT_EQ (slots.size(), 3u);
    int pendingAfter = -1;
    ASSERT_TRUE (gl.run ([&] (juce::OpenGLContext& c) {
        GLTarget picture (c, 1080, 1080);
        paintHalves (picture);
        ring.queueFrame (slots[0], picture.target, 0.0f, 0.0f, 0.0f);
        juce::gl::glFinish();
        // glFinish makes the fence signal, so slot 0 is answered normally.
        submitReadyVideoFrames (ring, recorder, false); // the first picture goes through
        ring.queueFrame (slots[1], picture.target, 0.0f, 0.0f, 0.0f);
        ring.queueFrame (slots[2], picture.target, 0.0f, 0.0f, 0.0f);
        driver.failFences = true;
        // With the fence wait failing, the test expects the drain to answer both pending slots,
        // leave the ring empty and stop the take with reason rendererClosed.
        submitReadyVideoFrames (ring, recorder, false);
        pendingAfter = ring.pending();
    }));
    EXPECT_EQ (pendingAfter, 0) << "released";
    EXPECT_EQ (recorder.getStopReason(), SocialVideoRecorder::rendererClosed);
    // The take still saves, holding slot 0's picture, and its status names the closed renderer.
    EXPECT_TRUE (finish ("Saved ring take.mp4. Recording stopped when the video renderer closed."));
}
} // namespace video_readback_ring_test
