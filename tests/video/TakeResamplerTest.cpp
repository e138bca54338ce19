#include "video/TakeResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace take_resampler_test
{

using kestrimon::TakeResampler;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Feeds the input in pieces of `piece` frames, rendering whatever is ready (at most
// `maxFrames` per call) after each piece, then flushes with the final flag.
std::vector<std::int16_t> renderInPieces (TakeResampler& r, const std::vector<float>& left, const std::vector<float>& right,
                                          int piece, int maxFrames, std::int64_t& clips)
{
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> block ((size_t) maxFrames * 2 + 2, 0x5a5a);
    auto drain = [&] (bool final)
    {
        for (;;)
        {
            const int n = r.render (block.data(), maxFrames, final, clips);
            EXPECT_EQ (block[(size_t) maxFrames * 2], 0x5a5a) << "wrote past maxFrames";
            if (n == 0)
                return;
            out.insert (out.end(), block.begin(), block.begin() + 2 * n);
        }
    };
    for (size_t i = 0; i < left.size(); ++i)
    {
        r.append (left[i], right[i]);
        if ((i + 1) % (size_t) piece == 0)
            drain (false);
    }
    drain (true);
    return out;
}

std::int16_t expected16 (float v)
{
    std::int64_t ignored = 0;
    return TakeResampler::toInt16 (v, ignored);
}
} // namespace

// At the file's own rate the samples pass through unchanged apart from the 16-bit conversion,
// with no look-ahead: each render returns everything appended so far.
TEST (TakeResampler, EqualRatesPassSamplesThroughBitExact)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        TakeResampler r (rate, rate);
        std::mt19937 random (7);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);
        std::vector<float> left (3001), right (3001);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = value (random);
            right[i] = value (random);
        }

        std::int64_t clips = 0;
        std::vector<std::int16_t> out (2 * 3001);
        for (int i = 0; i < 1000; ++i)
            r.append (left[(size_t) i], right[(size_t) i]);
        EXPECT_EQ (r.render (out.data(), 4000, false, clips), 1000) << "no look-ahead at ratio 1";
        for (int i = 1000; i < 3001; ++i)
            r.append (left[(size_t) i], right[(size_t) i]);
        EXPECT_EQ (r.render (out.data() + 2000, 4000, true, clips), 2001);

        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (out[2 * i], expected16 (left[i])) << i;
            ASSERT_EQ (out[2 * i + 1], expected16 (right[i])) << i;
        }
        EXPECT_EQ (clips, 0);
        EXPECT_LE (r.getHeldFrames(), 64u) << "history beyond 64 frames is dropped";
    }
}

// The 16-bit conversion: clamped to ±1, × 32,767, halves away from zero; only magnitudes
// above 1 count as clipped; NaN and infinities are silence.
TEST (TakeResampler, SixteenBitConversion)
{
    struct Case { double in; std::int16_t out; int clipped; };
    const Case cases[] = {
        { 1.0, 32767, 0 },   { 1.5, 32767, 1 },   { -1.0, -32767, 0 }, { -1.5, -32767, 1 },
        { 0.0, 0, 0 },       { 0.5, 16384, 0 },   { -0.5, -16384, 0 }, // 16,383.5 rounds away from zero
        { 1.0000001, 32767, 1 },
        { std::numeric_limits<double>::quiet_NaN(), 0, 0 },
        { std::numeric_limits<double>::infinity(), 0, 0 },
        { -std::numeric_limits<double>::infinity(), 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        std::int64_t clips = 0;
        EXPECT_EQ (TakeResampler::toInt16 (c.in, clips), c.out);
        EXPECT_EQ (clips, c.clipped);
    }

    // Through render at ratio 1 as well, with the count summed over both channels.
    TakeResampler r (48000.0, 48000.0);
    r.append (1.0f, 1.5f);
    r.append (std::numeric_limits<float>::quiet_NaN(), -2.0f);
    std::int16_t out[4] {};
    std::int64_t clips = 0;
    ASSERT_EQ (r.render (out, 2, true, clips), 2);
    EXPECT_EQ (out[0], 32767);
    EXPECT_EQ (out[1], 32767);
    EXPECT_EQ (out[2], 0);
    EXPECT_EQ (out[3], -32767);
    EXPECT_EQ (clips, 2);
}

struct RateCase
{
    double hostRate, outputRate;
    int frames;
};

class TakeResamplerRates : public ::testing::TestWithParam<RateCase> {};

std::string rateCaseName (const ::testing::TestParamInfo<RateCase>& c)
{
    return std::to_string ((int) c.param.hostRate) + "to" + std::to_string ((int) c.param.outputRate) + "_" + std::to_string (c.param.frames) + "frames";
}

// Whatever the pieces the input arrives in and the block size it is rendered in, the whole
// input yields llrint (received ÷ ratio) frames, identical to rendering it in one go.
TEST_P (TakeResamplerRates, LengthAndOutputDoNotDependOnPieces)
{
    const auto c = GetParam();
    std::mt19937 random (11);
    std::uniform_real_distribution<float> value (-0.9f, 0.9f);
    std::vector<float> left ((size_t) c.frames), right ((size_t) c.frames);
    for (int i = 0; i < c.frames; ++i)
    {
        left[(size_t) i] = value (random);
        right[(size_t) i] = value (random);
    }

    std::int64_t clipsWhole = 0, clipsPieces = 0;
    TakeResampler whole (c.hostRate, c.outputRate), pieces (c.hostRate, c.outputRate);
    const auto a = renderInPieces (whole, left, right, c.frames + 1, 1 << 20, clipsWhole);
    const auto b = renderInPieces (pieces, left, right, 97, 13, clipsPieces);

    const auto expectedFrames = std::llrint ((double) c.frames / (c.hostRate / c.outputRate));
    EXPECT_EQ ((long long) a.size() / 2, expectedFrames);
    EXPECT_EQ (a, b);
    EXPECT_EQ (clipsWhole, clipsPieces);
    EXPECT_EQ (whole.getProduced(), expectedFrames);
}

INSTANTIATE_TEST_SUITE_P (Rates, TakeResamplerRates, ::testing::Values (
    RateCase { 96000.0, 48000.0, 1 },   RateCase { 96000.0, 48000.0, 9999 },
    RateCase { 96000.0, 48000.0, 4097 }, RateCase { 88200.0, 48000.0, 5000 },
    RateCase { 192000.0, 48000.0, 7001 }, RateCase { 32000.0, 48000.0, 3333 },
    RateCase { 22050.0, 48000.0, 2001 }, RateCase { 8000.0, 48000.0, 129 },
    RateCase { 384000.0, 48000.0, 20000 }), rateCaseName);

namespace
{
// Amplitude of one output channel at frequency f (a single-bin DFT over the settled middle).
double amplitudeAt (const std::vector<std::int16_t>& out, int channel, double f, double rate)
{
    const size_t frames = out.size() / 2;
    const size_t from = frames / 4, to = frames - frames / 4;
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double w = 2.0 * pi * f * (double) i / rate;
        re += out[2 * i + (size_t) channel] * std::cos (w);
        im += out[2 * i + (size_t) channel] * std::sin (w);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) (to - from) / 32767.0;
}

std::vector<std::int16_t> resampleSines (double hostRate, double f, double amplitude, int frames)
{
    std::vector<float> left ((size_t) frames), right ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        left[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * f * i / hostRate));
        right[(size_t) i] = 0.25f;
    }
    TakeResampler r (hostRate, 48000.0);
    std::int64_t clips = 0;
    return renderInPieces (r, left, right, 512, 1024, clips);
}
} // namespace

// From 96 kHz: a tone well inside the output band keeps its level, a tone above the output's
// Nyquist frequency is removed instead of folding back, and a constant keeps its value
// (every phase has unit gain at DC).
TEST (TakeResampler, DownsamplingKeepsThePassBandAndRejectsAliases)
{
    const auto pass = resampleSines (96000.0, 1000.0, 0.5, 48000);
    EXPECT_NEAR (amplitudeAt (pass, 0, 1000.0, 48000.0), 0.5, 0.002);

    // 30 kHz would fold to 18 kHz at 48 kHz.
    const auto alias = resampleSines (96000.0, 30000.0, 0.5, 48000);
    EXPECT_LT (amplitudeAt (alias, 0, 18000.0, 48000.0), 0.5 * 0.001) << "less than -60 dB of the tone";

    const size_t frames = pass.size() / 2;
    for (size_t i = 100; i < frames - 100; i += 997)
        EXPECT_NEAR (pass[2 * i + 1], 0.25 * 32767.0, 1.0) << i;
}
} // namespace take_resampler_test
