#pragma once

#include "engine/StereoSample.h"

class StepActionProcessor;

/** Reads of the step actions' previous recording: the capture that is not being recorded,
    holding previousLength samples (0 when the previous step was not the one directly before).
    Positions are in samples from the start of that recording. Used by the step actions
    themselves, by Melt's spectral frames and by the render step's Throw tail.

    Thread: the audio thread (the only writer of the captures). Pure reads: noexcept, no
    allocation, no lock. */
struct CaptureLoop
{
    /** Channel 0 or 1 at position x, linearly interpolated between samples ⌊x⌋ and
        min(⌊x⌋ + 1, length − 1) (the last sample's partner is itself); 0 when the recording
        is empty, x < 0 or x ≥ length. */
    static float readLinear (const StepActionProcessor& source, int channel, double x) noexcept;
};

struct LoopedCapture
{
    /** Both channels at position x of the recording played as a loop: (0, 0) when it is empty
        or x < 0; otherwise at c = x mod length, read from the end backwards when reverse is
        set (length − 1 − c). From the second pass on (x ≥ length), the first
        F = min(length ÷ 2, 0.0015 × rate) samples of each pass crossfade (smoothstep) from the
        loop's end sample (the last one forwards, the first one reversed) into the read value,
        so the wrap does not click. The first pass starts from silence and never crossfades. */
    static StereoSample readStereo (const StepActionProcessor& source, double x, bool reverse) noexcept;
};
