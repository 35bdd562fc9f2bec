#pragma once
// The owned-item list behind the user list and the batch queues: a doubly linked chain
// of nodes, each owning one item, with one shared cursor (so one First/Next walk at a time).
// Items are held through `Ptr`: std::unique_ptr when the list alone owns them, std::shared_ptr
// when an item found in the list must outlive its removal.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

namespace quor::core {

template <class T, class Ptr = std::unique_ptr<T>>
class CItemList {
  struct Node;

 public:
  // A read-only walk over the owning pointers that leaves the shared cursor alone.
  class ConstIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Ptr;
    using difference_type = std::ptrdiff_t;
    using pointer = const Ptr*;
    using reference = const Ptr&;

    ConstIterator() = default;
    reference operator*() const { return m_node->item; }
    pointer operator->() const { return &m_node->item; }
    ConstIterator& operator++() {
      m_node = m_node->next;
      return *this;
    }
    ConstIterator operator++(int) {
      ConstIterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const ConstIterator&) const = default;

   private:
    friend class CItemList;
    explicit ConstIterator(const Node* node) : m_node(node) {}
    const Node* m_node = nullptr;
  };

  CItemList() = default;
  CItemList(const CItemList&) = delete;
  CItemList& operator=(const CItemList&) = delete;
  virtual ~CItemList() { RemoveAll(); }

  bool Append(Ptr item) {
    if (!item) return false;
    auto* node = new Node{nullptr, std::move(item), nullptr};
    if (!m_head) {
      m_head = node;
    } else {
      m_tail->next = node;
      node->prev = m_tail;
    }
    m_tail = node;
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
    m_head = m_tail = m_cursor = nullptr;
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
  // through `newItem` for the caller to dispose of. A missing new item is refused, as
  // Append refuses one, so a walk never meets an empty node.
  bool Replace(const T* oldItem, Ptr& newItem) {
    if (!newItem) return false;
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

  ConstIterator begin() const { return ConstIterator(m_head); }
  ConstIterator end() const { return ConstIterator(); }

 private:
  struct Node {
    Node* prev;
    Ptr item;
    Node* next;
  };

  std::int32_t m_count = 0;
  Node* m_head = nullptr;
  Node* m_tail = nullptr;  // so that filling a queue of thousands costs no walk per item
  Node* m_cursor = nullptr;
};

}  // namespace quor::core
