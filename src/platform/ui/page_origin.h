#pragma once
// The origin of the page whose call runs on this thread, for the questions that name it to
// the person: set by the agent around each of a page's calls and carried to the workers the
// call starts. Empty for the script host and the command line, whose callers are the user's
// own programs.
#include <string>

namespace quor::platform {

const std::string& CurrentPageOrigin();

class PageOriginScope {
 public:
  explicit PageOriginScope(std::string origin);
  ~PageOriginScope();
  PageOriginScope(const PageOriginScope&) = delete;
  PageOriginScope& operator=(const PageOriginScope&) = delete;

 private:
  std::string m_previous;
};

}  // namespace quor::platform
