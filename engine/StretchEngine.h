#pragma once

#include "engine/ResamplerKernels.h"
#include "engine/StretchKernel.h"
#include "engine/StretchResamplerTables.h"
#include "engine/VectorKernels.h"
#include "platform/FreshZeroAllocator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

/** Decay times of the decay compensation table: entry j belongs to 0.15 * 20^(j/32) s for
    j = 0..32 and 3 * 4^((j - 32)/32) s for j = 33..64 (0.15 s, 3 s and 12 s at 0, 32, 64). */
constexpr int decayCompensationSize = 65;
using DecayCompensationTable = std::array<float, decayCompensationSize>;

/** The decay time of compensation entry j (0..64), in seconds. Pure. */
double decayCompensationTime (int j) noexcept;

/** An impulse's energy in 4,096 time bins covering its length: per bin the energy of both
    channels and the energy-weighted time sum, in double. */
struct DecayEnergyBins
{
    static constexpr int numBins = 4096;
    std::vector<double> energy = std::vector<double> (numBins, 0.0);
    std::vector<double> weightedTime = std::vector<double> (numBins, 0.0);
};

/** Bins an impulse (channels 0 and 1): sample i at t = i / rate falls in bin
    min (trunc (t × 4096 ÷ D), 4095), D the impulse's duration. Builder side; allocates. */
DecayEnergyBins binImpulseEnergy (const juce::AudioBuffer<float>& impulse, double rate);

/** Energy of a binned impulse under decay time T: each bin's energy placed at its
    energy-weighted mean time, weighted by exp (-13.81551055796 × t̄ / T). Pure. */
double decayedEnergy (const DecayEnergyBins& bins, double decaySeconds) noexcept;

/** The gains that keep an impulse response's energy at the level it has with a 3 s decay:
    gain_j = clamp (sqrt (decayedEnergy (3 s) / max (decayedEnergy (T_j), 1e-15)), 1/16, 16)
    over the binned impulse. An all-zero impulse gives 1/16 everywhere; a lone sample at t = 0
    gives 1 everywhere. A mono impulse counts its one channel.

    Any thread off the audio path (the builder, an engine constructor); allocates a little.
    Cost: one pass over the samples, then 65 × 4,096 exponentials. */
DecayCompensationTable computeDecayCompensation (const juce::AudioBuffer<float>& impulse, double rate);

/** The table choice of one resampler side: remembers the last argument so that the fractional
    table index is recomputed only when the argument changes. */
struct ResamplerTableCache
{
    double lastArgument = -1.0;
    double lastIndex = 32.0;

    /** Fractional index 0..32 into the 33 stretch resampler tables for a ratio or step x:
        x' = clamp (x, 1/16, 1); 32 when x' = 1, else clamp (8 log2 (x') + 32, 0, 32).
        Real-time safe. */
    double indexFor (double x) noexcept;
};

/**
    Convolves a stereo signal with one impulse response whose time axis is stretched by a ratio
    that may change on every sample, with a per-sample decay time shaping the tail.

    The input is resampled into a stretched timeline (each input sample advances the position
    by 1/ratio), the stretched signal is convolved with the unstretched impulse by the engine's
    StretchKernel in 64-sample chunks, and the convolved signal is read back at the positions
    of the input samples, scaled by sqrt (ratio). At ratio 2 the impulse is heard twice as long.
    The decay rate applies per stretched sample, so a decay time T is measured on the
    unstretched impulse: at a constant ratio v the output falls by 60 dB in v * T seconds.

    Units: ratios 1/16..6.25 (clamped), decay times in seconds 0.15..12 (clamped), audio at the
    processing rate given to the constructor.

    Latency: exactly 864 samples (input index m is heard at output index m + 864): 448 samples
    of look-ahead for the input-side resampler (at most 864 taps) and 416 for the output side.

    Threads: constructed (and cloned) on a builder or preparation thread; this allocates about
    0.6 MB besides its kernel, builds the kernel and, the first time in the process, the shared resampler tables,
    and throws std::bad_alloc on failure. After that one thread at a time (the audio thread or a
    real-time worker) calls process, processInput, processOutput and canProduce: no allocation,
    lock or system call.

    Memory: the running state (the kernel's stages and the two histories) lies in fresh zero
    pages that construction does not write. A constructor makes it resident before it returns,
    unless a DeferredResidency lives on the constructing thread: then the engine takes no
    resident memory for that state until makeResident, or makeDeferredResident for its owner,
    faults it in (or, were it processed first, its writes did). Both run off the audio thread
    and may run while another thread processes the engine: they never change its contents.
    decayCompensation may be read by any thread at any time (written only by the
    constructors). Destroy away from the audio thread.
*/
class StretchEngine
{
public:
    static constexpr int latencySamples = 864;
    static constexpr int inputLookahead = 448;      // the input side produces up to P(m - 448)
    static constexpr int maxBlockSize = 256;
    static constexpr int kernelChunk = 64;
    static constexpr int inputRingSize = 8192;
    // The convolved ring must reach from the newest stretched sample back to the oldest one an
    // output read touches: the output trails the convolved input by at most a block plus the
    // output side's 416 samples of latency, each up to 16 stretched samples long, plus half of
    // the longest resampler row on either side. A larger ring only costs memory.
    static constexpr int convolvedRingSize = 16384;
    static constexpr int maxStretchedPerCall = 4096;  // 256 input samples at ratio 1/16
    static constexpr double minRatio = 0.0625;
    static constexpr double maxRatio = 6.25;
    static constexpr float minDecaySeconds = 0.15f;
    static constexpr float maxDecaySeconds = 12.0f;

    /** impulse: stereo impulse response at impulseRate; processingRate: the rate of the audio
        that will be processed; initialRatio: 1/16..6.25, where the ratio ramp starts; seed: a
        small non-negative number (the corner index) whose seed * 4,096 is the origin of the
        stretched timeline and the partition phase of the kernel; decaySeconds: initial decay
        time, <= 0 for none; decayGains: 65 gains to copy as the decay compensation table, or
        null to compute them from the impulse. Builder thread; allocates; may throw. */
    StretchEngine (const juce::AudioBuffer<float>& impulse, double impulseRate, double processingRate,
                   double initialRatio, std::int32_t seed, double decaySeconds, const float* decayGains);

    /** A silent engine sharing the source's kernel spectra, sample rate, decay table and last
        decay time; its stretched origin is the source's plus extraOffset stretched samples, and
        it starts at the source's initial ratio. Builder thread; allocates; may throw. */
    StretchEngine (const StretchEngine& source, std::int32_t extraOffset);

    /** The same as the constructor above, owned. */
    static std::unique_ptr<StretchEngine> cloneWithSeedOffset (const StretchEngine& source, std::int32_t extraOffset);

    StretchEngine (const StretchEngine&) = delete;
    StretchEngine& operator= (const StretchEngine&) = delete;
    ~StretchEngine();

    /** In place on channels 0 and 1: processInput with every argument, then processOutput for
        the same samples. numSamples 0..256; ratios: numSamples ratios; decays: numSamples decay
        times in seconds, or null to keep ramping towards the last targets. stretchAnimated and
        decayAnimated shorten the ratio, decay and gain ramps to 1 ms while the corner's
        controls move. Real-time safe; 864 samples of latency. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples, const float* ratios, const float* decays,
                  bool stretchAnimated, bool decayAnimated) noexcept;

    /** Consumes samples 0..numSamples - 1 of channels 0 and 1 and leaves the buffer unchanged;
        produces and convolves every stretched sample the new input makes available. A call of
        0 samples only takes the two flags (re-timing the ramps). Real-time safe. */
    void processInput (const juce::AudioBuffer<float>& buffer, int numSamples, const float* ratios,
                       const float* decays, bool stretchAnimated, bool decayAnimated) noexcept;

    /** Writes samples 0..numSamples - 1 of channels 0 and 1 with the output for input indices
        startCount - 864 + i. Before processInput of the same samples only when canProduce
        (numSamples) was true; then the result equals that of process. Real-time safe. */
    void processOutput (juce::AudioBuffer<float>& buffer, int numSamples, std::int64_t startCount) noexcept;

    /** True when the next numSamples (1..864) outputs read only stretched samples that are
        already convolved, so processOutput may run ahead of processInput. Changes nothing.
        Real-time safe. */
    bool canProduce (int numSamples) const noexcept;

    /** Input samples consumed since reset; the startCount for processOutput. */
    std::int64_t samplesIn() const noexcept { return inputCount; }

    /** The 65 decay compensation gains; constant after construction, any thread. */
    const DecayCompensationTable& decayCompensation() const noexcept { return decayTable; }

    /** The compensation gain for decay time T seconds: linear between the table entries, T
        clamped to 0.15..12. Any thread. */
    float decayGainFor (float T) const noexcept;

    /** Back to silence at ratio `ratio`: counters, histories, kernel and partition phase; the
        decay and gain ramps keep their values. The constructors call it; real-time safe. */
    void reset (double sampleRate, double ratio) noexcept;

    /** In place, the engine the first constructor makes from this one's impulse and rates with
        the given ratio, seed and decay time: silent, its ratio, decay and gain ramps at rest at
        the new values, its kernel and decay table kept, bit for bit what that engine renders.
        Neither allocates nor frees; memory the engine never wrote stays untouched (not faulted
        in), what it wrote is cleared. Only while no other thread uses the engine (a
        preparation, processing stopped). */
    void renew (double initialRatio, std::int32_t seed, double decaySeconds) noexcept;

    /** In place, the engine cloneWithSeedOffset (source, extraOffset) would make, for an engine
        that shares source's kernel spectra and decay table (cloned from it, or from the engine
        it was made from). The same rules as renew. */
    void renewAsCloneOf (const StretchEngine& source, std::int32_t extraOffset) noexcept;

    /** While one lives on a thread, the engines constructed on that thread leave their running
        state fresh and are listed under owner (null: made resident as usual). Nests. */
    class DeferredResidency
    {
    public:
        explicit DeferredResidency (const void* owner) noexcept;
        ~DeferredResidency();
        DeferredResidency (const DeferredResidency&) = delete;
        DeferredResidency& operator= (const DeferredResidency&) = delete;

    private:
        const void* previous;
    };

    /** Faults the running state in (and takes the engine off its owner's list). zerosOnly:
        nothing has processed the engine and no other thread uses it, so on a kernel that cannot
        populate pages the zeros may be written again instead. Off the audio thread; takes the
        list's lock. */
    void makeResident (bool zerosOnly = false) noexcept;

    /** makeResident for every engine still listed under owner. Off the audio thread; takes the
        list's lock (cheap when no engine is listed). */
    static void makeDeferredResident (const void* owner) noexcept;

    /** Reads the resident pages of the running state once (one byte a page), so that the
        thread that processes next does not meet them cold after other memory went through;
        writes nothing, faults nothing in and leaves the engine's listing alone. Off the audio
        thread, also while another thread processes. */
    void readResidentState() const noexcept;

    /** The smallest share of resident pages over the running state (mincore). Diagnostics. */
    double residentFraction() const noexcept;

    /** Resample and convolve with the kernels of the given processor level (one the running
        processor has) instead of KernelCpuFeatures::current(): tests pin the output of every
        level. Only while no other thread uses the engine, between blocks. */
    void useKernelsFor (KernelCpuFeatures features) noexcept;

    // Read access for tests and diagnostics.
    double getLastRatio() const noexcept          { return lastRatio; }
    double getDecayRate() const noexcept          { return decaySmoother.getCurrentValue(); }  // nepers per second
    float getDecayGain() const noexcept           { return gainSmoother.getCurrentValue(); }
    std::int64_t getStretchedCount() const noexcept { return stretchedCount; }
    std::int32_t getSeedOffset() const noexcept   { return seedOffset; }
    double getSampleRate() const noexcept         { return sampleRate; }

private:
    void initialiseCommon();
    void startAfresh (std::int32_t newSeedOffset, double ratio, double decaySeconds) noexcept;
    static std::int32_t seedOffsetOf (std::int32_t seed) noexcept;
    static std::int32_t cloneSeedOffset (const StretchEngine& source, std::int32_t extraOffset) noexcept;
    double initialRatio() const noexcept;
    void retimeRamps (bool newStretchAnimated, bool newDecayAnimated) noexcept;
    void setInitialDecay (double decaySeconds) noexcept;
    double positionOf (std::int64_t index) const noexcept;
    /** Reads the two rings (mirrored, mask their length - 1) at stretched or input position x
        with the filter of tableIndex into destLeft[slot] and destRight[slot], times gain when
        scaled. Reads on a table row wait in the pending batch (flushReads writes them);
        reads on a blended row run at once, as the blend lives in scratchKernel. */
    void queueRead (const float* left, const float* right, std::int64_t mask, double x, double tableIndex,
                    float* destLeft, float* destRight, int slot, bool scaled, float gain) noexcept;
    void flushReads() noexcept;
    void convolveStretched (int count, std::int64_t firstStretched) noexcept;
    int ratioRampLength (bool animated) const noexcept;
    int decayRampLength (bool animated) const noexcept;

    ResamplerTableCache inputTableCache;
    ResamplerTableCache outputTableCache;
    DualDotKernel dualDot = nullptr;
    DualDotBatchKernel dualDotBatch = nullptr;

    // Resampler reads waiting to run side by side: all of one tap count, all into one pair of
    // destinations. Only ever non-empty inside processInput or processOutput.
    struct PendingReads
    {
        static constexpr int capacity = 8;
        ResamplerRead reads[capacity];
        int slots[capacity] = {};
        float gains[capacity] = {};
        float* destLeft = nullptr;
        float* destRight = nullptr;
        bool scaled = false;
        int taps = 0;
        int count = 0;
    };
    PendingReads pending;
    std::unique_ptr<StretchKernel> kernel;
    void finishConstruction();
    void populateState (bool zerosOnly) const noexcept;

    FreshZeroVector<float> inputHistory[2];        // 2 x 8,192, mirrored
    FreshZeroVector<float> convolvedHistory[2];    // 2 x 16,384, mirrored
    bool historiesWritten = false;                 // false until the first processInput: all zero
    std::vector<double> positions;             // by input index & 8,191
    std::vector<double> steps;
    std::vector<double> decayPerSample;        // nepers per sample
    double stretchedDecay[maxStretchedPerCall + 16] = {};
    double sampleRate = 44100.0;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> decaySmoother;   // nepers per second
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainSmoother;
    float lastDecayTime = 0.0f;
    DecayCompensationTable decayTable {};
    float scratchKernel[2048] = {};
    juce::AudioBuffer<float> stretchedBlock;
    std::int64_t inputCount = 0;
    std::int64_t stretchedCount = 0;
    double position = 0.0;
    double initialStep = 1.0;
    std::int32_t seedOffset = 0;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Multiplicative> ratioSmoother { 1.0 };
    double lastRatio = 1.0;
    bool stretchAnimated = false;
    bool decayAnimated = false;
    bool gainAnimated = false;
    const StretchResamplerTables* tables = nullptr;   // the process-wide set, read only
    const void* residencyOwner = nullptr;   // the owner it is listed under, guarded by the list's lock
};
