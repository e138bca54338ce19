// Our real FFT beside FFTW3 (single precision) at the sizes the convolver and the builder use.
//
// Both sides transform in place in the same packed layout (N/2 + 1 interleaved complex bins in
// N + 2 floats) and both copy a fresh input into the buffer before each transform, so that the
// values stay bounded and the copy costs both sides the same. FFTW plans are made with
// FFTW_MEASURE outside the timed loop. "Copying" rows time our copying path (forward / inverse),
// the one the convolver's stages call.

#include "engine/SimdFFT.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
struct AlignedSignal
{
    explicit AlignedSignal (int n)
        : size (n), source (SimdFFT::allocateAligned (static_cast<size_t> (n) + 2)),
          buffer (SimdFFT::allocateAligned (static_cast<size_t> (n) + 2))
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> d (-1.0f, 1.0f);
        for (int i = 0; i < n + 2; ++i)
            source[i] = buffer[i] = d (rng);
    }
    ~AlignedSignal()
    {
        SimdFFT::freeAligned (source);
        SimdFFT::freeAligned (buffer);
    }
    int size;
    float* source;
    float* buffer;
};

void setItems (benchmark::State& state, int n)
{
    state.SetItemsProcessed (state.iterations() * n);
}

void BM_SimdFFT_Forward (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    AlignedSignal s (n);
    SimdFFTHolder fft (n);
    for (auto _ : state)
    {
        std::memcpy (s.buffer, s.source, sizeof (float) * static_cast<size_t> (n));
        fft.fft->forwardInPlace (s.buffer);
        benchmark::DoNotOptimize (s.buffer[1]);
        benchmark::ClobberMemory();
    }
    setItems (state, n);
}

void BM_SimdFFT_Inverse (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    AlignedSignal s (n);
    SimdFFTHolder fft (n);
    for (auto _ : state)
    {
        std::memcpy (s.buffer, s.source, sizeof (float) * static_cast<size_t> (n + 2));
        fft.fft->inverseInPlace (s.buffer);
        benchmark::DoNotOptimize (s.buffer[1]);
        benchmark::ClobberMemory();
    }
    setItems (state, n);
}

void BM_SimdFFT_ForwardCopying (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    AlignedSignal s (n);
    SimdFFTHolder fft (n);
    for (auto _ : state)
    {
        std::memcpy (s.buffer, s.source, sizeof (float) * static_cast<size_t> (n));
        fft.fft->forward (s.buffer);
        benchmark::DoNotOptimize (s.buffer[1]);
        benchmark::ClobberMemory();
    }
    setItems (state, n);
}

void BM_SimdFFT_InverseCopying (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    AlignedSignal s (n);
    SimdFFTHolder fft (n);
    for (auto _ : state)
    {
        std::memcpy (s.buffer, s.source, sizeof (float) * static_cast<size_t> (n + 2));
        fft.fft->inverse (s.buffer);
        benchmark::DoNotOptimize (s.buffer[1]);
        benchmark::ClobberMemory();
    }
    setItems (state, n);
}

// Our copying transforms, forward then inverse, with the radix-2 and radix-4 passes, the
// combination and the split on 128- or 256-bit vectors (range 1; clamped to what the processor
// has): the gain of the wide steps measured in one binary.
void BM_SimdFFT_RoundTripAtWidth (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    AlignedSignal s (n);
    SimdFFTHolder fft (n);
    fft.fft->setPassVectorBits (static_cast<int> (state.range (1)));
    state.SetLabel (std::to_string (fft.fft->getPassVectorBits()) + " bits");
    for (auto _ : state)
    {
        std::memcpy (s.buffer, s.source, sizeof (float) * static_cast<size_t> (n));
        fft.fft->forward (s.buffer);
        fft.fft->inverse (s.buffer);
        benchmark::DoNotOptimize (s.buffer[1]);
        benchmark::ClobberMemory();
    }
    setItems (state, 2 * n);
}

void BM_Fftw_Forward (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    AlignedSignal s (n);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d (n, s.buffer, reinterpret_cast<fftwf_complex*> (s.buffer), FFTW_MEASURE);
    for (auto _ : state)
    {
        std::memcpy (s.buffer, s.source, sizeof (float) * static_cast<size_t> (n));
        fftwf_execute (plan);
        benchmark::DoNotOptimize (s.buffer[1]);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan (plan);
    setItems (state, n);
}

void BM_Fftw_Inverse (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    AlignedSignal s (n);
    fftwf_plan plan = fftwf_plan_dft_c2r_1d (n, reinterpret_cast<fftwf_complex*> (s.buffer), s.buffer, FFTW_MEASURE);
    for (auto _ : state)
    {
        std::memcpy (s.buffer, s.source, sizeof (float) * static_cast<size_t> (n + 2));
        fftwf_execute (plan);
        benchmark::DoNotOptimize (s.buffer[1]);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan (plan);
    setItems (state, n);
}

#define KESTRIMON_FFT_SIZES ->Arg (64)->Arg (128)->Arg (256)->Arg (1024)->Arg (4096)->Arg (16384)->Arg (65536)
} // namespace

BENCHMARK (BM_SimdFFT_Forward) KESTRIMON_FFT_SIZES;
BENCHMARK (BM_Fftw_Forward) KESTRIMON_FFT_SIZES;
BENCHMARK (BM_SimdFFT_Inverse) KESTRIMON_FFT_SIZES;
BENCHMARK (BM_Fftw_Inverse) KESTRIMON_FFT_SIZES;
BENCHMARK (BM_SimdFFT_ForwardCopying) KESTRIMON_FFT_SIZES;
BENCHMARK (BM_SimdFFT_InverseCopying) KESTRIMON_FFT_SIZES;
BENCHMARK (BM_SimdFFT_RoundTripAtWidth)->ArgsProduct ({ { 128, 1024, 4096, 16384, 65536 }, { 128, 256 } });
