#pragma once

#include "engine/KernelCpuFeatures.h"

#include <utility>

/**
    The inner loops of the audio path as vector kernels, each in an SSE baseline, an AVX2 and an
    AVX-512 variant, plus a plain scalar twin that the tests hold every variant against.

    Every kernel is a pure function over float arrays of any alignment (all loads and stores are
    unaligned); outputs never overlap inputs. Kernels with two results return (left, right) or
    (first sum, second sum). They run on the audio thread and the real-time workers: no
    allocation, no locks, no state.

    Selection: each object that uses a kernel calls the select function once when it is made and
    keeps the pointer; nothing dispatches per call. AVX-512 is chosen when AVX-512F and
    AVX-512DQ are both present, else AVX2 when present, else SSE. The wide variants are compiled
    with per-function target attributes, so the binary still runs on any x86-64 processor.

    Results: the complex multiply-accumulates (one product or a list of them), the moves between
    interleaved and split complex values and the two-factor
    crossfade give bit-identical results in every variant (element-wise, same operation order, no fused multiply-add). The
    dot products sum in different orders per variant and agree up to float rounding; the scalar
    twins reproduce the SSE order exactly.
*/

using DotKernel = float (*) (const float* a, const float* b, int n) noexcept;
using DualDotKernel = std::pair<float, float> (*) (const float* x1, const float* x2, const float* k, int n) noexcept;
using ComplexMultiplyAccumulateKernel = void (*) (float* accRe, float* accIm, const float* aRe, const float* aIm,
                                                  const float* bRe, const float* bIm, float scale, int n) noexcept;

/** One product of complexMultiplyAccumulateTerms: spectrum a times spectrum b (split real and
    imaginary parts), scaled. */
struct ComplexProductTerm
{
    const float* aRe = nullptr;
    const float* aIm = nullptr;
    const float* bRe = nullptr;
    const float* bIm = nullptr;
    float scale = 0.0f;
};

/** acc += (a b) scale for every term in list order, over bins [first, first + n) of every array:
    the same operations, in the same order per bin, as one complex multiply-accumulate call per
    term, but the sums stay in registers across the terms instead of going through memory. */
using ComplexMultiplyAccumulateTermsKernel = void (*) (float* accRe, float* accIm, const ComplexProductTerm* terms,
                                                       int termCount, int first, int n) noexcept;

/** Complex values between interleaved pairs (re, im, re, im, ...) and split arrays (all real
    parts, then all imaginary parts), n values: moves only, so every variant gives the same bits. */
using SplitComplexKernel = void (*) (const float* pairs, float* re, float* im, int n) noexcept;
using InterleaveComplexKernel = void (*) (const float* re, const float* im, float* pairs, int n) noexcept;

/** One band of the weighted band dot product: its left and right channel. */
struct WeightedBandChannels
{
    const float* left = nullptr;
    const float* right = nullptr;
};

/** bands: 8 entries; weights: 8 floats; n a positive multiple of 16. */
using WeightedBandDotKernel = std::pair<float, float> (*) (const WeightedBandChannels* bands, const float* weights,
                                                           const float* k, int offset, int n) noexcept;
using CrossfadeKernel = void (*) (float* out, const float* a0, const float* a1, const float* b0, const float* b1,
                                  float x, float y, int n) noexcept;

// Selection: call once per object (any thread), keep the pointer.
DotKernel selectDotKernel() noexcept;
DualDotKernel selectDualDotKernel() noexcept;
ComplexMultiplyAccumulateKernel selectComplexMultiplyAccumulateKernel() noexcept;
ComplexMultiplyAccumulateTermsKernel selectComplexMultiplyAccumulateTermsKernel() noexcept;
SplitComplexKernel selectSplitComplexKernel() noexcept;
InterleaveComplexKernel selectInterleaveComplexKernel() noexcept;
WeightedBandDotKernel selectWeightedBandDotKernel() noexcept;
CrossfadeKernel selectCrossfadeKernel() noexcept;

DotKernel selectDotKernel (KernelCpuFeatures) noexcept;
DualDotKernel selectDualDotKernel (KernelCpuFeatures) noexcept;
ComplexMultiplyAccumulateKernel selectComplexMultiplyAccumulateKernel (KernelCpuFeatures) noexcept;
ComplexMultiplyAccumulateTermsKernel selectComplexMultiplyAccumulateTermsKernel (KernelCpuFeatures) noexcept;
SplitComplexKernel selectSplitComplexKernel (KernelCpuFeatures) noexcept;
InterleaveComplexKernel selectInterleaveComplexKernel (KernelCpuFeatures) noexcept;
WeightedBandDotKernel selectWeightedBandDotKernel (KernelCpuFeatures) noexcept;
CrossfadeKernel selectCrossfadeKernel (KernelCpuFeatures) noexcept;

// Variants. The AVX2 ones may only run where AVX2 exists, the AVX-512 ones where AVX-512F and
// AVX-512DQ exist.
float dotProductScalar (const float* a, const float* b, int n) noexcept;
float dotProductSse (const float* a, const float* b, int n) noexcept;
float dotProductAvx2 (const float* a, const float* b, int n) noexcept;
float dotProductAvx512 (const float* a, const float* b, int n) noexcept;

std::pair<float, float> dualDotProductScalar (const float* x1, const float* x2, const float* k, int n) noexcept;
std::pair<float, float> dualDotProductSse (const float* x1, const float* x2, const float* k, int n) noexcept;
std::pair<float, float> dualDotProductAvx2 (const float* x1, const float* x2, const float* k, int n) noexcept;
std::pair<float, float> dualDotProductAvx512 (const float* x1, const float* x2, const float* k, int n) noexcept;

void complexMultiplyAccumulateScalar (float* accRe, float* accIm, const float* aRe, const float* aIm,
                                      const float* bRe, const float* bIm, float scale, int n) noexcept;
void complexMultiplyAccumulateSse (float* accRe, float* accIm, const float* aRe, const float* aIm,
                                   const float* bRe, const float* bIm, float scale, int n) noexcept;
void complexMultiplyAccumulateAvx2 (float* accRe, float* accIm, const float* aRe, const float* aIm,
                                    const float* bRe, const float* bIm, float scale, int n) noexcept;
void complexMultiplyAccumulateAvx512 (float* accRe, float* accIm, const float* aRe, const float* aIm,
                                      const float* bRe, const float* bIm, float scale, int n) noexcept;

void complexMultiplyAccumulateTermsScalar (float* accRe, float* accIm, const ComplexProductTerm* terms, int termCount,
                                           int first, int n) noexcept;
void complexMultiplyAccumulateTermsSse (float* accRe, float* accIm, const ComplexProductTerm* terms, int termCount,
                                        int first, int n) noexcept;
void complexMultiplyAccumulateTermsAvx2 (float* accRe, float* accIm, const ComplexProductTerm* terms, int termCount,
                                         int first, int n) noexcept;
void complexMultiplyAccumulateTermsAvx512 (float* accRe, float* accIm, const ComplexProductTerm* terms, int termCount,
                                           int first, int n) noexcept;

void splitComplexScalar (const float* pairs, float* re, float* im, int n) noexcept;
void splitComplexSse (const float* pairs, float* re, float* im, int n) noexcept;
void splitComplexAvx2 (const float* pairs, float* re, float* im, int n) noexcept;
void splitComplexAvx512 (const float* pairs, float* re, float* im, int n) noexcept;

void interleaveComplexScalar (const float* re, const float* im, float* pairs, int n) noexcept;
void interleaveComplexSse (const float* re, const float* im, float* pairs, int n) noexcept;
void interleaveComplexAvx2 (const float* re, const float* im, float* pairs, int n) noexcept;
void interleaveComplexAvx512 (const float* re, const float* im, float* pairs, int n) noexcept;

std::pair<float, float> weightedBandDotScalar (const WeightedBandChannels* bands, const float* weights,
                                               const float* k, int offset, int n) noexcept;
std::pair<float, float> weightedBandDotSse (const WeightedBandChannels* bands, const float* weights,
                                            const float* k, int offset, int n) noexcept;
std::pair<float, float> weightedBandDotAvx2 (const WeightedBandChannels* bands, const float* weights,
                                             const float* k, int offset, int n) noexcept;
std::pair<float, float> weightedBandDotAvx512 (const WeightedBandChannels* bands, const float* weights,
                                               const float* k, int offset, int n) noexcept;

void twoFactorCrossfadeScalar (float* out, const float* a0, const float* a1, const float* b0, const float* b1,
                               float x, float y, int n) noexcept;
void twoFactorCrossfadeSse (float* out, const float* a0, const float* a1, const float* b0, const float* b1,
                            float x, float y, int n) noexcept;
void twoFactorCrossfadeAvx2 (float* out, const float* a0, const float* a1, const float* b0, const float* b1,
                             float x, float y, int n) noexcept;
void twoFactorCrossfadeAvx512 (float* out, const float* a0, const float* a1, const float* b0, const float* b1,
                               float x, float y, int n) noexcept;
