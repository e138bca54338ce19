#include "platform/ZeroPageBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
    /** How many of the block's pages are resident (mincore; a page only read maps the shared
        zero page, which mincore also counts, so check before reading). */
    std::size_t residentPages (const ZeroPageBlock& block)
    {
        const auto page = (std::size_t) ::sysconf (_SC_PAGESIZE);
        std::vector<unsigned char> flags ((block.size() + page - 1) / page);
        if (::mincore (block.data(), block.size(), flags.data()) != 0)
            return SIZE_MAX;
        return (std::size_t) std::count_if (flags.begin(), flags.end(), [] (unsigned char f) { return (f & 1) != 0; });
    }

    constexpr std::size_t blockBytes = 64 * 4096;
}

TEST (ZeroPageBlock, IsZeroedAndTakesPagesOnlyWhereWritten)
{
    ZeroPageBlock block;
    EXPECT_EQ (block.data(), nullptr);

    block.reset (blockBytes);
    ASSERT_NE (block.data(), nullptr);
    EXPECT_EQ (residentPages (block), 0u);

    auto* bytes = static_cast<unsigned char*> (block.data());
    bytes[5 * 4096 + 7] = 42;
    EXPECT_EQ (residentPages (block), 1u);
    EXPECT_EQ (std::count (bytes, bytes + blockBytes, 0), (std::ptrdiff_t) blockBytes - 1);

    // A new block is all zeros again, whatever the old one held.
    block.reset (blockBytes);
    bytes = static_cast<unsigned char*> (block.data());
    EXPECT_TRUE (std::all_of (bytes, bytes + blockBytes, [] (unsigned char b) { return b == 0; }));

    block.reset (0);
    EXPECT_EQ (block.data(), nullptr);
    EXPECT_EQ (block.size(), 0u);
}

TEST (ZeroPageBlock, PopulateKeepsTheContents)
{
    ZeroPageBlock block;
    block.reset (blockBytes);
    auto* bytes = static_cast<unsigned char*> (block.data());
    bytes[3] = 7;
    bytes[blockBytes - 1] = 9;

    block.populate();

    EXPECT_EQ (bytes[3], 7);
    EXPECT_EQ (bytes[blockBytes - 1], 9);
    EXPECT_EQ (std::count (bytes, bytes + blockBytes, 0), (std::ptrdiff_t) blockBytes - 2);
    // Kernels before 5.14 cannot populate; where they can, every page is resident.
    const auto resident = residentPages (block);
    EXPECT_TRUE (resident == blockBytes / 4096 || resident == 2u) << resident;
}
