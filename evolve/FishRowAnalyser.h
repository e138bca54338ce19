#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <memory>

/** Four frequencies and amplitudes a fish's resonator bank is tuned to for one block. */
struct ResonatorTargets
{
    float frequency[4] {};
    float amplitude[4] {};
};

/** Follows one fish row's summed voice (stereo) and tracks its spectral peaks for the drift
    resonators: a 2048-point Hann-windowed transform every 1024 samples, the four strongest
    peaks between 60 Hz and min(0.21·rate, 12 kHz) as main partials and eight weaker ones as
    secondary partials, each frequency refined by parabolic interpolation of the log power and
    by the phase advance since the previous frame.

    Threads: prepare on the message thread while no audio runs (allocates). push, analyse and
    resonatorTargets on the row's own worker (one analyser per row): no allocation, no lock.
    A row that falls silent stops analysing 2,048 samples after its last non-zero sample once a
    frame has failed the validity test; its partials keep their last frequencies. */
class FishRowAnalyser
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int frameSize = 1 << fftOrder;
    static constexpr int numBins = frameSize / 2 + 1;
    static constexpr int hop = 1024;
    static constexpr int numMain = 4;
    static constexpr int numSecondary = 8;

    FishRowAnalyser();
    ~FishRowAnalyser();

    /** Message thread, audio stopped: creates the transform, clears the rings, staggers the
        first hop by the row index ((row + 8) × 128 samples) and sets the partials to 220, 440,
        880 and 1760 Hz with amplitude 0. Allocates. */
    void prepare (double sampleRate, int row);

    /** Feeds n samples of the row's scratch signal (non-finite values as 0) and analyses a
        frame at every hop once the ring is full and the row has sounded recently or the last
        frame was valid. Row worker; no allocation. */
    void push (const float* left, const float* right, int numSamples) noexcept;

    /** One analysis frame of the ring's last 2048 samples. Row worker. */
    void analyse() noexcept;

    /** The targets of fish `fish`'s bank (see the row's fish mapping: fish 0..3 of a row take
        the main partials, fish 4..7 pairs of secondary partials with a slow drifting detune)
        at drift 0..1 and the engine clock in seconds. Row worker; pure. */
    ResonatorTargets resonatorTargets (int fish, float drift, double seconds) const noexcept;

    // Readers.
    float mainFrequency (int i) const noexcept        { return mainFrequencies[(size_t) i]; }
    float mainAmplitude (int i) const noexcept        { return mainAmplitudes[(size_t) i]; }
    float secondaryFrequency (int i) const noexcept   { return secondaryFrequencies[(size_t) i]; }
    float secondaryAmplitude (int i) const noexcept   { return secondaryAmplitudes[(size_t) i]; }
    bool isValid() const noexcept { return valid; }
    int framesAnalysed() const noexcept { return frames; }

    /** The bins the peak search covers at this rate: 60 Hz up to min(0.21·rate, 12 kHz). */
    static int lowestSearchBin (double sampleRate) noexcept;
    static int highestSearchBin (double sampleRate) noexcept;

private:
    struct Peak
    {
        int bin = 0;
        float power = 0.0f;
        float frequency = 0.0f;
    };
    template <size_t capacity>
    struct PeakList
    {
        static constexpr int size = (int) capacity;
        std::array<Peak, capacity> peaks {};
        int count = 0;
        void insert (int bin, float power) noexcept;
    };

    float refinedFrequency (int bin) const noexcept;
    /** Refines every listed peak's frequency; returns the sum of their amplitudes (√power). */
    template <size_t capacity>
    float refine (PeakList<capacity>& list) const noexcept;
    template <size_t capacity, int tracked>
    void track (const PeakList<capacity>& list, float norm, float* frequencies, float* amplitudes) noexcept;

    std::unique_ptr<juce::dsp::FFT> fft;
    std::array<std::array<float, frameSize>, 2> rings {};
    std::array<std::array<float, 2 * frameSize>, 2> current {}, previous {};
    std::array<float, frameSize> window {};
    std::array<float, numBins> power {};
    int32_t writePosition = 0, fillCount = 0, hopCountdown = hop, silenceCountdown = 0;
    bool valid = false;
    double rate = 48000.0;
    int searchLow = 3, searchHigh = 430;
    int frames = 0;

    std::array<float, numMain> mainFrequencies { 220.0f, 440.0f, 880.0f, 1760.0f };
    std::array<float, numMain> mainAmplitudes {};
    std::array<float, numSecondary> secondaryFrequencies { 220.0f, 440.0f, 880.0f, 1760.0f, 220.0f, 440.0f, 880.0f, 1760.0f };
    std::array<float, numSecondary> secondaryAmplitudes {};
};
