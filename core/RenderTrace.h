#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

/**
    A diagnostic record of where the render step's time goes, block by block: each stage of the
    block routine and each row of the real-time task pool leaves one event (stage, thread, item,
    start and end on the steady clock). Attached to a processor by a diagnostic tool
    (KestrimonProcessor::setRenderTrace); the product never attaches one, and then every trace
    point costs one pointer test.

    Threads: construction, reset and reading the events off the audio path (they allocate or
    read while nothing records). beginBlock on the audio thread; record on the audio thread and
    the pool's workers at once: one atomic increment, no lock, no allocation, no system call
    beyond the clock read. Events past the capacity are counted in dropped and not stored.

    With setCountingThreadEvents (true) every event also carries its thread's minor and major
    page faults and involuntary context switches over its span (one getrusage call at each end):
    what tells a block that was slow because of us (first touches of memory) from one whose
    thread lost its core. Off by default, and nothing of it runs without a trace.
*/
class RenderTrace
{
public:
    /** What an event times. The audio thread's stages follow the render step's order. */
    enum class Stage : std::uint8_t
    {
        block,        // one processBlock call, whole
        subBlock,     // one render step (sub-block), whole
        setup,        // modulation pass, smoothers, decays, ratios, excitations
        input,        // sequencer input side, dry path, input saturation at 8x, corner inputs
        kick,         // waking the pool's workers for a batch
        controlPass,  // the 8x vector and sequencer control pass
        schoolStep,   // the Evolve modulation hand-over and school step
        rowWait,      // the audio thread waiting for the rows of a batch
        cornerMix,    // the 8x corner mix and its way down
        wetLevels,    // wet-side step actions, vector and Evolve levels
        evolveRows,   // the spectral batch, and the Evolve mix (the fish rows too without the pool)
        masterChain,  // the 2x master chain
        outputStage,  // output stage, mel-band dynamics and meter
        cornerRow,    // one corner's row (item: corner)
        spectralRow,  // one spectral-analysis row (item: row)
        fishRow,      // one pool row of the fish batch (item: row)
        count
    };

    static const char* stageName (Stage stage) noexcept;

    struct Event
    {
        std::int64_t startNs = 0, endNs = 0;   // steady clock
        std::int64_t cpuNs = 0;                // the thread's CPU time over the same span
        std::uint32_t block = 0;               // the block counter when it was recorded
        Stage stage = Stage::block;
        std::int8_t thread = 0;                // 0: the audio thread; r: the pool's worker of row r
        std::int8_t item = -1;                 // corner or row, -1 when none
        // Over the same span, when the trace counts them (zero otherwise):
        std::int32_t minorFaults = 0, majorFaults = 0, involuntarySwitches = 0;
    };

    /** The calling thread's page faults and involuntary context switches so far. */
    struct ThreadCounters
    {
        std::int64_t minorFaults = 0, majorFaults = 0, involuntarySwitches = 0;
        static ThreadCounters ofThisThread() noexcept;
    };

    /** Room for capacity events. Allocates. */
    explicit RenderTrace (std::size_t capacity);

    /** Forgets every event and the block counter. Not while anything records. */
    void reset() noexcept;

    /** Audio thread, at the start of a block: the events that follow belong to it. */
    void beginBlock() noexcept { block.fetch_add (1, std::memory_order_relaxed); }

    /** Any recording thread: stores one event. */
    void record (Stage stage, int item, std::int64_t startNs, std::int64_t endNs, std::int64_t cpuNs,
                 const ThreadCounters& delta) noexcept;
    void record (Stage stage, int item, std::int64_t startNs, std::int64_t endNs, std::int64_t cpuNs) noexcept
    {
        record (stage, item, startNs, endNs, cpuNs, ThreadCounters {});
    }

    /** Whether events carry their thread's faults and switches. Set before attaching. */
    void setCountingThreadEvents (bool shouldCount) noexcept { countingThreadEvents = shouldCount; }
    bool isCountingThreadEvents() const noexcept { return countingThreadEvents; }

    /** The counters now when this trace counts them and t is not null, zeros otherwise. */
    static ThreadCounters countersIfCounting (const RenderTrace* t) noexcept
    {
        return t != nullptr && t->countingThreadEvents ? ThreadCounters::ofThisThread() : ThreadCounters {};
    }
    static ThreadCounters difference (const ThreadCounters& later, const ThreadCounters& earlier) noexcept
    {
        return { later.minorFaults - earlier.minorFaults, later.majorFaults - earlier.majorFaults,
                 later.involuntarySwitches - earlier.involuntarySwitches };
    }

    /** The steady clock in nanoseconds. */
    static std::int64_t now() noexcept
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    /** The calling thread's CPU time in nanoseconds: unlike the wall time, it does not grow while
        the thread waits or another thread has its core, so it shows the work itself. */
    static std::int64_t threadCpu() noexcept;

    /** The events stored so far, in the order their slots were taken. Not while anything
        records. */
    std::vector<Event> events() const;
    std::uint64_t getDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

    /** Times one stage from construction to destruction when a trace is given (null: nothing). */
    class Scope
    {
    public:
        Scope (RenderTrace* t, Stage s, int i = -1) noexcept
            : trace (t), stage (s), item (i), startCounters (countersIfCounting (t)), start (t != nullptr ? now() : 0),
              startCpu (t != nullptr ? threadCpu() : 0) {}
        ~Scope()
        {
            if (trace != nullptr)
            {
                const auto end = now(), cpu = threadCpu();
                trace->record (stage, item, start, end, cpu - startCpu, difference (countersIfCounting (trace), startCounters));
            }
        }
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        RenderTrace* const trace;
        const Stage stage;
        const int item;
        const ThreadCounters startCounters;
        const std::int64_t start, startCpu;
    };

    /** Times consecutive stages of one thread: each end records the time since the previous
        end (or construction) as that stage. Does nothing without a trace. */
    class Laps
    {
    public:
        explicit Laps (RenderTrace* t) noexcept : trace (t) { skip(); }
        void end (Stage stage) noexcept
        {
            if (trace == nullptr)
                return;
            const auto t = now(), cpu = threadCpu();
            const auto counters = countersIfCounting (trace);
            trace->record (stage, -1, last, t, cpu - lastCpu, difference (counters, lastCounters));
            last = t;
            lastCpu = cpu;
            lastCounters = counters;
        }
        /** Starts the next stage now without recording the time since the last end. */
        void skip() noexcept
        {
            if (trace != nullptr)
            {
                lastCounters = countersIfCounting (trace);
                last = now();
                lastCpu = threadCpu();
            }
        }

    private:
        RenderTrace* const trace;
        std::int64_t last = 0, lastCpu = 0;
        ThreadCounters lastCounters;
    };

private:
    std::vector<Event> slots;
    std::atomic<std::size_t> used { 0 };
    std::atomic<std::uint64_t> dropped { 0 };
    std::atomic<std::uint32_t> block { 0 };
    bool countingThreadEvents = false;
};
