#include "core/RenderTrace.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

namespace render_trace_test
{
/** Writes one byte to each page of a fresh anonymous mapping of `pages` pages: each write is a
    minor page fault of the calling thread. */
void writeFreshPages (int pages)
{
    const auto page = (std::size_t) ::sysconf (_SC_PAGESIZE);
    const auto bytes = page * (std::size_t) pages;
    void* mapped = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (mapped, MAP_FAILED);
    auto* first = static_cast<volatile char*> (mapped);
    for (std::size_t at = 0; at < bytes; at += page)
        first[at] = 1;
    ::munmap (mapped, bytes);
}

struct CountingCase
{
    const char* name;
    bool counting;
};

class RenderTraceCounters : public ::testing::TestWithParam<CountingCase> {};

// A trace that counts tells a stage that touched fresh memory by its page faults, in the
// stage's own event and not its neighbour's; one that does not count leaves them at zero.
TEST_P (RenderTraceCounters, ChargeFaultsToTheStageThatTookThem)
{
    constexpr int pages = 32;   // 128 kB: too small for a huge page, so one fault per page
    RenderTrace trace (8);
    trace.setCountingThreadEvents (GetParam().counting);
    trace.beginBlock();
    {
        const RenderTrace::Scope scope (&trace, RenderTrace::Stage::setup, 3);
        writeFreshPages (pages);
    }
    {
        RenderTrace::Laps laps (&trace);
        writeFreshPages (pages);
        laps.end (RenderTrace::Stage::input);
        laps.end (RenderTrace::Stage::controlPass);   // touched nothing
    }

    const auto events = trace.events();
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].stage, RenderTrace::Stage::setup);
    EXPECT_EQ (events[0].item, 3);
    EXPECT_EQ (events[0].block, 1u);
    EXPECT_EQ (events[1].stage, RenderTrace::Stage::input);
    EXPECT_EQ (events[2].stage, RenderTrace::Stage::controlPass);
    if (GetParam().counting)
    {
        EXPECT_GE (events[0].minorFaults, pages);
        EXPECT_GE (events[1].minorFaults, pages);
        EXPECT_LT (events[2].minorFaults, pages);
    }
    else
        for (const auto& e : events)
        {
            EXPECT_EQ (e.minorFaults, 0);
            EXPECT_EQ (e.majorFaults, 0);
            EXPECT_EQ (e.involuntarySwitches, 0);
        }
}

INSTANTIATE_TEST_SUITE_P (Modes, RenderTraceCounters,
                          ::testing::Values (CountingCase { "Counting", true }, CountingCase { "NotCounting", false }),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

} // namespace render_trace_test
