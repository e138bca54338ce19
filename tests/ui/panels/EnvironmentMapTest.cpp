/*
 * Tests EnvironmentMapImage's Radiance HDR decoder and the GL texture that wraps it. Byte strings
 * built here are written to temporary files and read back, so the decoder sees real file contents.
 * header and scanline build the smallest valid pieces, and each bad case alters one of them. Every
 * bad file must fail with its own sentence, leave hasData false and leave pixels empty. The
 * bundled studio picture is then checked as a single shared decode and wrapped in a texture inside
 * an OpenGL context.
 */
#include "OpenGLTestWindow.h"
#include "support/TemporaryTestFolder.h"
#include "resources/EnvironmentMapResource.h"
#include "ui/panels/EnvironmentMap.h"

#include <gtest/gtest.h>
#include <cmath>

namespace environment_map_test
{

using namespace kestrimon::test;

std::string header (const std::string& resolution, bool formatLine = true)
{
    // Without formatLine, a GAMMA line takes the format line's place, so the header is still well
    // formed but names no pixel format.
    return std::string ("#?RADIANCE\n# made by a test\n") + (formatLine ? "FORMAT=32-bit_rle_rgbe\n" : "GAMMA=1\n") + "\n" + resolution + "\n";
}

/** A scanline of width w whose four channels are each one run of the byte values. */
std::string scanline (int w, unsigned char r, unsigned char g, unsigned char b, unsigned char e)
{
    // The head is 2, 2 followed by the width as high and low bytes: 8 gives 0, 8.
    std::string s { 2, 2, (char) (w >> 8), (char) (w & 255) };
    for (auto value : { r, g, b, e })
        for (int left = w; left > 0; left -= 127)
        {
            // A count byte of 128 + n marks a run of n copies of the next byte, with n at most
            // 127. Width 300 becomes runs of 127, 127 and 46.
            s += (char) (128 + std::min (left, 127));
            s += (char) value;
        }
    return s;
}

// Two rows of eight pixels; the bad cases append to this.
const std::string eightWide = header ("-Y 2 +X 8");
const std::string goodRow = scanline (8, 10, 20, 30, 128);

struct BadFile
{
    const char* name;
    std::string bytes;
    const char* message;
};

const BadFile badFiles[] {
    { "notRadiance", "P6\n8 2\n255\n", "Not a Radiance RGBE file" },
    { "nothingAfterMagic", "#?RGBE\n", "Unsupported HDR pixel format" },
    { "noFormatLine", header ("-Y 2 +X 8", false) + goodRow + goodRow, "Unsupported HDR pixel format" },
    { "bottomUp", header ("+Y 2 +X 8") + goodRow + goodRow, "Unsupported HDR scanline orientation" },
    { "threePieces", header ("-Y 2 +X"), "Unsupported HDR scanline orientation" },
    { "width4097", header ("-Y 2 +X 4097"), "HDR dimensions outside supported range" },
    { "height2049", header ("-Y 2049 +X 8"), "HDR dimensions outside supported range" },
    { "width7", header ("-Y 2 +X 7"), "HDR dimensions outside supported range" },
    { "heightNotANumber", header ("-Y two +X 8"), "HDR dimensions outside supported range" },
    { "wrongWidthInScanline", header ("-Y 1 +X 2048") + std::string { 2, 2, 0x07, (char) 0xFF }, "Invalid channel-RLE HDR scanline" },
    { "flatOldStyle", eightWide + std::string (32, (char) 0x80), "Invalid channel-RLE HDR scanline" },
    { "scanlineHeadCut", eightWide + goodRow + std::string { 2, 2 }, "Invalid channel-RLE HDR scanline" },
    { "countZero", eightWide + goodRow + std::string { 2, 2, 0, 8, 0 }, "Truncated HDR scanline" },
    { "noCountLeft", eightWide + goodRow + std::string { 2, 2, 0, 8 }, "Truncated HDR scanline" },
    { "runTooLong", eightWide + goodRow + std::string { 2, 2, 0, 8, (char) (128 + 9), 1 }, "HDR run exceeds scanline" },
    { "literalTooLong", eightWide + goodRow + std::string { 2, 2, 0, 8, 9 }, "HDR run exceeds scanline" },
    { "literalCut", eightWide + goodRow + std::string { 2, 2, 0, 8, 8, 1, 2, 3 }, "Truncated HDR literal" },
    { "runCut", eightWide + goodRow + std::string { 2, 2, 0, 8, (char) (128 + 8) }, "Truncated HDR run" },
};

class RadianceErrors : public ::testing::TestWithParam<BadFile> {};

TEST_P (RadianceErrors, CraftedFileFailsWithItsSentenceAndNoPicture)
{
    const auto& c = GetParam();
    TemporaryTestFolder folder;
    const auto file = folder.writeBytes (juce::String (c.name) + ".hdr", c.bytes);
    juce::MemoryBlock bytes;
    // Decoding works from the bytes loaded back from the file.
    ASSERT_TRUE (file.loadFileAsData (bytes));

    EnvironmentMapImage map;
    EXPECT_FALSE (map.decodeRadianceHDR (bytes.getData(), bytes.getSize()));
    EXPECT_EQ (map.errorText, c.message);
    EXPECT_FALSE (map.hasData);
    EXPECT_TRUE (map.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P (Table, RadianceErrors, ::testing::ValuesIn (badFiles),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (RadianceDecode, ExponentZeroIsBlackAnd128ScalesBy256)
{
    // Row 0 has exponent 0 and row 1 has exponent 128.
    const auto bytes = eightWide + scanline (8, 200, 100, 7, 0) + scanline (8, 10, 20, 255, 128);
    EnvironmentMapImage map;
    ASSERT_TRUE (map.decodeRadianceHDR (bytes.data(), bytes.size())) << map.errorText;
    EXPECT_EQ (map.width, 8);
    EXPECT_EQ (map.height, 2);
    EXPECT_TRUE (map.errorText.isEmpty());
    for (int i = 0; i < 8 * 3; ++i)
        EXPECT_EQ (map.pixels[(size_t) i], 0.0f);
    // Exponent 128 maps each byte v to (v + 0.5) / 256; for example, 10 gives 10.5 / 256.
    const float expected[3] { 10.5f / 256.0f, 20.5f / 256.0f, 255.5f / 256.0f };
    for (int x = 0; x < 8; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ (map.pixels[(size_t) (24 + x * 3 + c)], expected[c]);
}

TEST (RadianceDecode, BundledStudioIsDecodedOnceAndReadyAt2048By1024)
{
    const auto studio = EnvironmentMapImage::bundledStudio();
    ASSERT_NE (studio, nullptr);
    ASSERT_TRUE (studio->hasData) << studio->errorText;
    EXPECT_EQ (studio->width, 2048);
    EXPECT_EQ (studio->height, 1024);
    // Both calls return the same pointer, so the picture is decoded only once.
    EXPECT_EQ (EnvironmentMapImage::bundledStudio(), studio); // every editor shares the one picture

    // The shared picture is the file's decode, and not flat: soft boxes are far brighter than the walls.
    EnvironmentMapImage again;
    // Decoding the embedded bytes directly must reproduce the shared pixels exactly.
    ASSERT_TRUE (again.decodeRadianceHDR (KestrimonResources::studio_small_08_2k_hdr, (size_t) KestrimonResources::studio_small_08_2k_hdrSize));
    EXPECT_TRUE (again.pixels == studio->pixels);
    const auto [lo, hi] = std::minmax_element (studio->pixels.begin(), studio->pixels.end());
    // The brightest value exceeding 20 times the darkest plus 1 rules out a flat picture.
    EXPECT_GT (*hi, 20.0f * *lo + 1.0f);

    OpenGLTestWindow window;
    bool ready = false, greyReady = true;
    // The default texture has no picture, so it must never report ready.
    EnvironmentMapTexture map (studio), grey; // grey: no picture, one grey texel, never ready
    // The GL calls run inside the window's context, and both textures are released before it ends.
    window.run ([&]
    {
        map.bind();
        ready = map.isReady();
        grey.bind();
        greyReady = grey.isReady();
        map.releaseTexture();
        grey.releaseTexture();
    });
    EXPECT_TRUE (ready);
    EXPECT_FALSE (greyReady);
}

} // namespace environment_map_test
