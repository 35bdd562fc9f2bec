#include "platform/crypto/personal_store.h"

#include <toml++/toml.h>

#include <algorithm>
#include <sstream>

#include "platform/config/narrow_text.h"
#include "platform/crypto/cert_id.h"
#include "platform/crypto/data_folder.h"
#include "platform/crypto/software_provider.h"
#include "platform/handles/ossl.h"
#include "platform/os/out_param.h"
#include "platform/os/owner_files.h"
#include "platform/text/codepage.h"
#include "platform/ui/console.h"

namespace quor::platform::crypto {
namespace {

constexpr std::size_t kMaxCertFile = 1024 * 1024;
constexpr std::size_t kMaxInfoFile = 64 * 1024;

void Diagnose(std::u16string_view what, const std::filesystem::path& path) {
  ShowMessage(WideToNarrow(std::u16string(what)) + FsPathToNarrow(path.string()));
}

// The sequence number of "<sequence>-<CertID>.cer", or nullopt for any other name.
std::optional<std::uint64_t> SequenceOf(const std::filesystem::path& file) {
  if (file.extension() != ".cer") return std::nullopt;
  std::string stem = file.stem().string();
  std::size_t dash = stem.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < dash; ++i) {
    if (stem[i] < '0' || stem[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(stem[i] - '0');
  }
  return n;
}

std::filesystem::path InfoFileOf(const std::filesystem::path& certFile) {
  std::filesystem::path p = certFile;
  p.replace_extension(".kpi");
  return p;
}

bool ParsesAsCertificate(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  return cert && p == der.data() + der.size();
}

std::string InfoText(const KeyProvInfo& info) {
  toml::table t{{"ContainerName", WideToUtf8(info.containerName)},
                {"ProviderName", WideToUtf8(info.providerName)},
                {"ProviderType", static_cast<std::int64_t>(info.providerType)},
                {"KeySpec", static_cast<std::int64_t>(info.keySpec)}};
  std::ostringstream out;
  out << t << '\n';
  return out.str();
}

std::optional<KeyProvInfo> ParseInfo(const std::vector<std::uint8_t>& bytes) {
  try {
    toml::table t = toml::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    auto container = t["ContainerName"].value<std::string>();
    auto provider = t["ProviderName"].value<std::string>();
    auto type = t["ProviderType"].value<std::int64_t>();
    auto spec = t["KeySpec"].value<std::int64_t>();
    if (!container || !provider || !type || !spec || *type < 0 || *type > UINT32_MAX || *spec < 0 || *spec > UINT32_MAX)
      return std::nullopt;
    return KeyProvInfo{Utf8ToWide(*container), Utf8ToWide(*provider), static_cast<std::uint32_t>(*type),
                       static_cast<std::uint32_t>(*spec)};
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

namespace detail {

std::optional<std::filesystem::path> PersonalStoreFolder() {
  auto data = DataFolder();
  if (!data) return std::nullopt;
  return *data / "store" / "MY";
}

std::vector<std::filesystem::path> StoreCertFiles(const std::filesystem::path& folder) {
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto seq = SequenceOf(it->path())) found.emplace_back(*seq, it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> files;
  for (auto& f : found) files.push_back(std::move(f.second));
  return files;
}

std::optional<StoreEntry> ReadStoreEntry(const std::filesystem::path& certFile) {
  auto der = ReadRegularFile(certFile, kMaxCertFile);
  if (!der) {
    // Removed since the folder was listed: not damage, just gone.
    std::error_code ec;
    if (std::filesystem::exists(certFile, ec)) Diagnose(u"Skipped an unreadable certificate file: ", certFile);
    return std::nullopt;
  }
  if (!ParsesAsCertificate(*der)) {
    Diagnose(u"Skipped a damaged certificate in the store: ", certFile);
    return std::nullopt;
  }
  auto certId = CertIdOf(*der);
  if (!certId) {
    Diagnose(u"Skipped a certificate whose CertID cannot be computed: ", certFile);
    return std::nullopt;
  }
  StoreEntry entry;
  entry.certId = std::move(*certId);
  entry.certFile = certFile;
  entry.cert.der = std::move(*der);
  std::filesystem::path infoFile = InfoFileOf(certFile);
  std::error_code ec;
  if (std::filesystem::exists(infoFile, ec)) {
    auto bytes = ReadRegularFile(infoFile, kMaxInfoFile);
    if (bytes) entry.cert.keyProvInfo = ParseInfo(*bytes);
    if (!entry.cert.keyProvInfo) Diagnose(u"Ignored damaged key provider information: ", infoFile);
  }
  return entry;
}

}  // namespace detail

std::vector<StoreEntry> ListPersonalStore() {
  std::vector<StoreEntry> entries;
  auto folder = detail::PersonalStoreFolder();
  if (!folder) return entries;
  for (const auto& file : detail::StoreCertFiles(*folder)) {
    if (auto e = detail::ReadStoreEntry(file)) entries.push_back(std::move(*e));
  }
  return entries;
}

bool AddCertificate(std::span<const std::uint8_t> der, const std::optional<KeyProvInfo>& info, std::string* error) {
  if (!ParsesAsCertificate(der)) {
    SetIfWanted(error, "not a DER-encoded X.509 certificate");
    return false;
  }
  auto folder = detail::PersonalStoreFolder();
  if (!folder) {
    SetIfWanted(error, "no data folder (QUORAPP_HOME) for the certificate store");
    return false;
  }
  if (!MakeOwnerFolder(*folder, error)) return false;
  FolderLock lock(*folder / ".lock");
  if (!lock.Held()) {
    SetIfWanted(error, "cannot lock the certificate store");
    return false;
  }
  const std::optional<std::string> certId = CertIdOf(der);
  if (!certId) {
    SetIfWanted(error, "the certificate's CertID cannot be computed");
    return false;
  }
  std::uint64_t last = 0;
  std::optional<std::filesystem::path> existing;
  for (const auto& file : detail::StoreCertFiles(*folder)) {
    last = std::max(last, SequenceOf(file).value_or(0));
    if (file.stem().string().ends_with("-" + *certId)) existing = file;
  }
  // The same certificate added again keeps its place and takes the new key information,
  // as the platform's "replace existing" does.
  std::filesystem::path certFile = existing ? *existing : *folder / (std::to_string(last + 1) + "-" + *certId + ".cer");
  std::filesystem::path infoFile = InfoFileOf(certFile);
  std::error_code ec;
  if (info) {
    if (!WriteOwnerFile(infoFile, Bytes(InfoText(*info)), error)) return false;
  } else if (existing) {
    std::filesystem::remove(infoFile, ec);
  }
  if (existing) return true;
  if (!WriteOwnerFile(certFile, der, error)) {
    std::filesystem::remove(infoFile, ec);
    return false;
  }
  return true;
}

bool RemoveCertificate(const std::string& certId, std::string* error) {
  auto folder = detail::PersonalStoreFolder();
  std::error_code ec;
  if (!folder || !std::filesystem::is_directory(*folder, ec)) {
    SetIfWanted(error, "no certificate with CertID " + certId + " in the store");
    return false;
  }
  FolderLock lock(*folder / ".lock");
  if (!lock.Held()) {
    SetIfWanted(error, "cannot lock the certificate store");
    return false;
  }
  for (const auto& file : detail::StoreCertFiles(*folder)) {
    auto der = ReadRegularFile(file, kMaxCertFile);
    if (!der || CertIdOf(*der) != certId) continue;
    // The certificate goes first, so a reader never sees it without its key information.
    if (!std::filesystem::remove(file, ec)) {
      SetIfWanted(error, "cannot remove " + file.string() + ": " + ec.message());
      return false;
    }
    std::filesystem::remove(InfoFileOf(file), ec);
    return true;
  }
  SetIfWanted(error, "no certificate with CertID " + certId + " in the store");
  return false;
}

}  // namespace quor::platform::crypto
