#pragma once
// The owned-item list behind the user list and the batch queues: a doubly linked chain
// of nodes, each owning one item, with one shared cursor (so one iteration at a time).
#include <cstdint>
#include <memory>

namespace quor::engine {

template <class T>
class CItemList {
 public:
  CItemList() = default;
  CItemList(const CItemList&) = delete;
  CItemList& operator=(const CItemList&) = delete;
  virtual ~CItemList() { RemoveAll(); }

  bool Append(std::unique_ptr<T> item) {
    if (!item) return false;
    auto* node = new Node{nullptr, std::move(item), nullptr};
    if (!m_head) {
      m_head = node;
    } else {
      Node* last = m_head;
      while (last->next) last = last->next;
      last->next = node;
      node->prev = last;
    }
    ++m_count;
    return true;
  }

  bool RemoveAll() {
    Node* n = m_head;
    while (n) {
      Node* next = n->next;
      delete n;
      n = next;
    }
    m_count = 0;
    m_head = m_cursor = nullptr;
    return true;
  }

  T* First() {
    if (!m_head) return nullptr;
    m_cursor = m_head->next;
    return m_head->item.get();
  }

  T* Next() {
    if (!m_cursor) return nullptr;
    T* item = m_cursor->item.get();
    m_cursor = m_cursor->next;
    return item;
  }

  // The first node holding `oldItem` takes `newItem`; the displaced item is handed back
  // through `newItem` for the caller to dispose of.
  bool Replace(T* oldItem, std::unique_ptr<T>& newItem) {
    for (Node* n = m_head; n; n = n->next)
      if (n->item.get() == oldItem) {
        n->item.swap(newItem);
        return true;
      }
    return false;
  }

  T* ItemAt(std::int32_t index) const {
    if (index < 0) return nullptr;
    Node* n = m_head;
    for (std::int32_t i = 0; n && i < index; ++i) n = n->next;
    return n ? n->item.get() : nullptr;
  }

  std::int32_t Count() const { return m_count; }

 private:
  struct Node {
    Node* prev;
    std::unique_ptr<T> item;
    Node* next;
  };

  std::int32_t m_count = 0;
  Node* m_head = nullptr;
  Node* m_cursor = nullptr;
};

}  // namespace quor::engine
