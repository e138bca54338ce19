#include "builder/RecentProducts.h"

#include <gtest/gtest.h>

#include <vector>

namespace recent_products_test
{

ContentDigest keyOf (int n)
{
    return ContentDigest::of (&n, sizeof (n));
}

std::shared_ptr<const int> product (int value)
{
    return std::make_shared<const int> (value);
}

struct RecentProductsFixture : ::testing::Test
{
    void SetUp() override { RecentProducts::clear(); }
    void TearDown() override { RecentProducts::clear(); }
};

// A kept product is found by its key, as the very object kept, and outlives its maker.
TEST_F (RecentProductsFixture, KeepsWhatNoOneElseHolds)
{
    std::weak_ptr<const int> watch;
    {
        auto p = product (7);
        watch = p;
        RecentProducts::keep (keyOf (1), p, 1000);
    }
    ASSERT_FALSE (watch.expired());
    {
        const auto found = RecentProducts::findAs<int> (keyOf (1));
        ASSERT_NE (found, nullptr);
        EXPECT_EQ (*found, 7);
        EXPECT_EQ (found, watch.lock());
        EXPECT_EQ (RecentProducts::findAs<int> (keyOf (2)), nullptr);
    }
    EXPECT_EQ (RecentProducts::getKeptBytes(), 1000u);

    RecentProducts::keep (keyOf (1), product (8), 500); // a key holds one product
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (*RecentProducts::findAs<int> (keyOf (1)), 8);
    EXPECT_EQ (RecentProducts::getKeptBytes(), 500u);
}

// Beyond the budget the least recently used go first; a find counts as a use. A product
// larger than a quarter of the budget is not kept at all.
TEST_F (RecentProductsFixture, DropsTheLeastRecentlyUsedBeyondTheBudget)
{
    const std::size_t quarter = RecentProducts::keptBytes / 4;
    for (int n = 0; n < 4; ++n)
        RecentProducts::keep (keyOf (n), product (n), quarter);
    EXPECT_EQ (RecentProducts::getKeptBytes(), RecentProducts::keptBytes);

    ASSERT_NE (RecentProducts::find (keyOf (0)), nullptr); // 0 is now the most recent; 1 the least
    RecentProducts::keep (keyOf (4), product (4), 1);
    EXPECT_EQ (RecentProducts::find (keyOf (1)), nullptr);
    for (const int n : { 0, 2, 3, 4 })
        EXPECT_NE (RecentProducts::find (keyOf (n)), nullptr) << n;
    EXPECT_EQ (RecentProducts::getKeptBytes(), 3 * quarter + 1);

    RecentProducts::keep (keyOf (5), product (5), quarter + 1);
    EXPECT_EQ (RecentProducts::find (keyOf (5)), nullptr);
    EXPECT_EQ (RecentProducts::getKeptBytes(), 3 * quarter + 1);
}

} // namespace recent_products_test
