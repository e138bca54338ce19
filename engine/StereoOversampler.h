#pragma once

#include "engine/KernelCpuFeatures.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

/**
    A stereo 2^k-times oversampler that gives the same bits as juce::dsp::Oversampling<float>
    with two channels and the same stages, at a fraction of its cost.

    The framework's half-band stages run one channel at a time, one sample at a time, with the
    filter state in memory. Here left and right run together in vector lanes, and so do the two
    polyphase branches of an IIR stage (four lanes: left and right of the direct and the delayed
    branch); the state stays in registers. Every lane does the framework's operations in the
    framework's order (the build forbids fused multiply-add contraction), including the snap of
    tiny filter states to zero at the end of each stage's call and the Thiran fractional delay
    that integer latency adds, so the output is bit for bit the framework's.

    Threads: configure (clearStages, addStage, setUsingIntegerLatency) and initProcessing on the
    preparing thread (they allocate); reset, processSamplesUp and processSamplesDown on the audio
    thread or a real-time worker: no allocation, no locks. Only two channels.
*/
class StereoOversampler
{
public:
    using FilterType = juce::dsp::Oversampling<float>::FilterType;

    StereoOversampler();
    ~StereoOversampler();

    /** Preparing thread. The same stage list as the framework's addOversamplingStage: each
        stage doubles the rate; transition widths normalised, stopband amplitudes in dB. */
    void clearStages();
    void addStage (FilterType type, float transitionWidthUp, float stopbandDbUp,
                   float transitionWidthDown, float stopbandDbDown);
    void setUsingIntegerLatency (bool shouldUseIntegerLatency);

    /** Preparing thread, between blocks: the kernels for these processor features (the
        equiripple sums eight outputs wide with AVX-512F or four with AVX2, the three stages of
        the 8x IIR design fused with AVX-512F and VL or, in a copy of their own, with AVX2, else
        four lanes of SSE). Every choice gives the framework's bits; the object starts with
        KernelCpuFeatures::current(). */
    void useKernelsFor (const KernelCpuFeatures& features) noexcept;
    /** Whether up and down run the fused three-stage kernels. */
    bool usesFusedKernels() const noexcept { return fusedUp != nullptr; }

    /** Latency in host samples, the framework's figure (whole when integer latency is on). */
    float getLatencyInSamples() const noexcept;
    size_t getOversamplingFactor() const noexcept { return factor; }

    /** Preparing thread: sizes every buffer for blocks up to maxSamples host samples, then resets. */
    void initProcessing (size_t maxSamples);

    /** Clears the filter states and the fractional delay. Any thread that owns the object. */
    void reset() noexcept;

    /** Audio thread. Up-samples a two-channel block of at most maxSamples; the returned block
        (factor times as long) is this object's and may be changed in place before
        processSamplesDown. Returns an empty block before initProcessing. */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;

    /** Audio thread. The block processSamplesUp would return for n host samples (at most
        maxSamples), as it stands, without up-sampling anything: for a caller that writes every
        sample of it before processSamplesDown, so that what processSamplesUp would have put
        there does not matter. The up-sampling filters are left as they are, which is what
        processSamplesUp does with silence while they rest. Returns an empty block before
        initProcessing. */
    juce::dsp::AudioBlock<float> getUpsampledBlock (size_t n) noexcept;

    /** Audio thread. Down-samples the block processSamplesUp returned into output (two
        channels, the same length as the up-sampled input was). */
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

    /** One doubling stage (defined in the .cpp). */
    struct Stage;

private:

    void updateLatency();
    void chooseFusedKernels() noexcept;

    std::vector<std::unique_ptr<Stage>> stages;
    juce::dsp::Oversampling<float> design { 2 }; // the framework's own latency figures
    // Up and down in one pass over all stages, for the designs that have such a kernel (else
    // nullptr: stage by stage through the interleaved scratch).
    using FusedKernel = void (*) (std::vector<std::unique_ptr<Stage>>&, const float*, const float*, float*, float*, size_t) noexcept;
    FusedKernel fusedUp = nullptr, fusedDown = nullptr;
    KernelCpuFeatures kernelFeatures = KernelCpuFeatures::current();
    bool useIntegerLatency = false;
    bool ready = false;
    size_t factor = 1;
    size_t capacity = 0;
    float uncompensatedLatency = 0.0f, fractionalDelay = 0.0f;

    // Interleaved (left, right) scratch at each rate: index s holds 2^s times the host rate.
    std::vector<std::vector<float>> interleaved;
    juce::AudioBuffer<float> top; // the highest rate, per channel, as the caller sees it
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> delay { 8 };

    JUCE_DECLARE_NON_COPYABLE (StereoOversampler)
};
