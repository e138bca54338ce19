#pragma once

#include "builder/CornerEnginePreparation.h"
#include "engine/ContentDigest.h"

struct PreparedIR;

/*  Reuse of a corner's engines across preparations.

    Everything corner engine preparation computes that costs time (the resampled copies, the
    analysis, the correction, the calibrated bound, the kernels' partition spectra) is a pure
    function of the freshly created record's impulses and rates. A host prepares again and
    again with the same settings (every activation does), so the processor remembers, per
    corner, the digest of what its installed engines were made from; when a new record has the
    same digest, the new engines are made from the installed ones' kernels (remade with the
    current ratio, seed and decay) and the remembered gains, bit for bit what a full build gives.

    Threads: the thread running prepareToPlay (the builder and the workers stopped). The
    digest costs one pass over the record's samples.
*/

/** What a corner's installed engines were made from and the gains their build produced. */
struct CornerBuildRecord
{
    bool valid = false;                    // false: unknown (built elsewhere, or not complete)
    ContentDigest digest;                  // CornerBuildRecord::digestOf the record they came from
    float wetCalibrationGain = 1.0f;
    double processedDuration = 0.0;
    bool processedClonesRaw = false;       // the processed engine shares the raw engine's kernel

    /** The digest of a freshly created record (impulse, unshaped impulse, source rate) for
        engines at `processingRate`. Allocates a little. */
    static ContentDigest digestOf (const PreparedIR& ir, double processingRate);

    /** The record of a complete build of `ir` (both engines), else an invalid one. */
    static CornerBuildRecord of (const PreparedIR& ir, const ContentDigest& digest);

    /** True when engines made from a record with `digest` can be remade from the installed ones. */
    bool matches (const ContentDigest& other) const noexcept { return valid && digest == other; }
};

/** Completes `ir` as prepareCornerEngines would, from the engines a matching build installed:
    both engines remade with `settings`' ratio and decay and the corner's seed, the bound and
    the processed duration from `installed`; empties the record's buffers. Allocates. */
void remakeCornerEngines (PreparedIR& ir, int corner, const CornerEngineSettings& settings,
                          const CornerBuildRecord& installed, const StretchEngine& raw, const StretchEngine& processed);
