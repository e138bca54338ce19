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
    same digest, the installed engines are renewed in place (silent, with the current ratio, seed
    and decay) and the remembered gains kept, bit for bit what a full build gives. Renewing keeps
    their memory: a preparation neither unmaps the old engines' state nor faults in new state.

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

/** Completes `ir` as prepareCornerEngines would, with the engines a matching build installed in
    place of new ones: both renewed with `settings`' ratio and decay and the corner's seed (the
    processed one as a clone of the raw one where the build made it so), the bound and the
    processed duration from `installed`. The record gets no engines; its buffers are emptied.
    No other thread may use the engines meanwhile. */
void renewCornerEngines (PreparedIR& ir, int corner, const CornerEngineSettings& settings,
                         const CornerBuildRecord& installed, StretchEngine& raw, StretchEngine& processed);
