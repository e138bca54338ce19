#pragma once

#include "platform/FreshZeroAllocator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

/** The stage behind a corner's tail-freeze switch, run at the host sample rate.

    While the switch is off it records the signal into a ring of up to 0.75 s and passes the
    signal through. When the switch goes on (and at least 2 x the fade length, 100 ms, has been
    recorded) it captures the ring at the start of the block and crossfades over 40 ms from the
    live signal to a seamless loop of the capture: the capture's last F samples
    (F = min(capture / 4, 50 ms)) crossfade into its first ones, so the loop period is
    capture - F. The loop plays at the level the live signal had just before the freeze
    (RMS over about 50 ms divided by the capture's RMS, clamped to 0.25..4).
    While frozen, a change of the corner's stretch changes the traversal speed by granular
    playback (four Hann-windowed heads, a hop apart, pitch kept), and a change of the decay
    reshapes the loop's gain along its length (a 60 dB decay law, at most a factor 2 louder).
    When the switch goes off it crossfades back over max(release, 40 ms) and then returns to
    recording; recording never stops, into the ring that is not being played.

    Non-finite input samples are replaced by 0 (also in the output) before they reach the rings.

    Memory: prepare gives the rings fresh zero pages and writes none of them, so they take
    no resident memory until written or made resident (makeResident), which the owner does
    before the thread that processes first writes them.
    Threads: prepare on the message thread while no audio runs (allocates the rings and the fade
    table); makeResident off the audio thread, also while another thread processes; process on
    the one thread that owns the stage (the corner row's worker); process neither allocates,
    locks nor frees. No latency. */
class TailFreeze
{
public:
    static constexpr int numHeads = 4;

    /** Empty rings; rate 48 kHz, level ratio 1, hop 768; process passes audio untouched until
        prepare has run. */
    TailFreeze();

    /** Sizes both rings to 2 x max(128, 0.75 s) and the fade table to 50 ms + 1 entries, and
        returns to recording with everything cleared. rate in Hz. Message thread; allocates. */
    void prepare (double rate);

    /** Faults the rings in without changing them (see freshzero::populate; zerosOnly when
        nothing has processed since prepare and no other thread uses the stage). Off the audio
        thread. */
    void makeResident (bool zerosOnly = false) const noexcept;

    /** The share of the rings' pages that are resident (mincore). Diagnostics and tests. */
    double residentFraction() const noexcept { return freshZeroResidentFraction (ringMemory); }

    /** Processes channels 0 and 1 of buffer in place over numSamples.
        freezeOn: the corner's freeze switch (value > 0.5).
        stretch: optional per-sample stretch ratios of the corner (traversal speed while frozen
        is stretch at freeze / stretch now); decay: optional per-sample decay in seconds
        (0.15..12); release: optional per-sample release in seconds (0..6; only the block's
        first value is read). stretchFast and decayFast: the control is modulated or automated
        (1 ms ramps instead of 40 ms). Owner thread; no allocation. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples, bool freezeOn,
                  const float* stretch = nullptr, const float* decay = nullptr,
                  const float* release = nullptr, bool stretchFast = false,
                  bool decayFast = false) noexcept;

    /** The loop gain for an input follower value (mean of left^2 + right^2 over ~50 ms) and a
        ring holding energy over fill samples: sqrt(follower / ring mean), clamped to 0.25..4. */
    static float computeLevelRatio (double inputFollower, double ringEnergy, int fill) noexcept;

    bool isFrozen() const noexcept              { return frozen; }
    bool isGranularStarted() const noexcept     { return granularStarted; }
    float getLevelRatio() const noexcept        { return levelRatio; }
    float getMix() const noexcept               { return mix.getCurrentValue(); }
    double getSpeed() const noexcept            { return speed.getCurrentValue(); }
    double getReadPhase() const noexcept        { return readPhase; }
    int getRingLength() const noexcept          { return ringLength; }
    int getFadeLength() const noexcept          { return fadeLength; }
    int getHop() const noexcept                 { return hop; }
    int getFill() const noexcept                { return fill; }
    int getLoopStart() const noexcept           { return loopStart; }
    int getCapturedLength() const noexcept      { return capturedLength; }
    /** F = min(captured length / 4, fade length): the loop's crossfade length in samples. */
    int getCrossfadeLength() const noexcept;
    /** P = max(captured length - F, 1): the loop period in samples. */
    int getLoopPeriod() const noexcept;

private:
    void engage (const float* stretch, const float* decay) noexcept;
    int rampSteps (double seconds) const noexcept;

    float* ringChannel (int ring, int channel) noexcept
    {
        return ringMemory.data() + (size_t) (2 * ring + channel) * (size_t) ringLength;
    }

    FreshZeroVector<float> ringMemory;   // rings 0 and 1, channels 0 and 1 each, ringLength apart
    std::vector<float> fadeTable;
    int32_t writeRing = 0;
    int32_t frozenRing = 1;
    int32_t writePosition = 0;
    int32_t fill = 0;
    int32_t ringLength = 0;
    int32_t loopStart = 0;
    int32_t loopPosition = 0;
    int32_t fadeLength = 0;
    bool frozen = false;
    double ringEnergy = 0.0;
    double inputFollower = 0.0;
    double followerCoefficient = 0.0;
    float levelRatio = 1.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mix { 0.0f };
    double rate = 48000.0;
    double readPhase = 0.0;
    float stretchAtFreeze = 1.0f;
    float decayAtFreeze = 3.0f;
    double mixRampTime = 0.04;   // seconds; double so that 40 ms is exactly floor(0.04 * rate) steps
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Multiplicative> speed { 1.0 };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> decayDifference { 0.0f };
    bool stretchFastFlag = false;
    bool decayFastFlag = false;
    std::array<int32_t, numHeads> headCounters {};
    std::array<double, numHeads> headOffsets {};
    int32_t grainPeriod = 3072;
    int32_t hop = 768;
    int32_t capturedLength = 0;
    bool granularStarted = false;

    JUCE_LEAK_DETECTOR (TailFreeze)
};
