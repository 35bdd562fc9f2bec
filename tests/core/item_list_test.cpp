#include "core/item_list.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace quor::core {
namespace {

struct Item {
  explicit Item(int v, int* destroyed = nullptr) : value(v), destroyed(destroyed) {}
  ~Item() {
    if (destroyed) ++*destroyed;
  }
  int value;
  int* destroyed;
};

// Every case runs for both ways of holding items.
template <class Ptr>
class CItemListTest : public ::testing::Test {
 protected:
  using List = CItemList<Item, Ptr>;
  static Ptr Make(int v, int* destroyed = nullptr) { return Ptr(new Item(v, destroyed)); }
};

// In ctest's names <0> holds items by std::unique_ptr, <1> by std::shared_ptr (ctest keeps
// only a typed suite's index, so a name generator would only garble them).
using Holders = ::testing::Types<std::unique_ptr<Item>, std::shared_ptr<Item>>;
TYPED_TEST_SUITE(CItemListTest, Holders);

TYPED_TEST(CItemListTest, EmptyList) {
  typename TestFixture::List list;
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_EQ(list.ItemAt(0), nullptr);
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_TRUE(list.RemoveAll());
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.Append(nullptr));
  EXPECT_EQ(list.Count(), 0);
}

TYPED_TEST(CItemListTest, IterationAndPositions) {
  typename TestFixture::List list;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(list.Append(TestFixture::Make(i)));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.First()->value, 0);
  EXPECT_EQ(list.Next()->value, 1);
  // A read-only walk in the middle of a First/Next walk does not move its cursor.
  std::vector<int> seen;
  for (const auto& item : list) seen.push_back(item->value);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(list.Next()->value, 2);
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_EQ(list.ItemAt(2)->value, 2);
  EXPECT_EQ(list.ItemAt(-1), nullptr);
  EXPECT_EQ(list.ItemAt(3), nullptr);
}

// The cursor stays where the walk left it: an item appended ahead of it is met, one appended
// after the walk ended is not, and emptying the list ends the walk.
TYPED_TEST(CItemListTest, AppendingOrEmptyingDuringAWalk) {
  typename TestFixture::List list;
  list.Append(TestFixture::Make(0));
  EXPECT_EQ(list.First()->value, 0);
  list.Append(TestFixture::Make(1));
  EXPECT_EQ(list.Next(), nullptr);

  EXPECT_EQ(list.First()->value, 0);
  list.Append(TestFixture::Make(2));
  EXPECT_EQ(list.Next()->value, 1);
  EXPECT_EQ(list.Next()->value, 2);
  EXPECT_EQ(list.Next(), nullptr);

  EXPECT_EQ(list.First()->value, 0);
  list.RemoveAll();
  EXPECT_EQ(list.Next(), nullptr);
  list.Append(TestFixture::Make(3));
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_EQ(list.First()->value, 3);
}

TYPED_TEST(CItemListTest, ReplaceHandsBackTheDisplacedItem) {
  int destroyed = 0;
  typename TestFixture::List list;
  list.Append(TestFixture::Make(1, &destroyed));
  list.Append(TestFixture::Make(5));
  Item* old = list.ItemAt(0);
  auto replacement = TestFixture::Make(2);
  ASSERT_TRUE(list.Replace(old, replacement));
  EXPECT_EQ(replacement.get(), old);
  EXPECT_EQ(destroyed, 0);  // the caller disposes of it
  EXPECT_EQ(list.ItemAt(0)->value, 2);
  EXPECT_EQ(list.ItemAt(1)->value, 5);
  EXPECT_EQ(list.Count(), 2);
  replacement.reset();
  EXPECT_EQ(destroyed, 1);

  auto other = TestFixture::Make(3);
  EXPECT_FALSE(list.Replace(old, other));  // no longer in the list
  EXPECT_EQ(other->value, 3);
  decltype(other) none;
  EXPECT_FALSE(list.Replace(list.ItemAt(1), none));
  EXPECT_EQ(list.ItemAt(1)->value, 5);
}

TYPED_TEST(CItemListTest, OwnsItsItems) {
  int destroyed = 0;
  {
    typename TestFixture::List list;
    list.Append(TestFixture::Make(1, &destroyed));
    list.Append(TestFixture::Make(2, &destroyed));
    list.RemoveAll();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(list.First(), nullptr);
    list.Append(TestFixture::Make(3, &destroyed));
  }
  EXPECT_EQ(destroyed, 3);
}

// Shared items found in the list live on after the list lets them go.
TEST(CItemListShared, FoundItemOutlivesRemoval) {
  int destroyed = 0;
  CItemList<Item, std::shared_ptr<Item>> list;
  list.Append(std::make_shared<Item>(7, &destroyed));
  std::shared_ptr<Item> kept = *list.begin();
  list.RemoveAll();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(kept->value, 7);
  kept.reset();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace quor::core
