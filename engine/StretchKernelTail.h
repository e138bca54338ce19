#pragma once

#include "engine/SimdFFT.h"
#include "engine/StretchKernel.h"
#include "platform/FreshZeroAllocator.h"

#include <cstdint>
#include <memory>
#include <vector>

/**
    One uniformly partitioned FFT convolution stage of StretchKernel: partition size N, transform
    size 2N = 2^M. It convolves with the impulse range that starts at the taps given (its own taps
    start at 0) and delays its output by its latency: one partition (Timing::immediate) or two
    (Timing::nextBlock), which is its place in the impulse.

    It applies the convolver's decay model exactly: input spectra are weighted to the end of their
    block, partition products to a block end, and the running product of the factors since that
    block end scales the output as it plays.

    Timing::immediate: the multiply-accumulate work of older partitions is spread evenly over the
    samples of a block, so the sample that completes a block carries the two transforms, the
    newest partition's product and the overlap-add.
    Timing::nextBlock: a completed block is transformed, multiplied with every partition, transformed
    back and overlap-added while the next block fills, in slices proportional to the samples that
    arrive (the transforms run through SimdFFT's sliced interface), and plays one block later.
    No call carries more than its share of the block's work.

    Memory: the running state (the ring of block spectra, the sums, the sample blocks, the
    factors and the transform's buffer) lies in fresh zero pages (FreshZeroAllocator) that
    construction does not write, so a stage takes no resident memory for it until it first
    processes or makeResident faults it in. Before its first process the factors read as 0
    instead of 1: they are read only for the samples before the first one processed, whose
    input is zero, so the output is the same.

    Threads: construction and clone off the audio thread (allocate, may throw std::bad_alloc;
    construction takes the lock of the process's table of spectra); makeResident off the
    audio thread, also while another thread processes;
    process and reset on one real-time thread at a time, without allocation, lock or system call.
    The partition spectra are shared read-only with every clone and with every stage of the same
    size made from equal taps in the process (a factory impulse in several instances is
    transformed and stored once).
*/
template <int N, int M>
class StretchKernel::Tail
{
public:
    static_assert ((1 << M) == 2 * N, "transform size must be twice the partition size");
    static constexpr int partitionSize = N;
    // N + 1 bins rounded up to a multiple of 16: the imaginary parts then start on a cache line
    // like the real parts (the blocks are 64-byte aligned), so no 512-bit load of either
    // straddles two lines.
    static constexpr int storedBins = N + 16;

    /** When a completed block's transforms run (see the class comment). */
    enum class Timing { immediate, nextBlock };

    /** One spectrum stored split (real parts, then imaginary parts) for the vector kernel, in
        one block of 2 (N + 16) floats, enough to lend as a transform's scratch buffer. */
    struct Spectrum
    {
        Spectrum();
        void clear() noexcept;

        float* re() noexcept             { return bins.data(); }   // bins 0..N; N + 1..N + 15 stay zero
        const float* re() const noexcept { return bins.data(); }
        float* im() noexcept             { return bins.data() + storedBins; }
        const float* im() const noexcept { return bins.data() + storedBins; }

        FreshZeroVector<float> bins;
        double time = 0.0;       // T at the end of the block the spectrum was made from
        bool valid = false;
    };

    /** Transforms the partitions of count >= 1 taps starting at taps, then resets. Allocates. */
    Tail (const float* taps, int count, Timing timing = Timing::immediate);

    /** A silent stage sharing this stage's partitions, with its own transform and state. Allocates. */
    std::unique_ptr<Tail> clone() const;

    /** Back to silence; partitions kept. Real-time safe. Before the first process it writes
        none of the running state (all zero already). */
    void reset() noexcept;

    /** The kernels and the transform's code for these processor features (the same bits with
        any). Only while no other thread uses the stage and no block's work is under way. */
    void useKernelsFor (const KernelCpuFeatures& features) noexcept;

    /** Faults the running state in without changing it, so that the thread that processes
        finds it resident (see freshzero::populate; zerosOnly when nothing has processed yet and
        no other thread uses the stage). Off the audio thread. */
    void makeResident (bool zerosOnly = false) const noexcept;

    /** Reads one byte of each resident page of the running state (freshzero::readResident):
        nothing written, nothing faulted in. Off the audio thread, also while another thread
        processes. */
    void readResident() const noexcept;

    /** The smallest share of resident pages over the running state's buffers (mincore).
        Diagnostics and tests. */
    double residentFraction() const noexcept;

    /** Convolves n samples. factors: f of each sample (null = 1); times: T after each sample
        (null = no time passes). in and out may be the same array. Real-time safe. */
    void process (const float* in, float* out, int n, const double* factors, const double* times) noexcept;

    /** process for this stage and right, the stage that reads this one's factors
        (readFactorsFrom), on the same n samples, factors and times: the same results as this
        stage's process followed by right's. Each chunk's decay products and the partition
        weights are computed once for both. When right is not in step with this stage (another
        phase, gain or factor state) the two run one after the other. Real-time safe. */
    void processWithPartner (Tail& right, const float* in, float* out, const float* rightIn, float* rightOut, int n,
                             const double* factors, const double* times) noexcept;

    /** From now on this stage reads the decay factors that partner stores instead of storing
        its own (they are the same: the two channels of a kernel get one factor per sample).
        partner must process every chunk just before this stage, with the same factors and
        phase; its weighting of a completed block is done long before partner's next block
        ends (the weighting is the first of a job's phases, a small part of its work). Off the
        audio thread; frees this stage's factor buffers. */
    void readFactorsFrom (const Tail& partner) noexcept;

    /** Sets the block phase directly (after reset); used by StretchKernel::setPartitionPhase. */
    void setPhase (int newFill, int newRingIndex, int newNextPartition) noexcept;

    int getPartitionCount() const noexcept       { return partitionCount; }
    Timing getTiming() const noexcept            { return timing; }
    /** Points moved by this stage's transforms since it was made (SimdFFT::getTransformedPoints). */
    std::int64_t getTransformedPoints() const noexcept { return transform.fft->getTransformedPoints(); }
    int getFill() const noexcept                 { return fill; }
    int getRingIndex() const noexcept            { return ringIndex; }
    int getNextPartition() const noexcept        { return nextPartition; }
    bool sharesPartitionsWith (const Tail& other) const noexcept { return partitions == other.partitions; }
    const std::vector<Spectrum>& getPartitions() const noexcept  { return *partitions; }

private:
    struct CloneTag {};
    Tail (const Tail& other, CloneTag);
    void allocateState();
    /** The partition spectra of the taps: the set already made from equal taps while one is
        alive, else a new one (computed with this stage's transform). Allocates; takes the
        process-wide table's lock. */
    std::shared_ptr<const std::vector<Spectrum>> findOrMakePartitions (const float* taps, int count);
    /** Calls visit with every fresh-zero buffer of the running state. */
    template <typename Visit>
    void forEachStateBuffer (Visit&& visit) const;
    /** Adds partitions [from, to) times their ring blocks to the accumulator (immediate timing).
        knownWeights: the ring weights by partition as the factor partner computed them for the
        same range and ring state, or null to compute (and keep) them here. */
    void accumulatePartitions (int from, int to, const float* knownWeights) noexcept;
    /** The chunk's input copied, its decay products played into out (and rightOut from right's
        output when right is given, which then takes the same products), block factors stored. */
    void playChunk (Tail* right, const float* in, float* out, const float* rightIn, float* rightOut, int cnt,
                    const double* factors) noexcept;
    /** The block work that follows a chunk of cnt samples ending at T tEnd. */
    void finishChunk (double tEnd, const float* knownWeights) noexcept;
    bool inStepWith (const Tail& right) const noexcept;
    void completeBlock (double tEnd) noexcept;
    void startJob (double tEnd) noexcept;
    void runJob (std::int64_t units) noexcept;
    std::int64_t jobUnits() const noexcept;
    const Tail& factorSource() const noexcept { return factorPartner != nullptr ? *factorPartner : *this; }

    // The work on one completed block under Timing::nextBlock, in this order.
    enum class JobPhase { weight, forward, store, multiply, gather, inverse, overlapAdd, done };

    SimdFFTHolder transform;
    std::shared_ptr<const std::vector<Spectrum>> partitions;
    std::vector<Spectrum> ring;
    Spectrum accumulator;
    // The transform's buffer: 2N samples or N + 1 interleaved bins, the most a transform of 2N
    // points reads or writes. It is the transform's spare buffer, which in-place transforms
    // leave alone; the stage lends it to the transform at creation.
    static constexpr int workFloats = 2 * N + 2;
    FreshZeroVector<float> workBuffer;   // workFloats, page-aligned (64-byte for small stages)
    float* work = nullptr;               // workBuffer.data()
    // Timing::nextBlock stages lend their transform its scratch: the accumulator, idle (zero)
    // outside the multiply phase, and the ring slot the forward transform's result replaces;
    // the inverse of an even pass count needs one more buffer, inverseScratch.
    void lendForwardScratch() noexcept;
    void lendInverseScratch() noexcept;
    FreshZeroVector<float> inverseScratch;  // workFloats when the inverse needs it, else empty
    FreshZeroVector<float> input;           // N
    FreshZeroVector<float> output;          // N
    FreshZeroVector<float> overlap;         // N
    FreshZeroVector<double> blockFactors;   // N (none when a partner stores them)
    const Tail* factorPartner = nullptr; // the stage whose factors this one reads, or null
    double blockTime = 0.0;
    double gain = 1.0;
    double firstFactor = 1.0;
    bool constantFactor = true;
    int fill = 0;
    int ringIndex = 0;
    int nextPartition = 1;
    int partitionCount = 0;
    ComplexMultiplyAccumulateTermsKernel multiplyAccumulate = nullptr;
    SplitComplexKernel splitComplex = nullptr;            // transform output to a split spectrum
    InterleaveComplexKernel interleaveComplex = nullptr;  // the sums to the inverse transform's input
    // The partition products of one accumulation (immediate timing), partitionCount entries: the
    // sums then go through memory once per group of bins rather than once per partition; the
    // multiply phase of the other timing uses the first entry for its one partition at a time.
    std::vector<ComplexProductTerm> productTerms;
    // The ring weights of the last accumulation by partition (immediate timing), for a right
    // stage that reads this one's factors: its ring holds the same block times. Each is
    // exp (partitionExponents[h]) as a float, kept until the exponent changes.
    std::vector<float> partitionWeights;
    std::vector<double> partitionExponents;
    Timing timing = Timing::immediate;
    int transformPassCount = 0;         // radix passes of the transform (SimdFFT::planFactors)
    bool stateWritten = false;          // false until the first process: the state is all zero

    // Timing::nextBlock: the completed block being worked on and the output it makes.
    FreshZeroVector<float> pendingInput;    // N
    FreshZeroVector<double> pendingFactors; // N (none when a partner stores them)
    FreshZeroVector<float> nextOutput;      // N
    double pendingFirstFactor = 1.0;
    bool pendingConstantFactor = true;
    double pendingGain = 1.0;           // product of the factors since the last block end
    double jobTime = 0.0;               // T at the end of the block being worked on
    double jobPreviousTime = 0.0;       // T at the block end before it (the overlap's reference)
    std::int64_t jobDone = 0;           // units done of jobUnits()
    JobPhase jobPhase = JobPhase::done;
    int jobPosition = 0;                // samples, bins or partitions done within the phase
    int jobBin = 0;                     // bins done of the current partition (multiply phase)
    float jobWeight = 0.0f;             // weight of the overlap (overlap-add phase)
    int jobSlot = 0;                    // ring slot of the block being worked on
    double weightGain = 1.0;            // running factor product or power of the weighting
};

extern template class StretchKernel::Tail<64, 7>;
extern template class StretchKernel::Tail<2048, 12>;
extern template class StretchKernel::Tail<8192, 14>;
extern template class StretchKernel::Tail<32768, 16>;
