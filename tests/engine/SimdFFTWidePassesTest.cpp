#include "engine/SimdFFT.h"
#include "tests/support/CpuLevels.h"
#include "tests/support/FftTestBuffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace simd_fft_wide_passes_test
{
using FftPtr = std::unique_ptr<SimdFFT, SimdFFTHolder::Deleter>;

using AlignedBuffer = kestrimon::test::AlignedFloatBuffer;
using kestrimon::test::randomSignal;

enum class Path { inPlace, copying, copyingInPlace, sliced1, sliced37, sliced96, sliced1000, inPlaceAt16 };

const char* pathName (Path p)
{
    switch (p)
    {
        case Path::inPlace: return "in place";
        case Path::copying: return "copying";
        case Path::copyingInPlace: return "copying, same buffer";
        case Path::sliced1: return "sliced by 1";
        case Path::sliced37: return "sliced by 37";
        case Path::sliced96: return "sliced by 96";
        case Path::sliced1000: return "sliced by 1000";
        case Path::inPlaceAt16: return "in place, 16-byte aligned";
    }
    return "";
}

/** One transform of `input` (N floats forward, N + 2 inverse) on the given path; returns the
    whole buffer of N + 2 floats afterwards, so stray writes show up too. */
std::vector<float> transform (SimdFFT& fft, bool forward, Path path, const std::vector<float>& input)
{
    const int n = fft.getSize();
    const size_t count = static_cast<size_t> (n) + 2;
    AlignedBuffer a (n + 8), b (n + 8);
    float* data = a.aligned (path == Path::inPlaceAt16 ? 4 : 0);
    float* other = b.aligned();
    std::fill (data, data + count, 0.5f);
    std::fill (other, other + count, 0.25f);
    std::memcpy (data, input.data(), sizeof (float) * input.size());

    auto runSliced = [&] (std::int64_t budget) {
        forward ? fft.beginForwardInPlace (data) : fft.beginInverseInPlace (data);
        while (! fft.advance (budget)) {}
    };
    switch (path)
    {
        case Path::inPlace:
        case Path::inPlaceAt16:
            forward ? fft.forwardInPlace (data) : fft.inverseInPlace (data);
            break;
        case Path::copying:
            forward ? fft.forwardCopying (data, other) : fft.inverseCopying (data, other);
            return std::vector<float> (other, other + count);
        case Path::copyingInPlace:
            forward ? fft.forward (data) : fft.inverse (data);
            break;
        case Path::sliced1: runSliced (1); break;
        case Path::sliced37: runSliced (37); break;
        case Path::sliced96: runSliced (96); break;
        case Path::sliced1000: runSliced (1000); break;
    }
    return std::vector<float> (data, data + count);
}

class SimdFFTWidePasses : public ::testing::TestWithParam<int> {};

// The 256-bit passes, combination and split run each butterfly's (or group's) operations exactly
// as the 128-bit ones, and the VEX encoding of the 128-bit passes exactly as the SSE one, so
// every output bit must match the SSE level's 128-bit passes on every path (whole; sliced into
// spans that start and end inside rows, and into runs of one, two or three groups of the
// combination, which put its pairs of groups at even and odd starts; copying) in both
// directions, at every width of every dispatch level this process runs.
TEST_P (SimdFFTWidePasses, EveryLevelAndVectorWidthGivesTheSameBitsAsTheSse128BitPasses)
{
    const int n = GetParam();
    const auto forwardInput = randomSignal (n, 7u + static_cast<unsigned> (n));
    const auto inverseInput = randomSignal (n + 2, 11u + static_cast<unsigned> (n));

    FftPtr narrow (SimdFFT::createReal (n));
    ASSERT_TRUE (narrow->hasPlan());
    narrow->useKernelsFor (KernelCpuFeatures::current().cappedAt ("sse"));
    ASSERT_EQ (narrow->getPassVectorBits(), 128);
    ASSERT_FALSE (narrow->usesAvxEncoding());

    for (int level = 0; level < kestrimon::test::cpuLevelCount; ++level)
    {
        const auto features = kestrimon::test::featuresAtLevel (level);
        if (! features)
            continue;
        for (int bits : { 128, 256 })
        {
            FftPtr wide (SimdFFT::createReal (n));
            wide->useKernelsFor (*features);
            wide->setPassVectorBits (bits);
            if (wide->getPassVectorBits() != bits || (bits == 128 && ! wide->usesAvxEncoding()))
                continue; // the level has no such width, or it is the reference itself
            for (Path path : { Path::inPlace, Path::inPlaceAt16, Path::copying, Path::copyingInPlace,
                               Path::sliced1, Path::sliced37, Path::sliced96, Path::sliced1000 })
            {
                for (bool forward : { true, false })
                {
                    const auto& input = forward ? forwardInput : inverseInput;
                    const auto expected = transform (*narrow, forward, path, input);
                    const auto actual = transform (*wide, forward, path, input);
                    ASSERT_EQ (0, std::memcmp (expected.data(), actual.data(), sizeof (float) * expected.size()))
                        << "size " << n << ", level " << features->levelName() << ", " << bits << " bits, "
                        << pathName (path) << (forward ? ", forward" : ", inverse");
                }
            }
        }
    }
}

TEST (SimdFFTWidePassesChoice, NewTransformsTakeTheWidestVectorsAndRequestsAreClamped)
{
    FftPtr fft (SimdFFT::createReal (1024));
    const int widest = fft->getPassVectorBits();
    EXPECT_EQ (widest, KernelCpuFeatures::current().avx2 ? 256 : 128);
    fft->setPassVectorBits (128);
    EXPECT_EQ (fft->getPassVectorBits(), 128);
    fft->setPassVectorBits (512);
    EXPECT_EQ (fft->getPassVectorBits(), widest);
    fft->setPassVectorBits (256);
    EXPECT_EQ (fft->getPassVectorBits(), widest);

    // Features without AVX2 clamp requests to 128 bits and take the plain encoding.
    fft->useKernelsFor (KernelCpuFeatures {});
    EXPECT_EQ (fft->getPassVectorBits(), 128);
    EXPECT_FALSE (fft->usesAvxEncoding());
    fft->setPassVectorBits (256);
    EXPECT_EQ (fft->getPassVectorBits(), 128);
}

// Every power of two the convolver, the builder and the spectral voices plan (32 to 131072:
// row counts of 1, 2 and multiples of 4, odd and even row lengths), and mixed sizes whose radix-2
// and radix-4 passes sit between passes of radix 3 and 5.
INSTANTIATE_TEST_SUITE_P (Sizes, SimdFFTWidePasses,
                          ::testing::Values (32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768,
                                             65536, 131072, 96, 160, 480, 2400, 6144, 61440));
} // namespace simd_fft_wide_passes_test
