// The budget's order: shares are given in the order asked for, a later one
// passes a waiting one only beside the whole of its need, and a waiter that
// leaves gives its place up.
#include "server/connections/BufferBudget.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(BufferBudget, SharesAreGivenInTheOrderAskedForAndASmallOnePassesOnlyBesideAWaitingOne) {
  BufferBudget budget(100);
  BudgetShare large;
  ASSERT_TRUE(large.resize(budget, 90));
  BudgetShare waitingLarge;
  EXPECT_FALSE(waitingLarge.resize(budget, 60));  // waits: 10 left
  BudgetShare small;
  EXPECT_FALSE(small.resize(budget, 5));  // fits in 10, but not beside the 60 waiting
  large.release();                        // 100 left
  EXPECT_TRUE(small.resize(budget, 5));   // beside the 60: 95 left
  BudgetShare later;
  EXPECT_FALSE(later.resize(budget, 40));  // 95 - 40 < 60
  EXPECT_TRUE(waitingLarge.resize(budget, 60));
  EXPECT_TRUE(later.resize(budget, 35));  // the last 35
  EXPECT_FALSE(BudgetShare().resize(budget, 1));
}

TEST(BufferBudget, AWaiterThatLeavesGivesUpItsPlaceAndAShareGrowsAndShrinks) {
  BufferBudget budget(100);
  BudgetShare holder;
  ASSERT_TRUE(holder.resize(budget, 50));
  const std::uint64_t before = budget.generation();
  {
    BudgetShare gone;
    EXPECT_FALSE(gone.resize(budget, 80));
  }  // destroyed while it waited
  EXPECT_NE(budget.generation(), before);
  BudgetShare other;
  EXPECT_TRUE(other.resize(budget, 40));  // nobody waits before it any more
  EXPECT_TRUE(holder.resize(budget, 60));
  EXPECT_FALSE(holder.resize(budget, 61));
  EXPECT_EQ(holder.bytes(), 60u);
  EXPECT_TRUE(holder.resize(budget, 10));
  EXPECT_TRUE(other.resize(budget, 90));
}

}  // namespace
}  // namespace quorvel
