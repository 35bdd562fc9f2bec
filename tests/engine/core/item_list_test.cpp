#include "engine/core/item_list.h"

#include <gtest/gtest.h>

namespace quor::engine {
namespace {

struct Item {
  explicit Item(int v, int* destroyed = nullptr) : value(v), destroyed(destroyed) {}
  ~Item() {
    if (destroyed) ++*destroyed;
  }
  int value;
  int* destroyed;
};

TEST(CItemList, EmptyList) {
  CItemList<Item> list;
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_EQ(list.ItemAt(0), nullptr);
  EXPECT_TRUE(list.RemoveAll());
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.Append(nullptr));
  EXPECT_EQ(list.Count(), 0);
}

TEST(CItemList, IterationAndPositions) {
  CItemList<Item> list;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(list.Append(std::make_unique<Item>(i)));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.First()->value, 0);
  EXPECT_EQ(list.Next()->value, 1);
  EXPECT_EQ(list.Next()->value, 2);
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_EQ(list.ItemAt(2)->value, 2);
  EXPECT_EQ(list.ItemAt(-1), nullptr);
  EXPECT_EQ(list.ItemAt(3), nullptr);
}

TEST(CItemList, ReplaceHandsBackTheDisplacedItem) {
  CItemList<Item> list;
  list.Append(std::make_unique<Item>(1));
  Item* old = list.ItemAt(0);
  auto replacement = std::make_unique<Item>(2);
  ASSERT_TRUE(list.Replace(old, replacement));
  EXPECT_EQ(replacement.get(), old);
  EXPECT_EQ(list.ItemAt(0)->value, 2);
  auto other = std::make_unique<Item>(3);
  EXPECT_FALSE(list.Replace(old, other));
  EXPECT_EQ(other->value, 3);
}

TEST(CItemList, OwnsItsItems) {
  int destroyed = 0;
  {
    CItemList<Item> list;
    list.Append(std::make_unique<Item>(1, &destroyed));
    list.Append(std::make_unique<Item>(2, &destroyed));
    list.RemoveAll();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(list.First(), nullptr);
    list.Append(std::make_unique<Item>(3, &destroyed));
  }
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
}  // namespace quor::engine
