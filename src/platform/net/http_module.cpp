#include "platform/net/http_module.h"

#include <dlfcn.h>

namespace quor::platform {
namespace {

std::string LastDlError() {
  const char* why = ::dlerror();
  return why ? why : "no reason given";
}

}  // namespace

void HttpModule::Close(void* handle) noexcept { ::dlclose(handle); }

HttpModule HttpModule::Open(const std::filesystem::path& folder) {
  HttpModule module;
  const std::string cannot = std::string("cannot load the HTTP module ") + kHttpModuleFile + ": ";
  if (folder.empty()) {
    module.m_error = cannot + "the folder of libquor_net.so is not known";
    return module;
  }
  // Bound at once, so that a missing symbol fails here and not in the middle of a call; its
  // symbols (libcurl's among them) stay out of the global scope. Never unloaded: a call still
  // running on another thread as the process ends keeps its code.
  module.m_handle.reset(::dlopen((folder / kHttpModuleFile).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  if (!module.m_handle) {
    module.m_error = cannot + LastDlError();
    return module;
  }
  void* entry = ::dlsym(module.m_handle.get(), kHttpPostSymbol);
  if (!entry) {
    module.m_error = std::string("the HTTP module ") + kHttpModuleFile + " lacks its entry point: " + LastDlError();
    return module;
  }
  module.m_post = reinterpret_cast<HttpPostFunction*>(entry);
  return module;
}

const HttpModule& HttpModule::ForThisProcess() {
  static const HttpModule module = [] {
    // The loader tells which file any function of this library came from.
    Dl_info info{};
    const bool known = ::dladdr(reinterpret_cast<const void*>(&HttpModule::ForThisProcess), &info) && info.dli_fname &&
                       *info.dli_fname;
    return Open(known ? std::filesystem::path(info.dli_fname).parent_path() : std::filesystem::path());
  }();
  return module;
}

}  // namespace quor::platform
