#pragma once
// One owner for every handle a C library gives out: a unique_ptr whose deleter calls the
// library's own release function. CHandle<X509, &X509_free> owns an X509; a release that is a
// macro or a function pointer (OPENSSL_free, xmlFree) is wrapped in a lambda.
#include <memory>

namespace quor::platform {

template <auto Release>
struct CDeleter {
  // unique_ptr calls it for a non-null pointer only.
  template <class T>
  void operator()(T* p) const noexcept {
    Release(p);
  }
};

template <class T, auto Release>
using CHandle = std::unique_ptr<T, CDeleter<Release>>;

}  // namespace quor::platform
