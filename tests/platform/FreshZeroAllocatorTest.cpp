#include "platform/FreshZeroAllocator.h"
#include "support/ResidentPages.h"

#include <gtest/gtest.h>

#include <unistd.h>

using kestrimon::test::residentFraction;

// Reading a block's resident pages neither changes a value nor brings in a page that was not
// resident: fresh pages stay fresh, written and populated ones keep what they hold.
TEST (FreshZeroAllocatorTest, ReadResidentTouchesOnlyResidentPagesAndWritesNothing)
{
    const auto page = (std::size_t) ::sysconf (_SC_PAGESIZE);
    const std::size_t pages = 1200;   // more than one mincore batch
    const std::size_t perPage = page / sizeof (float);

    FreshZeroVector<float> v;
    v.resize (pages * perPage);
    const auto bytes = v.capacity() * sizeof (float);
    ASSERT_EQ (residentFraction (v.data(), bytes), 0.0);

    freshzero::readResident (v.data(), bytes);
    EXPECT_EQ (residentFraction (v.data(), bytes), 0.0);

    // Every third page written, the last batch's pages among them.
    for (std::size_t p = 0; p < pages; p += 3)
        v[p * perPage + 1] = (float) p + 0.5f;
    const double written = residentFraction (v.data(), bytes);
    freshzero::readResident (v.data(), bytes);
    EXPECT_EQ (residentFraction (v.data(), bytes), written);
    for (std::size_t p = 0; p < pages; ++p)
        ASSERT_EQ (v[p * perPage + 1], p % 3 == 0 ? (float) p + 0.5f : 0.0f) << "page " << p;

    if (kestrimon::test::canPopulatePages())
    {
        populateFreshZero (v);
        ASSERT_EQ (residentFraction (v.data(), bytes), 1.0);
        readResidentFreshZero (v);
        EXPECT_EQ (residentFraction (v.data(), bytes), 1.0);
        EXPECT_EQ (v[3 * perPage + 1], 3.5f);
        EXPECT_EQ (v[4 * perPage + 1], 0.0f);
    }
}
