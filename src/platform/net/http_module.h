#pragma once
// The libcurl module that makes the SOAP client's HTTP exchange, opened by file name in one
// given folder: never from a search path, nor from anything a page or the settings name.
#include <filesystem>
#include <string>

#include "platform/handles/c_handle.h"
#include "platform/net/http_post.h"

namespace quor::platform {

class HttpModule {
 public:
  // Opens kHttpModuleFile in `folder` and finds its entry point. An empty folder is refused:
  // a bare file name would make the loader search for it.
  static HttpModule Open(const std::filesystem::path& folder);

  // This process's module, opened at the first call from the folder libquor_net.so was loaded
  // from and kept until the process ends.
  static const HttpModule& ForThisProcess();

  // The exchange; nullptr when the module could not be used, and Error() says why.
  HttpPostFunction* Post() const { return m_post; }
  const std::string& Error() const { return m_error; }

 private:
  static void Close(void* handle) noexcept;
  CHandle<void, &HttpModule::Close> m_handle;
  HttpPostFunction* m_post = nullptr;
  std::string m_error;
};

}  // namespace quor::platform
