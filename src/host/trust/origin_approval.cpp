#include "host/trust/origin_approval.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/config/settings.h"
#include "platform/os/file_handle.h"
#include "platform/os/out_param.h"
#include "platform/os/owner_files.h"
#include "platform/os/trusted_file.h"
#include "platform/ui/console.h"
#include "platform/ui/pinentry.h"

namespace quor::host::trust {

namespace {

namespace fs = std::filesystem;

// Far more than anyone approves; a file beyond it is not ours to trust.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
// Long enough for a person to read and decide, short enough that a forgotten dialog does
// not hold a handshake for ever.
constexpr auto kQuestionTimeout = std::chrono::minutes(3);

// Handshakes on several threads may approve at once; the lock file keeps a `quorapp origins
// revoke` in another process from interleaving with them.
std::mutex g_fileMutex;

fs::path AgentFolder() { return platform::CurrentSettings()->DataFolder / "agent"; }
fs::path ApprovalsFile() { return AgentFolder() / "approved-origins"; }

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
bool IsHostChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'; }
bool IsIpv6Char(char c) { return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.'; }

bool IsPort(const std::string& text) {
  if (text.empty() || text.size() > 5 || text[0] == '0') return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoul(text) <= 65535;
}

// Missing is an empty list; nullopt (with the reason) when the file cannot be read, so that
// a change never overwrites approvals it could not see. The file admits pages to the user's
// keys, so it counts only when nobody else could have written a line into it: not a link, the
// user's own (or root's), writable by no one else, in a folder likewise. A reader with nowhere
// to put the reason (a handshake) has it said on standard error, once until it changes.
std::optional<std::vector<std::string>> Load(std::string* error) {
  fs::path file = ApprovalsFile();
  struct stat st {};
  std::string why;
  platform::UniqueFd fd = platform::OpenTrustedFile(file, platform::Links::Refused, &st, &why);
  std::string text;
  if (fd.Valid()) {
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
      why = "it is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    } else {
      text.resize(static_cast<std::size_t>(st.st_size));
      if (!platform::ReadExactly(fd.Get(), reinterpret_cast<std::uint8_t*>(text.data()), text.size()))
        why = "it cannot be read";
    }
  }
  if (!why.empty()) {
    std::string said = "the approved origins in " + file.string() + " are ignored: " + why;
    static std::string lastSaid;
    // A caller that takes no reason has it shown instead, each new one once.
    if (error)
      *error = said;
    else if (said != lastSaid)
      platform::ShowMessage("agent: " + said);
    lastSaid = said;
    return std::nullopt;
  }
  return ParseOriginLines(text);
}

bool Save(const std::vector<std::string>& origins, std::string* error) {
  const std::string text = OriginLines(origins);
  return platform::WriteOwnerFile(ApprovalsFile(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                  error);
}

// Makes the agent folder (0700, also when it was there with a wider mode) and locks it.
std::unique_ptr<platform::FolderLock> LockFolder(std::string* error) {
  fs::path folder = AgentFolder();
  if (!platform::MakeOwnerFolder(folder, error)) return nullptr;
  // Through a descriptor opened without following a link, so a link planted at the folder's
  // name never makes its target owner-only (or anything else).
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.Valid() || ::fchmod(dir.Get(), 0700) != 0) {
    platform::SetIfWanted(error, "cannot make " + folder.string() + " owner-only");
    return nullptr;
  }
  auto lock = std::make_unique<platform::FolderLock>(folder / "approved-origins.lock");
  if (!lock->Held()) {
    platform::SetIfWanted(error, "cannot lock " + (folder / "approved-origins.lock").string());
    return nullptr;
  }
  return lock;
}

}  // namespace

bool IsPlausibleOrigin(const std::string& origin) {
  if (origin.size() > kMaxOriginBytes) return false;
  std::size_t sep = origin.find("://");
  if (sep == std::string::npos || sep == 0 || !(origin[0] >= 'a' && origin[0] <= 'z')) return false;
  if (!std::all_of(origin.begin(), origin.begin() + static_cast<std::ptrdiff_t>(sep), IsSchemeChar)) return false;
  std::string rest = origin.substr(sep + 3);
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string::npos || close < 3) return false;
    std::string address = rest.substr(1, close - 1);
    if (!std::all_of(address.begin(), address.end(), IsIpv6Char) || address.find(':') == std::string::npos)
      return false;
    std::string after = rest.substr(close + 1);
    if (!after.empty() && (after[0] != ':' || !IsPort(after.substr(1)))) return false;
    return true;
  }
  std::size_t colon = rest.find(':');
  std::string host = rest.substr(0, colon);
  if (host.empty() || host.front() == '.' || host.front() == '-' || host.find("..") != std::string::npos) return false;
  if (!std::all_of(host.begin(), host.end(), IsHostChar)) return false;
  return colon == std::string::npos || IsPort(rest.substr(colon + 1));
}

std::vector<std::string> ApprovedOrigins() {
  std::lock_guard guard(g_fileMutex);
  return Load(nullptr).value_or(std::vector<std::string>{});
}

bool IsApproved(const std::string& origin) {
  auto origins = ApprovedOrigins();
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

bool Approve(const std::string& origin, std::string* error) {
  if (!IsPlausibleOrigin(origin)) {
    platform::SetIfWanted(error, "not an origin (scheme://host[:port]): the approval is refused");
    return false;
  }
  std::lock_guard guard(g_fileMutex);
  auto lock = LockFolder(error);
  if (!lock) return false;
  auto origins = Load(error);
  if (!origins) return false;
  if (std::find(origins->begin(), origins->end(), origin) != origins->end()) return true;
  origins->push_back(origin);
  return Save(*origins, error);
}

bool Revoke(const std::string& origin, std::string* error) {
  std::lock_guard guard(g_fileMutex);
  std::unique_ptr<platform::FolderLock> lock;
  // With no file there is nothing to revoke, and no folder to make for it.
  std::error_code ec;
  if (fs::exists(ApprovalsFile(), ec) && !(lock = LockFolder(error))) return false;
  auto origins = Load(error);
  if (!origins) return false;
  if (std::erase(*origins, origin) == 0) {
    platform::SetIfWanted(error, "\"" + origin + "\" was not approved");
    return false;
  }
  return Save(*origins, error);
}

std::vector<std::string> ParseOriginLines(std::string_view text) {
  std::vector<std::string> origins;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line(text.substr(start, end - start));
    if (IsPlausibleOrigin(line) && std::find(origins.begin(), origins.end(), line) == origins.end())
      origins.push_back(std::move(line));
    start = end + 1;
  }
  return origins;
}

std::string OriginLines(const std::vector<std::string>& origins) {
  std::string text;
  for (const auto& o : origins) text += o + "\n";
  return text;
}

std::string ApprovalQuestion(const std::string& origin, const std::string& pageFolder) {
  return "A web page at " + origin +
         " wants to use QuorApp.\n\n"
         "If you allow it, pages of this origin may use your certificates and keys, and read and "
         "write the files in " +
         pageFolder + ".\n\nAllow pages of this origin?";
}

bool AskPerson(const std::string& origin, const std::string& pageFolder, std::string* error) {
  // The origin is the only text of the page's that reaches the program, and only when it
  // cannot smuggle lines or commands into the conversation.
  if (!IsPlausibleOrigin(origin)) {
    platform::SetIfWanted(error, "not an origin (scheme://host[:port]): nobody is asked");
    return false;
  }
  auto answer =
      platform::ConfirmWithPinEntry(platform::CurrentSettings()->PinEntryProgram, ApprovalQuestion(origin, pageFolder),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(kQuestionTimeout), error);
  if (answer != platform::Confirmation::Failed) platform::SetIfWanted(error, std::string());
  return answer == platform::Confirmation::Allowed;
}

}  // namespace quor::host::trust
