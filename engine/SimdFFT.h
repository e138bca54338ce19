#pragma once

#include "engine/KernelCpuFeatures.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/**
    The program's own single-precision FFT for real signals.

    Forward: N real samples in, N + 2 floats out, the pairs (Re X_k, Im X_k) for k = 0..N/2 with
    X_k = sum_n x_n e^(-2 pi i k n / N). Im X_0 and Im X_{N/2} are always written as 0.
    Inverse: the same N + 2 floats in, N samples out, unscaled: inverse (forward (x)) = N x.
    The inverse ignores both imaginary parts at slots 1 and N + 1; slots N and N + 1 of an
    inverse operation keep their input values.

    Sizes N >= 32 that are multiples of 32, at most 2^26, whose quarter length factors into
    4, 2, 3 and 5 get a plan: four interleaved quarter-length real transforms run side by side
    in the lanes of 128-bit vectors and a radix-4 combination step joins them. Every other size
    is computed by a direct DFT in double precision (quadratic cost, but exact to float).

    Threads: one object is used by one thread at a time (every transform writes the object's
    work buffers). Objects are created and destroyed off the audio thread.
    Allocation: createReal allocates three work buffers of N + 2 floats (64-byte aligned; one
    when the caller lends the two scratch buffers) and
    takes the process's plan for N, made by the first transform of that size and shared while
    any is alive; it throws std::bad_alloc when memory runs out. No transform allocates, locks or
    makes a system call, so transforms may run on real-time threads.
    Buffers: every caller buffer holds at least N + 2 floats. Only a buffer on a 16-byte boundary
    takes the in-place fast path; the results are identical either way.
*/
class SimdFFT
{
public:
    /** The plan of one planned size; read-only after creation, shared by the transforms of that size. */
    struct Setup
    {
        int size = 0;                   // N
        int vectorCount = 0;            // K = N / 8, complex four-lane vectors of the half spectrum
        int factors[25] = {};           // [0] M = N / 4, [1] factor count, [2...] radices in pass order
        float* twiddles = nullptr;      // N floats, 64-byte aligned: 6K combination, then M lane twiddles

        Setup() = default;
        Setup (const Setup&) = delete;
        Setup& operator= (const Setup&) = delete;
        ~Setup();

        /** Builds the plan for n, or returns null when n has no plan. Any thread; allocates. */
        static std::unique_ptr<Setup> create (int n);

        /** The process's plan for n, shared by every transform of that size alive (a plan is
            read-only once made), or null when n has no plan. Any thread off the audio path:
            takes a lock and may allocate. The plan lives as long as its last user. */
        static std::shared_ptr<const Setup> shared (int n);
    };

    /** The factor record for size n as {M, count, radices...}, or empty when n gets no plan.
        Computes no twiddles, so it is cheap even for the largest sizes. Any thread. */
    static std::vector<int> planFactors (int n);

    /** Creates the transform of size n (n >= 1). Off the audio thread; allocates; may throw
        std::bad_alloc. The caller owns the result and releases it with destroy.
        ownScratch false leaves out the two scratch buffers that only the in-place transforms
        use besides the caller's data: the caller lends them with lendScratch before each
        in-place transform (forwardInPlace, inverseInPlace, the sliced ones) and uses no other
        kind. A caller with buffers that lie idle while it transforms saves their memory.
        lentSpare, when given, is the caller's spare buffer (N + 2 floats, 64-byte aligned,
        living as long as the object): getSpareBuffer returns it and the object allocates none. */
    static SimdFFT* createReal (int n, bool ownScratch = true, float* lentSpare = nullptr);

    /** Frees the object with its plan and buffers; null is ignored. Off the audio thread. */
    static void destroy (SimdFFT* fft) noexcept;

    int getSize() const noexcept         { return size; }
    bool hasPlan() const noexcept        { return plan != nullptr; }

    /** The one work buffer (N + 2 floats, 64-byte aligned) that only forwardCopying and
        inverseCopying write: a caller that transforms only in place (including the sliced
        transforms) may keep its data there instead of allocating a buffer of its own. */
    float* getSpareBuffer() const noexcept { return work2; }

    /** For an object made without scratch: the two buffers (N + 2 floats each, 16-byte aligned,
        distinct from each other and from the data) that the next in-place transform may
        overwrite. Only between transforms, never while a sliced one is under way; an inverse
        with an odd pass count (inverseUsesFirstScratch false) leaves `first` alone. Real-time
        safe. */
    void lendScratch (float* first, float* second) noexcept;

    /** Whether an in-place inverse writes lendScratch's first buffer (an even pass count). */
    bool inverseUsesFirstScratch() const noexcept;

    /** The radix-2 and radix-4 passes, the forward combination and the inverse split run one
        or two butterflies (or groups of four bins) per vector: 128- or 256-bit vectors, 256
        where the features the object runs on (useKernelsFor) have AVX2 unless set here (requests
        are clamped to 128 or 256 and to what those features allow). Both widths give the same
        results bit for bit; the choice is for tests and benchmarks. Not while a sliced
        transform is under way. Real-time safe. */
    void setPassVectorBits (int bits) noexcept;
    int getPassVectorBits() const noexcept { return 128 * passGroups; }

    /** Chooses the code for these processor features: the VEX encoding of the 128-bit passes
        where they have AVX, else the plain SSE one, and the widest vectors they allow (as
        setPassVectorBits (256)). createReal takes KernelCpuFeatures::current(); every choice
        gives the same results bit for bit (tests run each one the processor has). Not while a
        sliced transform is under way. Real-time safe. */
    void useKernelsFor (const KernelCpuFeatures& features) noexcept;
    bool usesAvxEncoding() const noexcept { return avxLanes; }

    /** Points moved by this object's transforms since creation: every radix pass and the
        combination step of a planned transform of size N move N points; a direct transform
        counts N. A work measure that does not depend on the machine's speed. */
    std::int64_t getTransformedPoints() const noexcept { return transformedPoints; }

    /** Forward in place: N samples in, N + 2 floats out. Real-time safe. */
    void forwardInPlace (float* data) noexcept;
    /** Inverse in place: N + 2 floats in, N samples out (slots N, N + 1 untouched). Real-time safe. */
    void inverseInPlace (float* data) noexcept;
    /** forwardCopying with the same buffer as input and output. Real-time safe. */
    void forward (float* data) noexcept;
    /** inverseCopying with the same buffer as input and output. Real-time safe. */
    void inverse (float* data) noexcept;
    /** Forward through the work buffers; input and output may be the same buffer. Real-time safe. */
    void forwardCopying (const float* input, float* output) noexcept;
    /** Inverse through the work buffers; input and output may be the same buffer. Real-time safe. */
    void inverseCopying (const float* input, float* output) noexcept;

    /** Starts forwardInPlace on data to be run in slices by advance; the results equal
        forwardInPlace's bit for bit (the same operations, split between calls). Neither data nor
        this object may be used for anything else until advance reports the end. A size without a
        plan or an unaligned buffer is transformed at once. Real-time safe. */
    void beginForwardInPlace (float* data) noexcept;
    /** As beginForwardInPlace, for inverseInPlace. Real-time safe. */
    void beginInverseInPlace (float* data) noexcept;
    /** Runs the transform begun for about the given number of points (getTransformedPoints'
        measure; at least one piece of work while any remains, at most one piece beyond the
        budget: two columns of a radix-2 or radix-4 pass, a group of the combination or split, or
        a whole pass of radix 3 or 5) and returns true once it is complete. Real-time safe. */
    bool advance (std::int64_t points) noexcept;
    /** Points the transform begun still has to move; 0 when none is running. */
    std::int64_t getRemainingPoints() const noexcept;

    /** Aligned blocks: 64-byte aligned, the heap pointer stored just below the block. */
    static float* allocateAligned (size_t floatCount);
    static void freeAligned (void* block) noexcept;

private:
    SimdFFT() = default;
    ~SimdFFT();

    /** One step of a planned transform: a radix pass, or (radix 0) the combination that ends a
        forward transform or the split that starts an inverse one. */
    struct Step
    {
        int radix, ido, l1, twiddleOffset;
        const float* src;
        float* dst;
    };

    /** The planned transform under way: its steps and how far they have run. */
    struct Run
    {
        Step steps[24] = {};
        int stepCount = 0;
        int stepIndex = 0;
        int stepPosition = 0;          // units (passes) or groups (combination, split) done
        const float* in = nullptr;
        float* out = nullptr;
        bool forward = true;
        bool inPlacePost = false;      // forwardInPlace's move of the Nyquist bin at the end
        bool active = false;
    };

    void beginPlanned (bool forward, const float* in, float* out, bool inPlacePost) noexcept;
    bool runPlanned (std::int64_t points) noexcept;
    void finishPlanned() noexcept;

    void plannedForward (const float* in, float* out) noexcept;   // plan's packed order out
    void plannedInverse (const float* in, float* out) noexcept;   // plan's packed order in
    void directForward (const float* in, float* out) const noexcept;
    void directInverse (const float* in, float* out) const noexcept;

    int size = 0;
    std::int64_t transformedPoints = 0;
    std::shared_ptr<const Setup> plan;   // shared with every other transform of this size
    float* work1 = nullptr;
    float* work2 = nullptr;
    float* work3 = nullptr;
    bool ownsScratch = true;   // work1 and work3 allocated here, else lent by the caller
    bool ownsSpare = true;     // work2 allocated here, else lent at creation
    int passGroups = 1;        // butterflies per vector in the radix-2 and radix-4 passes
    int widestGroups = 1;      // the most passGroups the chosen features allow
    bool avxLanes = false;     // the 128-bit passes in their VEX encoding
    Run run;
};

/** Owns one SimdFFT beside its size; destroying the holder destroys the transform. */
struct SimdFFTHolder
{
    struct Deleter { void operator() (SimdFFT* f) const noexcept { SimdFFT::destroy (f); } };

    SimdFFTHolder() = default;
    explicit SimdFFTHolder (int n, bool ownScratch = true, float* lentSpare = nullptr)
        : size (n), fft (SimdFFT::createReal (n, ownScratch, lentSpare)) {}

    int size = 0;
    std::unique_ptr<SimdFFT, Deleter> fft;
};
