#pragma once
// The owned-item list behind the user list and the batch queues: a list of owning pointers
// with one shared cursor (so one First/Next walk at a time). Items are held through `Ptr`:
// std::unique_ptr when the list alone owns them, std::shared_ptr when an item found in the
// list must outlive its removal.
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <utility>

namespace quor::core {

template <class T, class Ptr = std::unique_ptr<T>>
class CItemList {
 public:
  // A read-only walk over the owning pointers that leaves the shared cursor alone.
  using ConstIterator = typename std::list<Ptr>::const_iterator;

  CItemList() = default;
  CItemList(const CItemList&) = delete;
  CItemList& operator=(const CItemList&) = delete;
  virtual ~CItemList() = default;

  bool Append(Ptr item) {
    if (!item) return false;
    m_items.push_back(std::move(item));
    return true;
  }

  bool RemoveAll() {
    m_items.clear();
    m_cursor = m_items.end();
    return true;
  }

  T* First() {
    if (m_items.empty()) return nullptr;
    m_cursor = std::next(m_items.begin());
    return m_items.front().get();
  }

  // The end stays the end when items are appended: a walk that ended stays ended.
  T* Next() {
    if (m_cursor == m_items.end()) return nullptr;
    return (m_cursor++)->get();
  }

  // The first item that is `oldItem` gives way to `newItem`; the displaced item is handed
  // back through `newItem` for the caller to dispose of. A missing new item is refused, as
  // Append refuses one, so a walk never meets an empty place.
  bool Replace(const T* oldItem, Ptr& newItem) {
    if (!newItem) return false;
    for (Ptr& item : m_items)
      if (item.get() == oldItem) {
        item.swap(newItem);
        return true;
      }
    return false;
  }

  T* ItemAt(std::int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return std::next(m_items.begin(), index)->get();
  }

  std::int32_t Count() const { return static_cast<std::int32_t>(m_items.size()); }

  ConstIterator begin() const { return m_items.cbegin(); }
  ConstIterator end() const { return m_items.cend(); }

 private:
  std::list<Ptr> m_items;
  typename std::list<Ptr>::iterator m_cursor = m_items.end();
};

}  // namespace quor::core
