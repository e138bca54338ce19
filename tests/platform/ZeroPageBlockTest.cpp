#include "platform/ZeroPageBlock.h"
#include "platform/FreshZeroAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace zero_page_block_test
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

// Both ways to fresh zero pages keep them out of transparent huge pages: where the system backs
// anonymous memory with huge pages by default, a written byte would otherwise bring in 2 MB.
// The mapping carries the kernel's "nh" flag, and a byte written in the middle of 8 MB brings
// in one page.
/** The VmFlags of the mapping that holds `address` (/proc/self/smaps), empty if not found. */
std::string mappingFlags (const void* address)
{
    std::ifstream smaps ("/proc/self/smaps");
    std::string line;
    bool inside = false;
    const auto at = reinterpret_cast<std::uintptr_t> (address);
    while (std::getline (smaps, line))
    {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream header (line);
        if (header >> std::hex >> from >> dash >> to && dash == '-')
            inside = at >= from && at < to;
        else if (inside && line.rfind ("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}

struct FreshZeroRoute
{
    const char* name;
    void* (*make) (std::size_t);
    void (*free) (void*, std::size_t);
};

void PrintTo (const FreshZeroRoute& route, std::ostream* out) { *out << route.name; }

std::vector<std::unique_ptr<ZeroPageBlock>>& heldBlocks()
{
    static std::vector<std::unique_ptr<ZeroPageBlock>> blocks;
    return blocks;
}

const FreshZeroRoute freshZeroRoutes[] = {
    { "ZeroPageBlock",
      [] (std::size_t bytes) -> void*
      {
          heldBlocks().push_back (std::make_unique<ZeroPageBlock>());
          heldBlocks().back()->reset (bytes);
          return heldBlocks().back()->data();
      },
      [] (void*, std::size_t) { heldBlocks().clear(); } },
    { "FreshZeroAllocator",
      [] (std::size_t bytes) { return freshzero::allocate (bytes); },
      [] (void* block, std::size_t bytes) { freshzero::deallocate (block, bytes); } },
};

struct FreshZeroHugePages : ::testing::TestWithParam<FreshZeroRoute> {};

TEST_P (FreshZeroHugePages, AWrittenByteBringsInOnePage)
{
    constexpr std::size_t bytes = (std::size_t) 8 << 20;
    const auto page = (std::size_t) ::sysconf (_SC_PAGESIZE);
    auto* block = static_cast<unsigned char*> (GetParam().make (bytes));
    ASSERT_NE (block, nullptr);

    const auto flags = mappingFlags (block);
    ASSERT_FALSE (flags.empty());
    EXPECT_NE ((flags + " ").find (" nh "), std::string::npos) << flags;

    block[bytes / 2 + 100] = 1;
    std::vector<unsigned char> resident (bytes / page);
    ASSERT_EQ (::mincore (block, bytes, resident.data()), 0);
    EXPECT_EQ (std::count_if (resident.begin(), resident.end(), [] (unsigned char f) { return (f & 1) != 0; }), 1);

    GetParam().free (block, bytes);
}

INSTANTIATE_TEST_SUITE_P (Routes, FreshZeroHugePages, ::testing::ValuesIn (freshZeroRoutes),
                          [] (const ::testing::TestParamInfo<FreshZeroRoute>& route) { return std::string (route.param.name); });

} // namespace zero_page_block_test
