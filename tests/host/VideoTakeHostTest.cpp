// A video take through the built bundle: the host plays while the recorder takes its output
// and pictures arrive as the editor's capture hands them over; the host's process calls stay
// free of allocations, frees and locks of the plug-in's own, and the take is saved.

#include "host/Vst3TestHost.h"
#include "support/TemporaryTestFolder.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

namespace video_take_host_test
{

using kestrimon::test::Vst3TestHost;
using kestrimon::test::waitFor;

// A hang guard only: the take normally finishes within seconds.
constexpr int hangGuardMs = 600000;

TEST (VideoTakeThroughTheHost, RecordingKeepsTheProcessCallRealtimeSafe)
{
    if (! kestrimon::test::realtimeInterposerAvailable)
        GTEST_SKIP() << "the sanitizer owns the allocation functions in this build";

    Vst3TestHost host { juce::File (KESTRIMON_BUILT_BUNDLE) };
    ASSERT_TRUE (host.isLoaded()) << host.getError();
    const auto* hooks = host.hooks();
    ASSERT_TRUE (hooks != nullptr && hooks->version >= 8) << "the bundle exports no version-8 test hooks";
    ASSERT_TRUE (host.prepare (48000.0, 256));

    kestrimon::test::TemporaryTestFolder folder;
    const auto target = folder.child ("host take.mp4");
    ASSERT_TRUE (hooks->startVideoTake (target.getFullPathName().toRawUTF8(), 0, 30));
    char status[512] {};
    ASSERT_TRUE (waitFor ([&] { return hooks->getVideoTakeState (status, sizeof (status)) != 1; }, hangGuardMs));
    ASSERT_EQ (hooks->getVideoTakeState (status, sizeof (status)), 2) << status;

    // 1,000 blocks of 256 (5.3 s at 48 kHz), within what the recorder's FIFO holds even if the
    // encoder fell far behind; after each block the capture answers a due frame if one is.
    host.countProcessCalls();
    constexpr int blocks = 1000;
    int pictures = 0;
    for (int b = 0; b < blocks; ++b)
    {
        ASSERT_TRUE (host.process (256, {}, true)) << "block " << b;
        pictures += hooks->submitVideoFrame (0xff3366cc) ? 1 : 0;
    }
    const auto made = host.processCallViolations();
    if (made.allocations != 0 || made.frees != 0 || made.locks != blocks)
        kestrimon::test::printRealtimeViolationSites();
    EXPECT_EQ (made.allocations, 0);
    EXPECT_EQ (made.frees, 0);
    EXPECT_EQ (made.locks, blocks) << "the framework's callback lock alone";
    EXPECT_GT (pictures, 0);

    ASSERT_TRUE (hooks->stopVideoTake());
    ASSERT_TRUE (waitFor ([&] { return hooks->getVideoTakeState (status, sizeof (status)) >= 4; }, hangGuardMs));
    EXPECT_EQ (hooks->getVideoTakeState (status, sizeof (status)), 4) << status;
    EXPECT_TRUE (juce::String (status).startsWith ("Saved host take.mp4")) << status;
    EXPECT_GT (target.getSize(), 0);
}
} // namespace video_take_host_test
