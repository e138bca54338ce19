#pragma once

#include "engine/VectorKernels.h"

/**
    The stretch resampler's reads in batches: many stereo dot products of one tap count, each
    with its own start in the two signals and its own filter row.

    A batch gives every read exactly the bits the dual dot kernel of the same processor level
    gives it alone (same lanes, same sums in the same order): batching only lets independent
    reads share the loop, their loads of a common filter row and one horizontal sum, which a
    lone read of 128 taps spends more time on than on its products.

    Pure functions over float arrays of any alignment; the audio thread and real-time workers
    call them (no allocation, no locks, no state). Select once per object, keep the pointer.
*/

/** One stereo read: taps samples from left and right, weighted by kernel. */
struct ResamplerRead
{
    const float* left = nullptr;
    const float* right = nullptr;
    const float* kernel = nullptr;
};

/** reads: count reads of n taps each; out: 2 × count floats, each read's left then right sum. */
using DualDotBatchKernel = void (*) (const ResamplerRead* reads, int count, int n, float* out) noexcept;

/** The batch kernel that matches selectDualDotKernel (features) bit for bit. */
DualDotBatchKernel selectDualDotBatchKernel (KernelCpuFeatures) noexcept;
DualDotBatchKernel selectDualDotBatchKernel() noexcept;

// Variants, each the batched form of the dual dot kernel of the same name.
void dualDotBatchScalar (const ResamplerRead* reads, int count, int n, float* out) noexcept;
void dualDotBatchSse (const ResamplerRead* reads, int count, int n, float* out) noexcept;
void dualDotBatchAvx2 (const ResamplerRead* reads, int count, int n, float* out) noexcept;
void dualDotBatchAvx512 (const ResamplerRead* reads, int count, int n, float* out) noexcept;
