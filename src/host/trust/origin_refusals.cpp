#include "host/trust/origin_refusals.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <optional>

#include "host/trust/origin_approval.h"
#include "platform/config/settings.h"
#include "platform/files/temp_output.h"
#include "platform/os/file_handle.h"
#include "platform/os/out_param.h"
#include "platform/os/owner_files.h"
#include "platform/text/hex.h"

namespace quor::host::trust {

namespace {

namespace fs = std::filesystem;

// A handful of refusals fit many times over; a larger file is not ours.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// The agent's question thread and its io thread may both change the file.
std::mutex g_mutex;

// The file of this data folder: its name carries a digest of the folder's path.
std::optional<fs::path> RefusalsFile() {
  fs::path folder;
  if (!platform::OpenSessionFolder(&folder).Valid()) return std::nullopt;
  std::string home = platform::CurrentSettings()->DataFolder.string();
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(home.data(), home.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) return std::nullopt;
  return folder / ("quorapp-refused-origins-" + platform::HexText(std::span(digest.data(), 8)));
}

fs::path LockPath(const fs::path& file) { return file.string() + ".lock"; }

// Missing is an empty list; nullopt when the file cannot be read.
std::optional<std::vector<std::string>> Load(const fs::path& file) {
  platform::FileProblem problem = platform::FileProblem::None;
  auto bytes = platform::ReadRegularFile(file, kMaxFileBytes, &problem);
  if (!bytes) {
    if (problem == platform::FileProblem::Missing) return std::vector<std::string>{};
    return std::nullopt;
  }
  return ParseOriginLines(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

bool Save(const fs::path& file, const std::vector<std::string>& origins, std::string* error) {
  const std::string text = OriginLines(origins);
  return platform::WriteOwnerFile(file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, error);
}

// Reads, changes and writes the file under both locks; false, with a sentence in *error,
// when that cannot be done. `change` says whether it changed anything to write.
template <typename Change>
bool Update(std::string* error, Change change) {
  std::lock_guard guard(g_mutex);
  auto file = RefusalsFile();
  if (!file) {
    platform::SetIfWanted(error, "there is no private runtime folder to keep refusals in");
    return false;
  }
  platform::FolderLock lock(LockPath(*file));
  if (!lock.Held()) {
    platform::SetIfWanted(error, "cannot lock " + LockPath(*file).string());
    return false;
  }
  auto origins = Load(*file);
  if (!origins) {
    platform::SetIfWanted(error, file->string() + " cannot be read");
    return false;
  }
  if (!change(*origins)) return true;
  return Save(*file, *origins, error);
}

}  // namespace

std::vector<std::string> RefusedOrigins() {
  std::lock_guard guard(g_mutex);
  auto file = RefusalsFile();
  if (!file) return {};
  return Load(*file).value_or(std::vector<std::string>{});
}

bool IsRefused(const std::string& origin) {
  auto origins = RefusedOrigins();
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

bool Refuse(const std::string& origin, std::string* error) {
  if (!IsPlausibleOrigin(origin)) {
    platform::SetIfWanted(error, "not an origin (scheme://host[:port])");
    return false;
  }
  return Update(error, [&](std::vector<std::string>& origins) {
    if (std::find(origins.begin(), origins.end(), origin) != origins.end()) return false;
    origins.push_back(origin);
    return true;
  });
}

bool ForgetRefusal(const std::string& origin, std::string* error) {
  bool found = false;
  bool saved = Update(error, [&](std::vector<std::string>& origins) {
    found = std::erase(origins, origin) > 0;
    return found;
  });
  return found && saved;
}

void ForgetAllRefusals() {
  std::lock_guard guard(g_mutex);
  auto file = RefusalsFile();
  if (!file) return;
  platform::FolderLock lock(LockPath(*file));
  std::error_code ec;
  fs::remove(*file, ec);
}

}  // namespace quor::host::trust
