#include "MediaProbe.h"
#include "support/TemporaryTestFolder.h"
#include "tools/video/SyntheticCapture.h"
#include "ui/design/Palette.h"
#include "video/TakeFrameComposition.h"

#include <gtest/gtest.h>

namespace take_file_test
{

using namespace kestrimon;

struct TakeCase
{
    int format, fps;
    double hostRate;
    int fileRate;
};

std::string caseName (const ::testing::TestParamInfo<TakeCase>& info)
{
    const auto& c = info.param;
    return "format" + std::to_string (c.format) + "_" + std::to_string (c.fps) + "fps_" + std::to_string ((int) c.hostRate) + "Hz";
}

class TakeFiles : public ::testing::TestWithParam<TakeCase> {};

// A two-second take recorded by kestrimon-take, read back by FFmpeg's own tools: H.264 High
// at the format's size and rate in yuv420p, tagged BT.709 limited range, with one frame per
// 1/fps second of audio; AAC stereo at the file's rate; and a decoded frame that shows the
// composition of its own capture at the frame's flat probe points.
TEST_P (TakeFiles, FFmpegReadsWhatTheRecorderWrote)
{
    const auto c = GetParam();
    ASSERT_TRUE (test::ffprobeTool().isNotEmpty() && test::ffmpegTool().isNotEmpty())
        << "ffprobe and ffmpeg were not found when the build was configured (scripts/install-deps.sh installs ffmpeg)";

    test::TemporaryTestFolder folder;
    const auto file = folder.child ("take.mp4");
    juce::String toolOutput;
    const int exitCode = test::runCommand ({ KESTRIMON_TAKE_TOOL, "--out", file.getFullPathName(), "--seconds", "2",
                                             "--format", juce::String (c.format), "--fps", juce::String (c.fps),
                                             "--rate", juce::String (c.hostRate) }, toolOutput);
    ASSERT_EQ (exitCode, 0) << toolOutput;
    EXPECT_EQ (toolOutput.trim(), "Saved take.mp4");

    juce::String error;
    const auto streams = test::probeStreams (file, error);
    ASSERT_EQ (streams.size(), 2u) << error;

    VideoTakeSettings settings;
    settings.format = c.format;
    settings.fps = c.fps;
    const auto video = test::findStream (streams, "h264");
    ASSERT_FALSE (video.empty());
    EXPECT_EQ (video.at ("profile"), "High");
    EXPECT_EQ (video.at ("width"), juce::String (settings.getFrameWidth()));
    EXPECT_EQ (video.at ("height"), juce::String (settings.getFrameHeight()));
    EXPECT_EQ (video.at ("r_frame_rate"), juce::String (c.fps) + "/1");
    EXPECT_EQ (video.at ("pix_fmt"), "yuv420p");
    EXPECT_EQ (video.at ("color_range"), "tv");
    EXPECT_EQ (video.at ("color_primaries"), "bt709");
    EXPECT_EQ (video.at ("nb_frames"), juce::String (2 * c.fps));

    const auto audio = test::findStream (streams, "aac");
    ASSERT_FALSE (audio.empty());
    EXPECT_EQ (audio.at ("sample_rate"), juce::String (c.fileRate));
    EXPECT_EQ (audio.at ("channels"), "2");

    // A frame a little past one second: its own capture, composed as the encoder did.
    const int index = c.fps + 7;
    const int w = settings.getFrameWidth(), h = settings.getFrameHeight();
    const auto decoded = test::decodeFrameRgb (file, index, w, h, error);
    ASSERT_FALSE (decoded.empty()) << error;
    const TakeBrandPaths brand;
    const auto reference = renderTakeFrame (brand, settings, tools::makeSyntheticCapture (settings, index));

    // Flat areas, each point centred in a 2 × 2 chroma block of the 4:2:0 picture: the
    // background and both halves of the capture. A round trip through limited-range 8-bit YUV
    // and a 32 Mbit/s encoder moves a flat colour by a few steps.
    const auto geometry = TakeFrameGeometry::forSettings (settings);
    const int bandMiddle = (geometry.bandTop + geometry.bandHeight / 2) & ~1;
    auto decodedAt = [&] (int x, int y) { return decoded.data() + ((size_t) y * (size_t) w + (size_t) x) * 3; };
    for (const auto& p : { juce::Point<int> { 20, 20 }, { w / 4, bandMiddle }, { 3 * w / 4, bandMiddle }, { w - 22, h - 22 } })
    {
        const auto expected = reference.getPixelAt (p.x, p.y);
        const auto* rgb = decodedAt (p.x, p.y);
        constexpr int tolerance = 10;
        EXPECT_NEAR (rgb[0], expected.getRed(), tolerance) << p.toString();
        EXPECT_NEAR (rgb[1], expected.getGreen(), tolerance) << p.toString();
        EXPECT_NEAR (rgb[2], expected.getBlue(), tolerance) << p.toString();
    }

    // The accent bar is 4 rows high: its colour is shared with the rows around it in 4:2:0,
    // so only its brightness (full resolution) is compared.
    auto luma = [] (double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    const int barRow = geometry.accentTop + 2;
    const auto bar = reference.getPixelAt (w / 2, barRow);
    const auto* barRgb = decodedAt (w / 2, barRow);
    EXPECT_NEAR (luma (barRgb[0], barRgb[1], barRgb[2]), luma (bar.getRed(), bar.getGreen(), bar.getBlue()), 8.0);
}

INSTANTIATE_TEST_SUITE_P (Formats, TakeFiles, ::testing::Values (
    TakeCase { 0, 30, 48000.0, 48000 }, TakeCase { 0, 60, 48000.0, 48000 },
    TakeCase { 1, 30, 48000.0, 48000 }, TakeCase { 1, 60, 48000.0, 48000 },
    TakeCase { 2, 30, 48000.0, 48000 }, TakeCase { 2, 60, 48000.0, 48000 },
    TakeCase { 3, 30, 48000.0, 48000 }, TakeCase { 3, 60, 48000.0, 48000 },
    TakeCase { 2, 30, 44100.0, 44100 }, TakeCase { 0, 60, 96000.0, 48000 },
    TakeCase { 3, 30, 32000.0, 48000 }), caseName);
} // namespace take_file_test
