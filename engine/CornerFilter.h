#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

/** A corner's stereo Butterworth high-pass followed by a Butterworth low-pass, both
    trapezoidal state-variable filters, run per oversampled sample (8x the host rate).

    Cutoffs glide multiplicatively over 40 ms (1 ms while the control is modulated or
    automated); the filter coefficient g follows them linearly in 32-sample spans and tan() is
    evaluated only when a cutoff has moved, at most every 32 samples. Each filter fades in when
    its cutoff leaves the end of its range (high-pass above 20.01 Hz, low-pass below 19,999 Hz)
    and fades out when it returns there; with both fades at rest at 0 the input passes
    bit-exactly and the filter states are left untouched.

    States and coefficients are double; audio is float. Non-finite input samples are replaced
    by 0 before the filters (while both filters rest bypassed the input is returned as it came).

    Threads: prepare on the message thread while no audio runs; process on the one thread
    that owns the record (the corner row's worker). No allocation anywhere. No latency. */
class CornerFilter
{
public:
    struct Output
    {
        float left = 0.0f;
        float right = 0.0f;
    };

    static constexpr double defaultRate = 384000.0;
    static constexpr double lowestCutoffHz = 20.0;
    static constexpr double highestCutoffHz = 20000.0;

    /** The construction state: states and increments 0, rate 384 kHz, a1 values 1, last
        cutoffs 20 Hz and 20 kHz. process must not run before prepare. */
    CornerFilter() noexcept = default;

    /** Puts each of the eight records of a set back to the construction state. */
    static void initialiseSet (std::array<CornerFilter, 8>& set) noexcept;

    /** Readies the filter for rate (Hz, 8x the host rate): states 0, cutoffs at 20 Hz and
        20 kHz, both fades at 0, ramps of floor(0.04 * rate) steps. No allocation. */
    void prepare (double rate) noexcept;

    /** One oversampled stereo sample. highpassHz and lowpassHz are the cutoff controls;
        highpassFast and lowpassFast are true while the control is modulated or automated (1 ms
        ramps instead of 40 ms). Owner thread; no allocation. */
    Output process (float left, float right, float highpassHz, float lowpassHz,
                    bool highpassFast, bool lowpassFast) noexcept;

    /** True while either filter is faded in, or either fade is still moving: the corner row
        keeps running the filter until this is false. */
    bool isEngagedOrRamping() const noexcept;

    float getHighpassEngagement() const noexcept   { return highpassEngagement.getCurrentValue(); }
    float getLowpassEngagement() const noexcept    { return lowpassEngagement.getCurrentValue(); }
    double getHighpassCutoff() const noexcept      { return highpassCutoff.getCurrentValue(); }
    double getLowpassCutoff() const noexcept       { return lowpassCutoff.getCurrentValue(); }
    double getHighpassG() const noexcept           { return gHighpass; }
    double getLowpassG() const noexcept            { return gLowpass; }

private:
    using LinearFloat = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    using MultiplicativeDouble = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Multiplicative>;

    int rampSteps (bool fast) const noexcept;

    double highpassState[4] {};   // s1 left, s2 left, s1 right, s2 right
    double lowpassState[4] {};
    double rate = defaultRate;
    double gHighpass = 0.0, gLowpass = 0.0;
    double gHighpassIncrement = 0.0, gLowpassIncrement = 0.0;
    double a1Highpass = 1.0, a1Lowpass = 1.0;
    double lastHighpassCutoff = lowestCutoffHz, lastLowpassCutoff = highestCutoffHz;
    double gHighpassTarget = 0.0, gLowpassTarget = 0.0;
    int32_t updateCountdown = 0;
    LinearFloat highpassEngagement { 0.0f }, lowpassEngagement { 0.0f };
    MultiplicativeDouble highpassCutoff { lowestCutoffHz }, lowpassCutoff { highestCutoffHz };
    bool highpassCutoffFast = false, lowpassCutoffFast = false;
    bool highpassEngagementFast = false, lowpassEngagementFast = false;
};
