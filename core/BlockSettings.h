#pragma once

/** The per-block snapshot the block routine builds on its stack and every render step of that
    block reads. An "oversampled sample" is one sample at eight times the host rate. */
struct BlockSettings
{
    int mode = 0;                   // 0 Manual, 1 Free LFO, 2 Host Sync
    int shape = 0;                  // vector path index
    float soothe = 0.0f, lowSoothe = 0.0f, subSoothe = 0.0f;
    bool sequenceOn = false;
    bool motionSynced = false;
    bool bypassed = false;
    double motionIncrement = 0.0;   // path cycles per oversampled sample (host sync only)
    double sequencerIncrement = 0.0; // sequencer cycles per oversampled sample
    double samplesPerStep = 0.0;    // oversampled samples per sequencer step
    double bpm = 120.0;
    double ppqPosition = 0.0;       // as the host gives it, uncorrected
    bool isPlaying = true;
    bool hasPpqPosition = false;
};

/** Length of a tempo division in beats: division 0..7 (clamped) is 1/4 … 32 beats; feel 1
    (dotted) × 1.5, feel 2 (triplet) × 2/3. */
double getDivisionBeats (int division, int feel) noexcept;
