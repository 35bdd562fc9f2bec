#pragma once
// The bytes of a secret. Every buffer they occupy is wiped before it is released, so a
// copy or a reallocation leaves nothing behind.
#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace quor::secret {

template <class T>
struct CleansingAllocator {
  using value_type = T;
  CleansingAllocator() = default;
  template <class U>
  CleansingAllocator(const CleansingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const CleansingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<unsigned char, CleansingAllocator<unsigned char>>;

}  // namespace quor::secret
