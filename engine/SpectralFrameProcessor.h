#pragma once

#include "engine/StereoSample.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <complex>
#include <cstdint>

class StepActionProcessor;

/** A stereo phase vocoder on frames of 1,024 samples, hop 256 (four-fold overlap), square-root
    Hann windows on analysis and synthesis. Each frame is analysed into per-bin magnitude and
    instantaneous frequency, and resynthesised by placing every partial at ratio × its frequency
    through the exact spectrum of the window (eight bins of kernel per partial), rather than by
    moving bins; the frame is then scaled so its energy equals that of the partials placed in
    it. It can:
    - pitch-shift by a ratio (pushSample's ratio);
    - smear magnitudes over time (release: a one-pole power smoothing per hop with time
      constant (0.14 × release + 0.02) s, off at release 0);
    - freeze: hold magnitudes and frequencies while the phases keep advancing;
    - read a recording more slowly than it plays (loop mode, pullLoopSample: a frame every 256
      output samples from 64 samples further on, a four-fold stretch).

    Live-mode latency: every input sample reappears exactly 1,024 samples later (a frame built
    after input call T covers inputs T − 1,023 .. T and is written from output call T + 1 on);
    the first 256 outputs after a reset are silent.

    Thread: construction and prepare while no audio runs (the framework's FFT allocates its
    tables in the constructor; the object is about 90 KB, so owners hold it on the heap); reset
    and the processing calls on the audio thread, noexcept, no allocation (the framework's
    fallback transform uses stack scratch at this size), no lock. */
class SpectralFrameProcessor
{
public:
    static constexpr int frameSize = 1024;
    static constexpr int numBins = frameSize / 2 + 1; // 513
    static constexpr int hop = 256;
    static constexpr int outputRingSize = 4096;

    SpectralFrameProcessor();

    /** sampleRate in Hz (the release time constant counts in seconds). Fills the window and
        resets. No allocation. */
    void prepare (double sampleRate) noexcept;

    /** Zeroes the rings and the five bin tables, clears the analysed/synthesised/freeze flags,
        and sets writeIndex 0, counter 0, loopReadPosition 0, hopCountdown 256. */
    void reset() noexcept;

    /** Live mode: writes the input, returns the output due now (1,024 samples late) and, every
        256 calls, processes a frame of the last 1,024 inputs. ratio: frequency ratio (> 0);
        release: 0..1 (0 = no smoothing); freeze: hold the spectrum while it keeps sounding
        (releasing it starts a fresh analysis). */
    StereoSample pushSample (StereoSample input, float ratio, float release, bool freeze) noexcept;

    /** Loop mode (Melt): returns the output due now and, every 256 calls, processes a frame of
        `source`'s previous recording at loopReadPosition (analysis hop 64, ratio 1, release
        0.45, no freeze), then moves loopReadPosition on by 64. */
    StereoSample pullLoopSample (const StepActionProcessor& source) noexcept;

    /** One frame of the last 1,024 live inputs, frameOffset samples on from the oldest,
        overlap-added into the output ring from outputStart on (positions already output are
        skipped). analysisHop: samples between this frame and the last analysed one. */
    void processInputFrame (int frameOffset, double analysisHop, float ratio, float release,
                            bool freeze, std::int64_t outputStart) noexcept;

    /** One frame of `source`'s previous recording from position frameOffset + source's
        meltBase (zeros outside the recording); otherwise as processInputFrame. */
    void processLoopFrame (const StepActionProcessor& source, double frameOffset, double analysisHop,
                           float ratio, float release, bool freeze, std::int64_t outputStart) noexcept;

    double getLoopReadPosition() const noexcept            { return loopReadPosition; }
    void setLoopReadPosition (double position) noexcept    { loopReadPosition = position; }
    std::int64_t getCounter() const noexcept               { return counter; }
    double getSampleRate() const noexcept                  { return sampleRate; }

private:
    template <typename FillFrame>
    void processFrame (FillFrame&& fill, double analysisHop, float ratio, float release,
                       bool freeze, std::int64_t outputStart) noexcept;

    void analyse (double analysisHop, float release) noexcept;
    void resynthesise (float ratio, std::int64_t outputStart) noexcept;
    StereoSample takeOutput() noexcept;

    juce::dsp::FFT fft { 10 };
    std::array<float, frameSize> window {};
    std::array<float, 2 * frameSize> work {};
    std::array<std::array<float, frameSize>, 2> frames {}; // windowed analysis frames per channel
    std::array<std::array<float, frameSize>, 2> inputRing {};
    std::array<std::array<float, outputRingSize>, 2> outputRing {};
    std::array<std::array<float, numBins>, 2> previousPhase {};
    std::array<std::array<float, numBins>, 2> magnitude {};
    std::array<std::array<float, numBins>, 2> frequency {};
    std::array<std::array<float, numBins>, 2> phase {};
    std::array<std::array<float, numBins>, 2> synthesisPhase {};
    std::array<std::array<std::complex<float>, numBins>, 2> accumulator {};
    bool analysed = false;
    bool synthesised = false;
    bool lastFreeze = false;
    int writeIndex = 0;
    int hopCountdown = hop;
    std::int64_t counter = 0;
    double sampleRate = 48000.0;
    double loopReadPosition = 0.0;
};
