#pragma once

#include "engine/VectorKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <memory>

/**
    The stereo partitioned convolver of one impulse response, with no latency.

    A direct-form head computes taps 0..63 sample by sample; four uniformly partitioned FFT
    stages (Tail<64,7>, Tail<2048,12>, Tail<8192,14>, Tail<32768,16>) cover the rest, each
    starting at the impulse sample equal to its latency, so its delay is exactly its place in the
    impulse. Two layouts:
    - Layout::headroom (the default): the stage of 64 starts at sample 64 and completes its blocks
      at once; the stages of 2048, 8192 and 32768 start at twice their partition size (4096,
      16384, 65536) and transform each completed block while the next one fills
      (Tail::Timing::nextBlock), so no call carries a large stage's transforms: at any block size
      the worst call moves about as many transform points as the average one.
    - Layout::immediate: every stage starts at its partition size and transforms a block on the
      sample that completes it; every 32,768 samples all four stages do so in one call. The same
      convolution; the two layouts differ only in rounding.

    Decay: every call may bring one decay rate r per sample (null counts as all 0). Each input
    sample's contribution to an output sample is weighted by exp(-(T[out] - T[in])), T the running
    sum of the rates since reset, so a change of rate reshapes the reverberation already sounding
    from that sample on:  y[n] = sum_k h[k] x[n-k] f[n] f[n-1] ... f[n-k+1],  f = exp(-r).

    Threads: construction and cloning run off the audio thread (they allocate and may throw
    std::bad_alloc; construction may take the resample filter cache's lock). process, reset and
    setPartitionPhase run on the thread that renders the corner (audio thread or a real-time
    worker): no allocation, lock or system call. One kernel is used by one thread at a time.
    Clones, the right channel of an impulse whose channels are identical, and every kernel of the
    process built from the same impulse share the stages' partition spectra, which are read-only
    after construction.
*/
class StretchKernel
{
public:
    /** The direct-form part of one channel: taps 0..63 of the impulse. */
    class Head
    {
    public:
        /** Rings to silence, run state cleared; taps and the chosen kernel stay. Real-time safe. */
        void reset() noexcept;

        /** n <= 64 samples with their decay factors f = exp(-r); in and out may be the same array.
            Real-time safe. */
        void process (const float* in, float* out, int n, const double* factors) noexcept;

        float taps[64] = {};            // h[0..63], zero beyond the impulse
        float weightedTaps[64] = {};    // taps[k] times the decay over lag k for the current sample
        // Rings of 128 samples, each written at position and position + 128 so that the 64 newest
        // from any slot lie in a row. They keep a whole call's samples (n <= 64) besides the 64
        // before it, so the dot products wait until the call's samples are stored.
        float history[256] = {};        // input ring
        double factorHistory[256] = {}; // factor ring, written like history
        double lastFactor = 0.0;        // factor of the previous sample
        double cachedFactor = -1.0;     // c when weightedTaps hold taps[k] c^k, else -1
        int position = 0;               // slot of the newest sample, moves down by one per sample (mod 128)
        int runLength = 0;              // consecutive samples with an equal factor, capped at 64
        // True from reset until the first sample: the history is all zeros, and a zero sample
        // contributes the same signed zero under any weight of its tap's sign, so the first
        // factor may count as held over all 64 lags. Otherwise a head takes its weights afresh
        // on each of its first 64 samples, and every corner's heads start in the same block.
        bool silentHistory = true;
        DotKernel dotKernel = nullptr;
    };

    /** One uniformly partitioned FFT stage; see StretchKernelTail.h. */
    template <int N, int M>
    class Tail;

    /** Where the stages start and when they transform; see the class comment. */
    enum class Layout { headroom, immediate };

    /** Builds heads and stages. The impulse (two channels) is resampled from impulseRate to
        processingRate when they differ by 0.01 Hz or more. blockSize sizes the scratch buffers
        and bounds the block length of process. Off the audio thread; allocates. */
    StretchKernel (const juce::AudioBuffer<float>& impulse, double impulseRate, double processingRate, int blockSize,
                   Layout layout = Layout::headroom);

    /** Copy construction: shares every stage's partition spectra and starts silent. Off the audio
        thread; allocates. */
    StretchKernel (const StretchKernel& other);
    StretchKernel& operator= (const StretchKernel&) = delete;
    ~StretchKernel();

    /** A new kernel made by copy construction from this one. Off the audio thread. */
    std::unique_ptr<StretchKernel> clone() const;

    /** Processes the context's block (channels 0 and 1, n <= 64 and n <= blockSize samples) in
        place. rates: n per-sample decay rates, or null for none. The bypass flag is not read.
        Real-time safe; zero latency. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context, const double* rates) noexcept;

    /** Back to silence; the impulse data stays. Real-time safe. */
    void reset() noexcept;

    /** Every stage's kernels and transforms for these processor features instead of
        KernelCpuFeatures::current() (the head's dot product sums in that level's order; the
        rest gives the same bits at any level). Only while no other thread uses the kernel,
        between blocks. */
    void useKernelsFor (const KernelCpuFeatures& features) noexcept;

    /** Sets every stage's block phase as if offset silent samples had passed since reset.
        Call after reset. Real-time safe. */
    void setPartitionPhase (int offset) noexcept;

    /** The stages' running state lies in fresh zero pages until first written (see
        StretchKernelTail.h): this faults it in without changing it. Off the audio thread, also
        while another thread processes. */
    void makeResident (bool zerosOnly = false) const noexcept;

    /** Reads the stages' resident running state once, page by page, without writing or
        faulting anything in. Off the audio thread, also while another thread processes. */
    void readResident() const noexcept;

    /** The smallest share of resident pages over the stages' running state. Diagnostics. */
    double residentFraction() const noexcept;

    /** Converts a stereo impulse from sourceRate to targetRate (the process-wide cached
        polyphase filter). Any thread off the audio path; allocates; takes the cache lock. */
    static juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate);

    // Read access for tests and diagnostics.
    const Head& getHead (int channel) const noexcept             { return heads[channel]; }
    const Tail<64, 7>* getTail64 (int channel) const noexcept       { return tails64[channel].get(); }
    const Tail<2048, 12>* getTail2048 (int channel) const noexcept  { return tails2048[channel].get(); }
    const Tail<8192, 14>* getTail8192 (int channel) const noexcept  { return tails8192[channel].get(); }
    const Tail<32768, 16>* getTail32768 (int channel) const noexcept { return tails32768[channel].get(); }
    int getImpulseLength() const noexcept                         { return impulseLength; }
    Layout getLayout() const noexcept                             { return layout; }
    /** Points moved by every stage's transforms since construction; a speed-independent
        measure of the work of each call (the partition spectra made at construction excluded). */
    std::int64_t getTransformedPoints() const noexcept;

private:
    /** Lets each right-channel stage read its left partner's decay factors. */
    void shareChannelFactors() noexcept;

    Head heads[2];
    std::unique_ptr<Tail<64, 7>> tails64[2];
    double runningTime = 0.0;
    double stepFactors[64] = {};
    double stepTimes[64] = {};
    std::unique_ptr<Tail<32768, 16>> tails32768[2];
    std::unique_ptr<Tail<8192, 14>> tails8192[2];
    std::unique_ptr<Tail<2048, 12>> tails2048[2];
    juce::AudioBuffer<float> scratch[4];     // stages 32768, 2048, 8192 and 64, in that order
    int impulseLength = 0;
    Layout layout = Layout::headroom;
};
