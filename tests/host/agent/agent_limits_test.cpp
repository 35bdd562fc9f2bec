// The agent's caps on what strangers may hold: connections that are no page yet, and the
// bytes of messages over all pages.
#include <gtest/gtest.h>

#include <vector>

#include "host/agent/message_budget.h"
#include "host/agent/waiting_connections.h"

namespace quor::host::agent {
namespace {

TEST(WaitingConnections, CapsInAllAndPerAddressAndFreesWhatEnds) {
  auto counts = std::make_shared<WaitingConnections>();
  std::vector<std::unique_ptr<WaitingConnections::Slot>> held;
  for (std::size_t i = 0; i < kMaxWaitingPerAddress; ++i)
    held.push_back(WaitingConnections::Enter(counts, "127.0.0.2"));
  for (const auto& slot : held) ASSERT_TRUE(slot);
  EXPECT_FALSE(WaitingConnections::Enter(counts, "127.0.0.2")) << "one address over its share";
  EXPECT_TRUE(WaitingConnections::Enter(counts, "127.0.0.1")) << "another address is not held up";

  held.pop_back();
  auto again = WaitingConnections::Enter(counts, "127.0.0.2");
  EXPECT_TRUE(again) << "a connection that ended makes room";
  held.push_back(std::move(again));

  // Other addresses fill the rest, up to the cap in all.
  for (int address = 3; held.size() < kMaxWaitingConnections; ++address)
    for (std::size_t i = 0; i < kMaxWaitingPerAddress && held.size() < kMaxWaitingConnections; ++i) {
      held.push_back(WaitingConnections::Enter(counts, "127.0.0." + std::to_string(address)));
      ASSERT_TRUE(held.back()) << held.size();
    }
  EXPECT_FALSE(WaitingConnections::Enter(counts, "127.0.0.200")) << "a fresh address over the cap in all";
  held.clear();
  EXPECT_TRUE(WaitingConnections::Enter(counts, "127.0.0.2"));
}

class MessageBudgetTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kTotal = 100, kReserve = 40;
  // A holder's wake, counted.
  std::function<void()> Wake(int& woken) {
    return [&woken] { ++woken; };
  }
  MessageBudget budget{kTotal, kReserve};
  const int a = 0, b = 0, c = 0;  // holders are addresses
};

TEST_F(MessageBudgetTest, AHolderOverTheSharedPartWaitsUntilBytesComeBack) {
  int wokenA = 0, wokenB = 0;
  EXPECT_TRUE(budget.Take(&a, 60, Wake(wokenA)));
  EXPECT_FALSE(budget.Take(&b, 1, Wake(wokenB))) << "a fresh message never takes the reserve";
  EXPECT_EQ(budget.InUse(), 60u);
  budget.Release(&a);
  EXPECT_EQ(wokenB, 1);
  EXPECT_EQ(wokenA, 0);
  EXPECT_EQ(budget.InUse(), 0u);
  EXPECT_TRUE(budget.Take(&b, 60, Wake(wokenB)));
  budget.Release(&b);
  EXPECT_EQ(wokenB, 1) << "a wake runs once";
}

// Two pages half-way through their messages when the shared part is gone: one finishes on
// the reserve, the other waits for it rather than both waiting for ever.
TEST_F(MessageBudgetTest, OneHolderMidMessageFinishesOnTheReserve) {
  int wokenA = 0, wokenB = 0, wokenC = 0;
  ASSERT_TRUE(budget.Take(&a, 30, Wake(wokenA)));
  ASSERT_TRUE(budget.Take(&b, 30, Wake(wokenB)));
  EXPECT_TRUE(budget.Take(&a, 20, Wake(wokenA))) << "the reserve, for a";
  EXPECT_TRUE(budget.Take(&a, 20, Wake(wokenA))) << "a keeps it for the rest of its message";
  EXPECT_FALSE(budget.Take(&a, 1, Wake(wokenA))) << "never beyond the total";
  EXPECT_FALSE(budget.Take(&b, 5, Wake(wokenB))) << "one holder of the reserve at a time";
  EXPECT_FALSE(budget.Take(&c, 5, Wake(wokenC)));
  EXPECT_EQ(budget.InUse(), kTotal);
  budget.Release(&a);
  EXPECT_EQ(wokenB, 1);
  EXPECT_EQ(wokenC, 1);
  EXPECT_TRUE(budget.Take(&b, 30, Wake(wokenB))) << "the reserve is free again";
  EXPECT_EQ(budget.InUse(), 60u);
}

TEST_F(MessageBudgetTest, AHolderThatGoesIsNeverWoken) {
  int wokenA = 0, wokenB = 0;
  ASSERT_TRUE(budget.Take(&a, 60, Wake(wokenA)));
  EXPECT_FALSE(budget.Take(&b, 10, Wake(wokenB)));
  budget.Release(&b);  // b has gone while it waited
  budget.Release(&a);
  EXPECT_EQ(wokenB, 0);
  EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
}  // namespace quor::host::agent
